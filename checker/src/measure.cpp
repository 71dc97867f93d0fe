/*
 * Turns the raw readings of a finished listening into rounded report figures, a list of problems
 * and a final status. apply_measurements() tests the unrounded inputs against its limits and
 * rounds what it stores, apart from the no-audio test, which reads the rounded decoded time.
 * apply_verdict() must run after it, since it derives the status from the error and problems left
 * there and builds the summary from the stored audio figures.
 */
#include "measure.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace quillarden::checker {
namespace {

constexpr double kFloorDb = -120.0;
// The magnitude that gives kFloorDb: 20 * log10(0.000001) = -120. Clamping to it first keeps log10
// away from zero, where it would give minus infinity.
constexpr double kFloorMagnitude = 0.000001;

// The shortest decimal that reads back as `value`, never in exponent form and
// without a fraction when whole: -50, -45.5, 0.00001.
std::string shortest_decimal(double value) {
  char buf[400];  // the longest fixed form of a double has 330 characters
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
  return std::string(buf, end);
}

}  // namespace

double round_to_step(double value, double per_unit) { return std::round(value * per_unit) / per_unit; }

double level_dbfs(double mean_square) {
  return std::max(20.0 * std::log10(std::max(std::sqrt(mean_square), kFloorMagnitude)), kFloorDb);
}

std::vector<double> level_blocks(const LevelSnapshot& meter) {
  std::vector<double> blocks = meter.windows;
  // With a window of 48000, a remainder of 12000 still makes a block and one of 11999 is dropped.
  // The count test comes first so that an empty remainder is never divided by zero, even with a
  // window of 0.
  if (meter.count > 0 && static_cast<double>(meter.count) >= 0.25 * static_cast<double>(meter.window)) {
    blocks.push_back(meter.sum_squares / static_cast<double>(meter.count));
  }
  return blocks;
}

std::string channels_text(std::uint16_t channels) {
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  return fmt::format("{} channels", channels);
}

std::string sample_rate_text(std::uint32_t sample_rate) {
  const double khz = sample_rate / 1000.0;
  return sample_rate % 1000 == 0 ? fmt::format("{:.0f} kHz", khz) : fmt::format("{:.1f} kHz", khz);
}

std::string format_line(const std::optional<StationReport>& station, const AudioReport& audio) {
  std::string line = audio.codec;
  if (station && station->advertised_kbps) line += fmt::format(" {} kbps", *station->advertised_kbps);
  line += fmt::format(", {} {}", sample_rate_text(audio.sample_rate), channels_text(audio.channels));
  return line;
}

void apply_measurements(const ListeningResult& in, CheckReport& report) {
  AudioReport& audio = *report.audio;
  const double listened = in.listened_s;
  const double decoded = static_cast<double>(in.decoded_us) / 1'000'000.0;

  const std::vector<double> blocks = level_blocks(in.meter);
  const auto silent_blocks = std::ranges::count_if(blocks, [&](double m) { return level_dbfs(m) < in.silence_db; });

  audio.sample_rate = in.meter.sample_rate;
  audio.channels = in.meter.channels;
  audio.listened_s = round_to_step(listened, 100);
  audio.decoded_s = round_to_step(decoded, 100);
  audio.realtime_ratio = listened > 0 ? round_to_step(decoded / listened, 100) : 0.0;
  audio.measured_kbps.reset();
  if (listened > 0 && in.received) {
    const std::uint64_t bytes = in.received->now >= in.received->at_start ? in.received->now - in.received->at_start : 0;
    // 16000 bytes in 1 s give 128.0: eight bits to a byte, a thousand bits to a kilobit.
    audio.measured_kbps = round_to_step(static_cast<double>(bytes) * 8.0 / 1000.0 / listened, 10);
  }
  audio.stalls = in.stalls;
  audio.stalled_s = round_to_step(in.stalled_s, 100);
  audio.rms_dbfs.reset();
  if (!blocks.empty()) {
    // Averages the mean squares, not the dBFS levels, so blocks weigh by their power; a short last
    // block counts as much as a full one.
    const double mean = std::accumulate(blocks.begin(), blocks.end(), 0.0) / static_cast<double>(blocks.size());
    audio.rms_dbfs = round_to_step(level_dbfs(mean), 10);
  }
  audio.peak_dbfs.reset();
  // Looser than the RMS test: an unfinished window below a quarter gives no block, yet its peak is
  // still reported.
  if (!in.meter.windows.empty() || in.meter.count > 0) {
    const double peak = std::max(20.0 * std::log10(std::max(static_cast<double>(in.meter.peak), kFloorMagnitude)), kFloorDb);
    audio.peak_dbfs = round_to_step(peak, 10);
  }
  audio.silent_s = static_cast<double>(silent_blocks);

  auto& problems = report.problems;
  // The empty check matters: with no blocks, 0 == 0 would report silence.
  if (!blocks.empty() && static_cast<std::size_t>(silent_blocks) == blocks.size()) {
    problems.push_back({ProblemCode::Silent, fmt::format("No sound above {} dBFS for the whole {} s",
                                                         shortest_decimal(in.silence_db), blocks.size())});
  }
  if (in.stalls > 0) {
    problems.push_back(
        {ProblemCode::Stalled, fmt::format("Audio came slower than real time: a player would have stopped {} {} "
                                           "({:.1f} s in all)",
                                           in.stalls, in.stalls == 1 ? "time" : "times", in.stalled_s)});
  }
  // A listening that was cut short yields Ended and skips the speed test; one that completed is
  // slow below 0.9, such as 8.9 s decoded in 10 s.
  if (!in.window_completed) {
    problems.push_back(
        {ProblemCode::Ended, in.end_reason ? fmt::format("The stream stopped after {:.1f} s: {}", decoded, *in.end_reason)
                                           : fmt::format("The stream ended after {:.1f} s of audio", decoded)});
  } else if (listened > 0 && decoded / listened < 0.9) {
    problems.push_back({ProblemCode::Slow, fmt::format("Only {:.1f} s of audio came in {:.1f} s ({:.0f} % of real time)",
                                                       decoded, listened, 100.0 * decoded / listened)});
  }

  audio.codec = in.codec_label;
  audio.frames = in.frames;
  audio.decode_errors = in.decode_errors;
  const double all_frames = static_cast<double>(in.frames) + static_cast<double>(in.decode_errors);
  // Strictly more than 5 % of all packets: 6 failures beside 94 decoded are reported, 5 beside 95
  // are not.
  if (in.decode_errors > 0 && static_cast<double>(in.decode_errors) > 0.05 * all_frames) {
    problems.push_back({ProblemCode::DecodeErrors, fmt::format("{} of {} frames could not be decoded", in.decode_errors,
                                                               in.frames + in.decode_errors)});
  }

  // Tests the rounded figure, so 0.004 s of audio also counts as none. It comes last because it
  // wipes the problems gathered above, leaving the error alone.
  if (audio.decoded_s <= 0) {
    problems.clear();
    report.error = CheckError{ErrorCode::NoAudio, std::nullopt, "The stream opened but no audio came"};
  }
}

void apply_verdict(CheckReport& report) {
  if (report.error) {
    report.live = false;
    report.status = CheckStatus::Down;
    report.summary = report.error->message;
    return;
  }
  report.live = report.problems.empty();
  report.status = report.live ? CheckStatus::Up : CheckStatus::Degraded;
  report.summary.clear();
  if (report.audio) {
    report.summary = format_line(report.station, *report.audio);
    if (report.audio->rms_dbfs) report.summary += fmt::format(", {:.0f} dBFS", *report.audio->rms_dbfs);
  }
}

}  // namespace quillarden::checker
