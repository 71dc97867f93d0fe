// The shared level accumulator of one check: the checker creates and reads it,
// the station pipeline fills it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "quillarden/events.hpp"

namespace quillarden {

// A copy of the meter's state under its mutex.
struct LevelSnapshot {
  std::vector<double> windows;  // mean square of each finished one-second window
  double sum_squares = 0;       // of the unfinished window
  std::uint64_t count = 0;      // samples in the unfinished window
  std::uint64_t window = 0;     // samples per window (rate x channels)
  float peak = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

class LevelMeter {
 public:
  LevelMeter() : decoded_us_(make_byte_counter()) {}

  // Pipeline thread: stores the format and recomputes the window length,
  // max(1, rate x channels) with saturation.
  void set_format(std::uint32_t sample_rate, std::uint16_t channels);

  // Pipeline thread: adds interleaved samples (non-finite ones count as 0).
  // Then, when a window finished in this batch and the format differs from
  // (rate, channels), stores it. Returns whether a window finished.
  bool add_batch(std::span<const float> samples, std::uint32_t rate, std::uint16_t channels);

  // Any thread.
  LevelSnapshot snapshot() const;

  // Microseconds of audio decoded so far; only grows. Written by the decoder.
  const ByteCounter& decoded_us() const { return decoded_us_; }

  void stop() { stop_.store(true); }
  bool stopped() const { return stop_.load(); }

 private:
  mutable std::mutex mutex_;
  std::vector<double> windows_;
  double sum_squares_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t window_ = 0;
  float peak_ = 0;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
  std::atomic<bool> stop_{false};
  ByteCounter decoded_us_;
};

}  // namespace quillarden
