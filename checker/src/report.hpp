// The result of checking one station: plain data that the check builds and
// the outputs (JSON, text, quiet) and the exit status read. Field names are
// the JSON keys, in the order the JSON report writes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillarden::checker {

// The judgement of one station; the run's exit status is the largest value.
enum class CheckStatus : std::uint8_t { Up = 0, Degraded = 1, Down = 2 };

// "up", "degraded", "down"; any other value reads "down".
std::string_view report_name(CheckStatus status);

// Whole milliseconds from the check's start instant on the monotonic clock.
struct Timing {
  std::optional<std::uint64_t> resolve;      // until Opened arrived
  std::optional<std::uint64_t> first_audio;  // until AudioStarted arrived
  std::uint64_t total = 0;                   // until the report was finished
};

// Returns a monotonic span as whole milliseconds, the fraction dropped; a
// negative span counts as 0.
std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed);

struct StreamReport {
  std::string type;  // "hls" for an HLS station, "direct" otherwise
  std::string resolved_url;
  std::optional<std::string> content_type;
};

struct StationReport {
  std::optional<std::string> name;
  std::optional<std::uint32_t> advertised_kbps;
};

// Present from the moment the audio started. Floats are stored rounded to
// the step noted (half away from zero) by the measurements.
struct AudioReport {
  std::string codec;
  std::uint32_t sample_rate = 0;  // Hz
  std::uint16_t channels = 0;
  std::optional<std::uint32_t> bits_per_sample;
  std::optional<double> measured_kbps;  // 0.1
  double listened_s = 0;                // 0.01
  double decoded_s = 0;                 // 0.01
  double realtime_ratio = 0;            // 0.01
  std::uint64_t frames = 0;             // packets decoded
  std::uint64_t decode_errors = 0;      // packets that failed
  std::uint32_t stalls = 0;
  double stalled_s = 0;                 // 0.01
  std::optional<double> rms_dbfs;       // 0.1
  std::optional<double> peak_dbfs;      // 0.1
  double silent_s = 0;                  // whole seconds
};

// Present when at least one now-playing record with a title or artist came.
struct MetadataReport {
  std::optional<std::string> title;
  std::optional<std::string> artist;
  std::string source;  // "icy", "id3v2", "id3v1" or "hls_playlist"
  std::uint32_t changes = 0;
};

enum class ProblemCode : std::uint8_t { Silent = 0, Stalled = 1, Slow = 2, DecodeErrors = 3, Ended = 4 };

// "silent", "stalled", "slow", "decode_errors", "ended".
std::string_view report_name(ProblemCode code);

struct Problem {
  ProblemCode code = ProblemCode::Silent;
  std::string message;

  bool operator==(const Problem&) const = default;
};

enum class ErrorCode : std::uint8_t {
  InvalidUrl = 0,
  Dns = 1,
  Connect = 2,
  Tls = 3,
  Timeout = 4,
  HttpStatus = 5,
  WebPage = 6,
  EmptyPlaylist = 7,
  EncryptedHls = 8,
  UnsupportedCodec = 9,
  DecodeFailed = 10,
  NoAudio = 11,
  StreamFailed = 12,
};

// "invalid_url", "dns", ..., "stream_failed"; an unknown value reads
// "stream_failed".
std::string_view report_name(ErrorCode code);

struct CheckError {
  ErrorCode code = ErrorCode::StreamFailed;
  std::optional<std::uint16_t> http_status;  // only with HttpStatus
  std::string message;

  bool operator==(const CheckError&) const = default;
};

// Owned by the worker that builds it, then moved to the run loop whole.
// Invariants of a finished report (the verdict establishes the first two):
//  - error present: status Down, live false, summary == error->message, no
//    problems;
//  - error absent: no problems gives Up and live, otherwise Degraded;
//  - stream and station present together, exactly when timing_ms.resolve is;
//  - audio present exactly when timing_ms.first_audio is, only with stream;
//  - metadata only with audio; http_status only with ErrorCode::HttpStatus.
struct CheckReport {
  std::uint32_t schema = 1;
  std::string url;         // the address exactly as listed
  std::string checked_at;  // "YYYY-MM-DDTHH:MM:SSZ", start of the check
  CheckStatus status = CheckStatus::Down;
  bool live = false;
  std::string summary;
  Timing timing_ms;
  std::optional<StreamReport> stream;
  std::optional<StationReport> station;
  std::optional<AudioReport> audio;
  std::optional<MetadataReport> metadata;
  std::vector<Problem> problems;
  std::optional<CheckError> error;

  // A new report with the initial values: down, not live, nothing measured.
  static CheckReport create(std::string url, std::string checked_at);
};

}  // namespace quillarden::checker
