/*
 * Feeds LevelMeter small batches with hand-computed results and checks what snapshot() reports.
 * set_format fixes the rate and channels that give the window length, and add_batch then gathers
 * squares into a running sum and count, moving each finished window's mean into the windows list.
 * add_batch also takes the rate and channels the decoder reports, so a format change can arrive
 * together with samples.
 */
#include "quillarden/level_meter.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace quillarden;

// A window is rate times channels, so 44100 x 2 gives 88200. A zero in either factor gives 1
// instead of 0, so a window still has a length. The last case needs a product in 64 bits, as
// 4000000000 x 65535 does not fit in 32.
TEST(LevelMeter, WindowLengthIsOneSecondOfInterleavedSamples) {
  const struct {
    std::uint32_t rate;
    std::uint16_t channels;
    std::uint64_t window;
  } cases[] = {{44100, 2, 88200}, {8000, 1, 8000}, {0, 2, 1}, {48000, 0, 1}, {4'000'000'000u, 65535, 262140000000000}};
  for (const auto& c : cases) {
    LevelMeter m;
    m.set_format(c.rate, c.channels);
    EXPECT_EQ(m.snapshot().window, c.window) << c.rate << " x " << c.channels;
  }
}

TEST(LevelMeter, WindowsHoldMeanSquaresAndPeakNeverDrops) {
  LevelMeter m;
  m.set_format(4, 1);
  EXPECT_EQ(m.snapshot().peak, 0.0f);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Window 1: 0.5, -0.5, inf->0, nan->0  => mean square 0.125; window 2 unfinished.
  const std::vector<float> batch = {0.5f, -0.5f, inf, nan, 1.0f, -0.25f};
  EXPECT_TRUE(m.add_batch(batch, 4, 1));
  auto s = m.snapshot();
  ASSERT_EQ(s.windows.size(), 1u);
  EXPECT_DOUBLE_EQ(s.windows[0], 0.125);
  EXPECT_EQ(s.count, 2u);
  // The unfinished window holds 1.0 squared plus 0.25 squared, which is 1.0625 over 2 samples.
  EXPECT_DOUBLE_EQ(s.sum_squares, 1.0625);
  EXPECT_EQ(s.peak, 1.0f) << "non-finite samples must not become the peak";

  const std::vector<float> quiet = {0.1f};
  // The third of four samples finishes no window, so the result is false.
  EXPECT_FALSE(m.add_batch(quiet, 4, 1));
  EXPECT_EQ(m.snapshot().peak, 1.0f);
}

TEST(LevelMeter, ANonFiniteSampleCountsAsZeroWhereverItStandsInABatch) {
  const float specials[] = {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN()};
  for (float special : specials) {
    for (std::size_t at = 0; at < 9; ++at) {
      LevelMeter m;
      m.set_format(100, 1);
      std::vector<float> batch(9, -0.25f);
      batch[at] = special;
      m.add_batch(batch, 100, 1);
      const auto s = m.snapshot();
      // The eight normal samples each add 0.0625, giving 0.5. These values are exact in binary, so
      // plain equality works in any order of adding. The replaced sample still counts, hence 9
      // below, and the peak is a magnitude: 0.25 from samples of -0.25.
      EXPECT_EQ(s.sum_squares, 8 * 0.0625) << special << " at " << at;
      EXPECT_EQ(s.count, 9u);
      EXPECT_EQ(s.peak, 0.25f) << special << " at " << at;
    }
  }
}

TEST(LevelMeter, AFormatChangeIsTakenAtTheEndOfABatchThatFinishedAWindow) {
  LevelMeter m;
  m.set_format(2, 1);
  std::vector<float> ones(5, 1.0f);
  // Two windows of 2 finish; the decoder now reports 3 Hz stereo.
  EXPECT_TRUE(m.add_batch(ones, 3, 2));
  auto s = m.snapshot();
  EXPECT_EQ(s.windows.size(), 2u);
  EXPECT_EQ(s.window, 6u);
  EXPECT_EQ(s.sample_rate, 3u);
  EXPECT_EQ(s.channels, 2u);
  EXPECT_EQ(s.count, 1u);

  // Shrinking below the running count ends that window with its next sample.
  m.set_format(1, 1);
  std::vector<float> more(1, 0.0f);
  EXPECT_TRUE(m.add_batch(more, 1, 1));
  s = m.snapshot();
  ASSERT_EQ(s.windows.size(), 3u);
  // set_format kept the running sum of 1 and count of 1. The added zero makes the count 2, past
  // the new length of 1, and the mean is taken over the real count: 1 / 2 = 0.5.
  EXPECT_DOUBLE_EQ(s.windows[2], 0.5);
}

TEST(LevelMeter, LongBatchesMatchSampleBySampleSums) {
  LevelMeter whole, single;
  whole.set_format(48000, 2);
  single.set_format(48000, 2);
  std::vector<float> samples(96000 * 3 + 123);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::sin(0.01f * static_cast<float>(i)) * 0.5f;
  whole.add_batch(samples, 48000, 2);
  for (float x : samples) single.add_batch(std::span<const float>(&x, 1), 48000, 2);
  auto a = whole.snapshot(), b = single.snapshot();
  ASSERT_EQ(a.windows.size(), 3u);
  ASSERT_EQ(b.windows.size(), 3u);
  // The means get a tolerance because squares added in different groupings may round differently.
  // Count and peak do not depend on grouping and must match exactly.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.windows[i], b.windows[i], 1e-12);
  EXPECT_EQ(a.count, b.count);
  EXPECT_EQ(a.peak, b.peak);
}
