/*
 * Feeds hand-made listening results through apply_measurements and compares the rounded figures,
 * the problem messages and the error that come out. The tests of whole reports start from one good
 * result that raises no problem, change a few fields and measure it into a fresh report.
 * apply_verdict is a separate, later step: it turns the error, problems and audio part left in the
 * report into status, live flag and summary. The functions for rounding, blocks, levels and the
 * format line are also called directly.
 */
#include "measure.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <utility>

namespace quillarden::checker {
namespace {

// Samples in one second of 44.1 kHz stereo, both channels counted: 88,200. As the window length
// below, it makes each full window stand for one second.
constexpr std::uint64_t kStereo44k = 44100 * 2;

LevelSnapshot meter_with(std::vector<double> windows, double unfinished_fraction = 0, double unfinished_ms = 0) {
  LevelSnapshot m;
  m.windows = std::move(windows);
  m.window = kStereo44k;
  m.count = static_cast<std::uint64_t>(unfinished_fraction * kStereo44k);
  m.sum_squares = unfinished_ms * static_cast<double>(m.count);
  // 20 * log10(0.5) is -6.02, which the reports show as -6.0.
  m.peak = 0.5f;
  m.sample_rate = 44100;
  m.channels = 2;
  return m;
}

// A station that played ten seconds in real time at -20 dBFS.
ListeningResult good_listening() {
  ListeningResult in;
  in.listened_s = 10.0;
  in.decoded_us = 10'000'000;
  in.meter = meter_with(std::vector<double>(10, 0.01));
  in.window_completed = true;
  in.codec_label = "MP3";
  in.frames = 383;
  return in;
}

AudioReport audio_of(std::string codec, std::uint32_t rate, std::uint16_t channels) {
  AudioReport audio;
  audio.codec = std::move(codec);
  audio.sample_rate = rate;
  audio.channels = channels;
  return audio;
}

// The codec, rate and channels differ from those in good_listening, so a test can see the
// measurements replace them.
CheckReport playing_report() {
  auto report = CheckReport::create("http://radio.example/live", "2026-12-31T09:00:00Z");
  report.stream = StreamReport{"direct", "http://radio.example/live", "audio/mpeg"};
  report.station = StationReport{"Radio", 128};
  report.audio = audio_of("MPEG audio", 48000, 1);
  return report;
}

// Starts from a new report each time, so a test can change its input and measure again without
// problems left from the last call.
CheckReport measured(const ListeningResult& in) {
  auto report = playing_report();
  apply_measurements(in, report);
  return report;
}

// Joins code and message, so one comparison covers the number, order, codes and wording of the
// problems.
std::vector<std::string> messages(const CheckReport& r) {
  std::vector<std::string> out;
  for (const auto& p : r.problems) out.push_back(std::string(report_name(p.code)) + ": " + p.message);
  return out;
}

TEST(Measure, RoundingIsHalfAwayFromZeroInDoubles) {
  // 0.125 and 2.25 are exact in binary, so scaling gives true halves, 12.5 and 22.5, which go to
  // 13 and 23. Rounding ties to even would give 12 and 22.
  struct Row {
    double value, per_unit, expected;
  } rows[] = {{0.125, 100, 0.13}, {-0.125, 100, -0.13}, {0.05, 10, 0.1}, {2.25, 10, 2.3},
              {10.004, 100, 10.0}, {1.0 / 3.0, 100, 0.33}, {-120.0, 10, -120.0}};
  for (const auto& r : rows) EXPECT_EQ(round_to_step(r.value, r.per_unit), r.expected) << r.value;
  const double minus_zero = round_to_step(-0.04, 10);
  // This comparison also holds for +0.0, so the sign needs its own check.
  EXPECT_EQ(minus_zero, 0.0);
  EXPECT_TRUE(std::signbit(minus_zero));
}

// A quarter window, 22,050 of 88,200 samples, still counts as a block; a fifth is dropped. The
// unfinished block is averaged over its own samples: half a window with mean square 0.2 gives 0.2,
// not 0.1.
TEST(Measure, BlocksCountAnUnfinishedWindowOfAtLeastAQuarter) {
  EXPECT_EQ(level_blocks(meter_with(std::vector<double>(9, 0.1), 0.3, 0.2)).size(), 10u);
  EXPECT_EQ(level_blocks(meter_with(std::vector<double>(9, 0.1), 0.2, 0.2)).size(), 9u);
  EXPECT_EQ(level_blocks(meter_with({}, 0.25, 0.2)).size(), 1u);
  const auto blocks = level_blocks(meter_with({0.5}, 0.5, 0.2));
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_DOUBLE_EQ(blocks[1], 0.2);
}

// The input is a mean square, hence 10 * log10. Zero would give minus infinity and 1e-20 would
// give -200; both stop at -120.
TEST(Measure, LevelIsNeverBelowTheFloor) {
  EXPECT_EQ(level_dbfs(0.0), -120.0);
  EXPECT_EQ(level_dbfs(1e-20), -120.0);
  EXPECT_NEAR(level_dbfs(0.01), -20.0, 1e-12);
  EXPECT_NEAR(level_dbfs(1.0), 0.0, 1e-12);
}

TEST(Measure, FiguresOfAGoodStation) {
  auto in = good_listening();
  // Only the growth counts: 160,000 bytes are 1,280,000 bits, which over 10 s make 128 kbps.
  in.received = ReceivedBytes{1000, 1000 + 160'000};
  in.stalled_s = 0.004;
  const auto r = measured(in);
  const auto& a = *r.audio;
  EXPECT_EQ(a.codec, "MP3");  // the live label replaces the first one
  EXPECT_EQ(a.sample_rate, 44100u);
  EXPECT_EQ(a.channels, 2u);
  EXPECT_EQ(a.listened_s, 10.0);
  EXPECT_EQ(a.decoded_s, 10.0);
  EXPECT_EQ(a.realtime_ratio, 1.0);
  EXPECT_EQ(a.measured_kbps, 128.0);
  EXPECT_EQ(a.frames, 383u);
  EXPECT_EQ(a.stalled_s, 0.0);
  EXPECT_EQ(a.rms_dbfs, -20.0);
  EXPECT_EQ(a.peak_dbfs, -6.0);
  EXPECT_EQ(a.silent_s, 0.0);
  EXPECT_TRUE(r.problems.empty());
  EXPECT_FALSE(r.error);
}

// A counter that falls gives a rate of 0. No rate at all means that there was no counter or no
// listening time to divide by.
TEST(Measure, ReceivedBytesThatWentBackwardsCountAsNone) {
  auto in = good_listening();
  in.received = ReceivedBytes{5000, 10};
  EXPECT_EQ(measured(in).audio->measured_kbps, 0.0);
  in.received.reset();
  EXPECT_FALSE(measured(in).audio->measured_kbps);
  in.received = ReceivedBytes{0, 100};
  in.listened_s = 0;
  EXPECT_FALSE(measured(in).audio->measured_kbps);
}

TEST(Measure, SilenceIsOnlyBelowTheSilenceLevel) {
  auto in = good_listening();
  in.meter = meter_with(std::vector<double>(10, 0.0));
  in.meter.peak = 0;
  auto r = measured(in);
  EXPECT_EQ(messages(r), std::vector<std::string>{"silent: No sound above -50 dBFS for the whole 10 s"});
  EXPECT_EQ(r.audio->rms_dbfs, -120.0);
  EXPECT_EQ(r.audio->peak_dbfs, -120.0);
  EXPECT_EQ(r.audio->silent_s, 10.0);

  // One audible window clears the problem, but the other nine still count in silent_s.
  in.meter.windows[4] = 1e-4;  // -40 dBFS
  in.silence_db = -45.5;
  r = measured(in);
  EXPECT_TRUE(r.problems.empty());
  EXPECT_EQ(r.audio->silent_s, 9.0);

  // A block exactly at the silence level is not silent.
  in.meter.windows.assign(3, 1e-4);
  // Taking the limit from level_dbfs instead of writing -40 keeps a rounding difference out of
  // this test of the exact edge.
  in.silence_db = level_dbfs(1e-4);
  r = measured(in);
  EXPECT_TRUE(r.problems.empty());
  EXPECT_EQ(r.audio->silent_s, 0.0);
}

// The text never uses an exponent. All windows are zero and so at the -120 floor, below each of
// these levels, which makes the message appear in every row.
TEST(Measure, TheSilenceLevelIsWrittenAsItsShortestDecimal) {
  const std::pair<double, const char*> rows[] = {
      {-50, "-50"}, {-45.5, "-45.5"}, {-0.1, "-0.1"}, {1e-05, "0.00001"}, {-1e-07, "-0.0000001"},
      {1.5e17, "150000000000000000"},
  };
  auto in = good_listening();
  in.meter = meter_with(std::vector<double>(3, 0.0));
  for (const auto& [level, text] : rows) {
    in.silence_db = level;
    EXPECT_EQ(messages(measured(in)),
              std::vector<std::string>{fmt::format("silent: No sound above {} dBFS for the whole 3 s", text)});
  }
}

// A tenth of a second is too short for a block, so there is no RMS level, yet its samples have a
// peak. With no samples the peak is absent too, although the meter's peak field still holds 0.5.
TEST(Measure, NoBlocksMeansNoLevelAndNoSilence) {
  auto in = good_listening();
  in.meter = meter_with({}, 0.1, 0.5);  // samples, but less than a quarter second
  auto r = measured(in);
  EXPECT_FALSE(r.audio->rms_dbfs);
  EXPECT_EQ(r.audio->peak_dbfs, -6.0);
  EXPECT_TRUE(r.problems.empty());
  in.meter = meter_with({});
  r = measured(in);
  EXPECT_FALSE(r.audio->rms_dbfs);
  EXPECT_FALSE(r.audio->peak_dbfs);
}

TEST(Measure, ProblemsComeInTheirOrderWithTheirNumbers) {
  // The message rounds 0.25 to 0.2, unlike round_to_step, which takes halves away from zero. The
  // error share is taken of good and failed frames together: 5 of 105 is 4.8 % and passes, 6 of
  // 106 is 5.7 % and is reported.
  struct Row {
    const char* name;
    void (*change)(ListeningResult&);
    std::vector<std::string> expected;
  } rows[] = {
      {"one short stall, 0.25 shown ties to even", [](ListeningResult& in) { in.stalls = 1, in.stalled_s = 0.25; },
       {"stalled: Audio came slower than real time: a player would have stopped 1 time (0.2 s in all)"}},
      {"two stalls", [](ListeningResult& in) { in.stalls = 2, in.stalled_s = 1.26; },
       {"stalled: Audio came slower than real time: a player would have stopped 2 times (1.3 s in all)"}},
      {"cut short without reason",
       [](ListeningResult& in) { in.window_completed = false, in.decoded_us = 3'456'000, in.listened_s = 9; },
       {"ended: The stream ended after 3.5 s of audio"}},
      {"cut short with reason",
       [](ListeningResult& in) {
         // listened_s stays at 10 here, a ratio of about 0.35, yet no "slow" is expected: a window
         // that was cut short is reported as ended instead.
         in.window_completed = false, in.decoded_us = 3'456'000, in.end_reason = "the server closed the connection";
       },
       {"ended: The stream stopped after 3.5 s: the server closed the connection"}},
      {"slow", [](ListeningResult& in) { in.decoded_us = 8'500'000; },
       {"slow: Only 8.5 s of audio came in 10.0 s (85 % of real time)"}},
      {"exactly 0.9 is not slow", [](ListeningResult& in) { in.decoded_us = 9'000'000; }, {}},
      {"5 of 105 is not too many", [](ListeningResult& in) { in.frames = 100, in.decode_errors = 5; }, {}},
      {"6 of 106 is", [](ListeningResult& in) { in.frames = 100, in.decode_errors = 6; },
       {"decode_errors: 6 of 106 frames could not be decoded"}},
      {"all at once",
       [](ListeningResult& in) {
         in.meter = meter_with(std::vector<double>(4, 0.0), 0.5, 0.0);
         in.stalls = 3, in.stalled_s = 2.0;
         in.window_completed = false, in.decoded_us = 4'500'000;
         in.frames = 10, in.decode_errors = 90;
       },
       {"silent: No sound above -50 dBFS for the whole 5 s",
        "stalled: Audio came slower than real time: a player would have stopped 3 times (2.0 s in all)",
        "ended: The stream ended after 4.5 s of audio", "decode_errors: 90 of 100 frames could not be decoded"}},
  };
  for (const auto& row : rows) {
    auto in = good_listening();
    row.change(in);
    EXPECT_EQ(messages(measured(in)), row.expected) << row.name;
  }
}

// The rounded time decides: 4999 us becomes 0.00 s and is an error, 5000 us becomes 0.01 s and is
// not. The error replaces the problems, so the stall shows only in the audio part.
TEST(Measure, NoDecodedAudioIsAnErrorThatKeepsTheAudioPart) {
  auto in = good_listening();
  in.decoded_us = 4999;  // rounds to 0.00 s
  in.stalls = 1;
  in.window_completed = false;
  auto r = measured(in);
  EXPECT_TRUE(r.problems.empty());
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, (CheckError{ErrorCode::NoAudio, std::nullopt, "The stream opened but no audio came"}));
  ASSERT_TRUE(r.audio);
  EXPECT_EQ(r.audio->decoded_s, 0.0);
  EXPECT_EQ(r.audio->stalls, 1u);
  apply_verdict(r);
  EXPECT_EQ(r.status, CheckStatus::Down);
  EXPECT_FALSE(r.live);
  EXPECT_EQ(r.summary, "The stream opened but no audio came");

  in.decoded_us = 5000;  // rounds to 0.01 s
  EXPECT_FALSE(measured(in).error);
}

// A whole number of kHz is written without decimals and others with one, so 11025 reads "11.0" but
// 8000 reads "8". The bitrate is left out when the station or its bitrate is unknown.
TEST(Measure, FormatLineNamesCodecBitrateRateAndChannels) {
  struct Row {
    std::optional<StationReport> station;
    std::uint32_t rate;
    std::uint16_t channels;
    const char* expected;
  } rows[] = {
      {StationReport{"R", 128}, 44100, 2, "MP3 128 kbps, 44.1 kHz stereo"},
      {StationReport{"R", std::nullopt}, 48000, 1, "MP3, 48 kHz mono"},
      {std::nullopt, 22050, 2, "MP3, 22.1 kHz stereo"},
      {std::nullopt, 11025, 6, "MP3, 11.0 kHz 6 channels"},
      {std::nullopt, 8000, 0, "MP3, 8 kHz 0 channels"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(format_line(row.station, audio_of("MP3", row.rate, row.channels)), row.expected);
  }
}

TEST(Verdict, StatusLiveAndSummaryFollowErrorAndProblems) {
  auto r = playing_report();
  apply_measurements(good_listening(), r);
  r.station->advertised_kbps = 128;
  r.audio->rms_dbfs = -14.4;
  apply_verdict(r);
  EXPECT_EQ(r.status, CheckStatus::Up);
  EXPECT_TRUE(r.live);
  EXPECT_EQ(r.summary, "MP3 128 kbps, 44.1 kHz stereo, -14 dBFS");

  // The verdict runs again on the same report and must overwrite its earlier status, live flag and
  // summary. Without an RMS level the summary ends after the format line.
  r.problems.push_back({ProblemCode::Slow, "slow"});
  r.audio->rms_dbfs.reset();
  apply_verdict(r);
  EXPECT_EQ(r.status, CheckStatus::Degraded);
  EXPECT_FALSE(r.live);
  EXPECT_EQ(r.summary, "MP3 128 kbps, 44.1 kHz stereo");

  auto failed = CheckReport::create("x", "y");
  failed.error = CheckError{ErrorCode::Dns, std::nullopt, "Could not connect to x (host name not found)"};
  apply_verdict(failed);
  EXPECT_EQ(failed.status, CheckStatus::Down);
  EXPECT_EQ(failed.summary, "Could not connect to x (host name not found)");
}

}  // namespace
}  // namespace quillarden::checker
