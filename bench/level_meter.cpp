// Prints the cost of LevelMeter accumulation in nanoseconds per sample.
#include "quillarden/level_meter.hpp"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

// Feeds one precomputed sine batch to a LevelMeter over and over and divides the elapsed time by
// the number of floats, so generating the signal costs nothing in the result.
int main() {
  using namespace std::chrono;
  std::vector<float> batch(4096);
  for (std::size_t i = 0; i < batch.size(); ++i) batch[i] = 0.5f * std::sin(0.03f * static_cast<float>(i));
  quillarden::LevelMeter meter;
  meter.set_format(44100, 2);
  constexpr int kBatches = 200'000;  // about 819 million samples
  const auto t0 = steady_clock::now();
  for (int i = 0; i < kBatches; ++i) meter.add_batch(batch, 44100, 2);
  const double secs = duration<double>(steady_clock::now() - t0).count();
  const double samples = static_cast<double>(kBatches) * static_cast<double>(batch.size());
  // For example, 0.8192 s for 819.2 million samples prints 1.000 ns and 1000 Msamples/s.
  std::printf("level meter: %.3f ns per sample (%.0f Msamples/s, %zu windows)\n", secs * 1e9 / samples,
              samples / secs / 1e6, meter.snapshot().windows.size());
}
