#include "quillarden/level_meter.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace quillarden {

namespace {

std::uint64_t window_length(std::uint32_t rate, std::uint16_t channels) {
  const double product = static_cast<double>(rate) * static_cast<double>(channels);
  std::uint64_t n = 0;
  if (product >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    n = std::numeric_limits<std::uint64_t>::max();
  } else if (product > 0) {
    n = static_cast<std::uint64_t>(product);
  }
  return n == 0 ? 1 : n;
}

// Four floats or two doubles to a 16-byte register (GCC and Clang vector
// extensions; plain SSE2 code on x86-64). Doubles4 is only the widened form
// of one Floats4 and never leaves a function.
using Floats4 = float __attribute__((vector_size(16)));
using Ints4 = std::int32_t __attribute__((vector_size(16)));
using Doubles2 = double __attribute__((vector_size(16)));
using Doubles4 = double __attribute__((vector_size(32)));

struct Squares {
  double sum;
  float peak;
};

// The sum of squares of `samples` (each widened to 64 bits, non-finite ones
// counted as 0) and the larger of `peak` and their largest magnitude. Four
// partial sums, one per position modulo 4, keep the adds independent; two
// vector lanes each hold them, so the result is the same, bit for bit, as
// that of four scalar sums added as (s0 + s1) + (s2 + s3).
Squares squares_of(std::span<const float> samples, float peak) {
  constexpr float kLargest = std::numeric_limits<float>::max();
  const Floats4 largest = {kLargest, kLargest, kLargest, kLargest};
  const Ints4 magnitude_bits = {0x7fffffff, 0x7fffffff, 0x7fffffff, 0x7fffffff};
  Doubles2 s01 = {0, 0}, s23 = {0, 0};
  Floats4 top = {peak, peak, peak, peak};
  std::size_t k = 0;
  for (; k + 4 <= samples.size(); k += 4) {
    Floats4 x;
    std::memcpy(&x, samples.data() + k, sizeof x);
    const Ints4 finite = reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(x) & magnitude_bits) <= largest;
    x = reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(x) & finite);
    const Floats4 magnitude = reinterpret_cast<Floats4>(reinterpret_cast<Ints4>(x) & magnitude_bits);
    const Doubles4 wide = __builtin_convertvector(x, Doubles4);
    const Doubles2 low = __builtin_shufflevector(wide, wide, 0, 1);
    const Doubles2 high = __builtin_shufflevector(wide, wide, 2, 3);
    s01 += low * low;
    s23 += high * high;
    const Ints4 larger = top < magnitude;
    top = reinterpret_cast<Floats4>((reinterpret_cast<Ints4>(magnitude) & larger) |
                                    (reinterpret_cast<Ints4>(top) & ~larger));
  }
  double s0 = s01[0];
  peak = std::max(std::max(top[0], top[1]), std::max(top[2], top[3]));
  for (; k < samples.size(); ++k) {
    const float a = std::isfinite(samples[k]) ? samples[k] : 0.0f;
    s0 += static_cast<double>(a) * a;
    peak = std::max(peak, std::fabs(a));
  }
  return {(s0 + s01[1]) + (s23[0] + s23[1]), peak};
}

}  // namespace

void LevelMeter::set_format(std::uint32_t sample_rate, std::uint16_t channels) {
  std::lock_guard lock(mutex_);
  sample_rate_ = sample_rate;
  channels_ = channels;
  window_ = window_length(sample_rate, channels);
}

bool LevelMeter::add_batch(std::span<const float> samples, std::uint32_t rate, std::uint16_t channels) {
  std::lock_guard lock(mutex_);
  bool finished = false;
  std::size_t i = 0;
  const std::size_t n = samples.size();
  while (i < n) {
    // Run to the end of the batch or of the current window, whichever is first;
    // a window already past its (new) length ends with its next sample.
    const std::uint64_t room = count_ < window_ ? window_ - count_ : 1;
    const std::size_t end = static_cast<std::size_t>(std::min<std::uint64_t>(n - i, room)) + i;
    const Squares squares = squares_of(samples.subspan(i, end - i), peak_);
    sum_squares_ += squares.sum;
    peak_ = squares.peak;
    count_ += end - i;
    i = end;
    if (count_ >= window_) {
      windows_.push_back(sum_squares_ / static_cast<double>(count_));
      sum_squares_ = 0;
      count_ = 0;
      finished = true;
    }
  }
  if (finished && (rate != sample_rate_ || channels != channels_)) {
    sample_rate_ = rate;
    channels_ = channels;
    window_ = window_length(rate, channels);
  }
  return finished;
}

LevelSnapshot LevelMeter::snapshot() const {
  std::lock_guard lock(mutex_);
  return {windows_, sum_squares_, count_, window_, peak_, sample_rate_, channels_};
}

}  // namespace quillarden
