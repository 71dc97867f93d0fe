/*
 * Turns the report's enum values into the fixed words of the JSON output, cuts clock spans to
 * whole milliseconds and starts new reports. The switches have no default label, so a compiler
 * that warns about unhandled enumerators can point out a new one; the return after each switch
 * catches values outside the enum.
 */
#include "report.hpp"

namespace quillarden::checker {

std::string_view report_name(CheckStatus status) {
  switch (status) {
    case CheckStatus::Up:
      return "up";
    case CheckStatus::Degraded:
      return "degraded";
    case CheckStatus::Down:
      break;
  }
  return "down";
}

std::string_view report_name(ProblemCode code) {
  switch (code) {
    case ProblemCode::Silent:
      return "silent";
    case ProblemCode::Stalled:
      return "stalled";
    case ProblemCode::Slow:
      return "slow";
    case ProblemCode::DecodeErrors:
      return "decode_errors";
    case ProblemCode::Ended:
      return "ended";
  }
  // Reached only by a value outside the enum, since each named case returns above.
  return "ended";
}

std::string_view report_name(ErrorCode code) {
  switch (code) {
    case ErrorCode::InvalidUrl:
      return "invalid_url";
    case ErrorCode::Dns:
      return "dns";
    case ErrorCode::Connect:
      return "connect";
    case ErrorCode::Tls:
      return "tls";
    case ErrorCode::Timeout:
      return "timeout";
    case ErrorCode::HttpStatus:
      return "http_status";
    case ErrorCode::WebPage:
      return "web_page";
    case ErrorCode::EmptyPlaylist:
      return "empty_playlist";
    case ErrorCode::EncryptedHls:
      return "encrypted_hls";
    case ErrorCode::UnsupportedCodec:
      return "unsupported_codec";
    case ErrorCode::DecodeFailed:
      return "decode_failed";
    case ErrorCode::NoAudio:
      return "no_audio";
    case ErrorCode::StreamFailed:
      break;
  }
  return "stream_failed";
}

std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  // A positive steady_clock span in whole milliseconds always fits in 64
  // unsigned bits, so no saturation is ever needed; truncation drops the
  // fraction.
  if (elapsed.count() <= 0) return 0;
  // Drops the fraction: 1.9996 s gives 1999, not 2000.
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

CheckReport CheckReport::create(std::string url, std::string checked_at) {
  // Only the two texts are filled here; the rest keeps its member defaults, so an unfinished
  // report reads as down.
  CheckReport report;
  report.url = std::move(url);
  report.checked_at = std::move(checked_at);
  return report;
}

}  // namespace quillarden::checker
