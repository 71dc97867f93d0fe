// What a check measured while it listened, turned into the report's audio
// figures, its problems and its verdict. Pure functions over plain data: the
// check gathers the inputs, these fill the report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillarden/level_meter.hpp"
#include "report.hpp"

namespace quillarden::checker {

// Returns `value` rounded half away from zero to 1 / `per_unit` (100 for a
// step of 0.01, 10 for 0.1), in 64-bit floats.
double round_to_step(double value, double per_unit);

// Returns the level of a mean square in dBFS: 20 log10 of its root, never
// below -120 (digital silence).
double level_dbfs(double mean_square);

// Returns the mean squares of the one-second blocks: every finished window,
// then the unfinished one when it holds at least a quarter of a window.
std::vector<double> level_blocks(const LevelSnapshot& meter);

// "mono", "stereo", else "{} channels" (also for 0).
std::string channels_text(std::uint16_t channels);

// "44.1 kHz" when the rate is not a multiple of 1000, "48 kHz" when it is;
// the kHz value is written from its exact binary value, ties to even.
std::string sample_rate_text(std::uint32_t sample_rate);

// Codec, " {} kbps" when the station advertised a bitrate, then
// ", {rate} {channels}".
std::string format_line(const std::optional<StationReport>& station, const AudioReport& audio);

// Received-bytes counter readings around the listening.
struct ReceivedBytes {
  std::uint64_t at_start = 0;  // at the start of listening
  std::uint64_t now = 0;       // at the end; below at_start counts as 0 bytes
};

// Everything the check read when listening ended. Reading order that keeps
// the figures consistent: decoded_us and the clock first, then the meter's
// snapshot (one lock), the byte counter, and last the codec label and the
// frame counts.
struct ListeningResult {
  double listened_s = 0;                 // seconds from the start of listening, unrounded
  std::uint64_t decoded_us = 0;          // the meter's decoded-time counter
  LevelSnapshot meter;                   // one consistent copy of the meter
  std::optional<ReceivedBytes> received; // absent without a byte counter
  std::uint32_t stalls = 0;              // from the simulated player
  double stalled_s = 0;                  // from the simulated player, unrounded
  bool window_completed = false;         // listening lasted its whole window
  std::optional<std::string> end_reason; // from an Ended event
  std::string codec_label;               // the live codec label at the end
  std::uint64_t frames = 0;              // packets decoded
  std::uint64_t decode_errors = 0;       // packets that failed
  double silence_db = -50;               // --silence-db
};

// Fills the report's audio figures from `listened`, appends the problems in
// their order, and, when no audio was decoded, empties the problems and sets
// the error no_audio (the audio part stays). Requires report.audio.
void apply_measurements(const ListeningResult& listened, CheckReport& report);

// Sets live, status and summary from the error and the problems; called for
// every report once timing_ms.total is set.
void apply_verdict(CheckReport& report);

}  // namespace quillarden::checker
