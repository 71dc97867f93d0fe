#include "quillarden/level_meter.hpp"

#include <cmath>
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
    // Four partial sums keep the adds independent, so the loop runs at the
    // speed of the loads instead of the latency of one chain of adds.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    float peak = peak_;
    std::size_t k = i;
    auto clean = [](float x) { return std::isfinite(x) ? x : 0.0f; };
    for (; k + 4 <= end; k += 4) {
      const float a = clean(samples[k]), b = clean(samples[k + 1]), c = clean(samples[k + 2]),
                  d = clean(samples[k + 3]);
      s0 += static_cast<double>(a) * a;
      s1 += static_cast<double>(b) * b;
      s2 += static_cast<double>(c) * c;
      s3 += static_cast<double>(d) * d;
      peak = std::max(peak, std::max(std::max(std::fabs(a), std::fabs(b)), std::max(std::fabs(c), std::fabs(d))));
    }
    for (; k < end; ++k) {
      const float a = clean(samples[k]);
      s0 += static_cast<double>(a) * a;
      peak = std::max(peak, std::fabs(a));
    }
    sum_squares_ += (s0 + s1) + (s2 + s3);
    peak_ = peak;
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
