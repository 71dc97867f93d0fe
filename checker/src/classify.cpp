/*
 * Sorts failures into report codes: classify_error goes by the kind of the library error,
 * classify_network by the client error's flags and the words of its causes, and classify_text by
 * the message alone. What the first two leave open goes to classify_text, which ends in
 * StreamFailed, so a code comes out for every failure. Phrases are matched on a copy made by
 * lower_for_matching, while the message in the report keeps its own case.
 */
#include "classify.hpp"

#include <algorithm>

namespace quillarden::checker {
namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> phrases) {
  return std::ranges::any_of(phrases, [&](std::string_view p) { return text.find(p) != std::string_view::npos; });
}

// The status of the first "HTTP " when three digits from 100 to 599 follow.
std::optional<std::uint16_t> http_status_in(std::string_view text) {
  const auto at = text.find("HTTP ");
  // A match of "HTTP " covers five bytes, so at + 5 never exceeds the size and the subtraction
  // cannot wrap. "HTTP 40" is refused here as too short.
  if (at == std::string_view::npos || text.size() - (at + 5) < 3) return std::nullopt;
  unsigned value = 0;
  for (char c : text.substr(at + 5, 3)) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 100 || value > 599) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// The first match wins, so the order is part of the result: "probe error: unsupported codec" gives
// UnsupportedCodec, not the broader DecodeFailed further down. The text must already be in lower
// case.
ErrorCode code_for_phrases(std::string_view lower) {
  if (contains_any(lower, {"web page"})) return ErrorCode::WebPage;
  if (contains_any(lower, {"no stream url found", "no variants"})) return ErrorCode::EmptyPlaylist;
  if (contains_any(lower, {"encrypted"})) return ErrorCode::EncryptedHls;
  if (contains_any(lower, {"unsupported codec"})) return ErrorCode::UnsupportedCodec;
  if (contains_any(lower, {"timed out", "timeout", "did not start within"})) return ErrorCode::Timeout;
  if (is_dns_failure(lower)) return ErrorCode::Dns;
  if (contains_any(lower, {"could not connect"})) return ErrorCode::Connect;
  if (contains_any(lower, {"probe error", "no audio track", "invalid audio format"})) return ErrorCode::DecodeFailed;
  if (contains_any(lower, {"before any audio"})) return ErrorCode::NoAudio;
  return ErrorCode::StreamFailed;
}

CheckError classify_network(const HttpError& client, std::string msg) {
  if (client.is_builder()) return {ErrorCode::InvalidUrl, std::nullopt, std::move(msg)};
  if (client.is_status()) return {ErrorCode::HttpStatus, client.status, std::move(msg)};
  if (client.is_timeout()) return {ErrorCode::Timeout, std::nullopt, std::move(msg)};

  // The phrases may sit anywhere in the chain, the request's URL included.
  std::string chain = client.text;
  for (const auto& cause : client.causes) {
    // The separator keeps a phrase from matching across the border between two causes.
    chain += " | ";
    chain += cause.text;
  }
  chain = lower_for_matching(chain);

  // The DNS and TLS words are tried before is_connect(), so that a connection failure whose causes
  // name one of them gets the narrower code.
  if (is_dns_failure(chain)) return {ErrorCode::Dns, std::nullopt, msg + " (host name not found)"};
  if (contains_any(chain, {"certificate", "tls", "ssl", "handshake"})) {
    return {ErrorCode::Tls, std::nullopt, msg + " (secure connection failed)"};
  }
  if (client.is_connect()) return {ErrorCode::Connect, std::nullopt, std::move(msg)};
  return classify_text(std::move(msg));
}

}  // namespace

std::string lower_for_matching(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (text.substr(i, 2) == "\xC4\xB0") {  // U+0130 -> i, U+0307
      out += "i\xCC\x87";
      // The loop's own ++i steps over the last byte of the sequence, so only the bytes before it
      // are added here.
      i += 1;
    } else if (text.substr(i, 3) == "\xE2\x84\xAA") {  // U+212A KELVIN SIGN -> k
      out += 'k';
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool is_dns_failure(std::string_view lower_text) {
  return contains_any(lower_text, {"dns error", "failed to lookup address", "name or service not known",
                                   "no such host is known", "nodename nor servname",
                                   "temporary failure in name resolution"});
}

CheckError classify_text(std::string text) {
  // A status beats every phrase: "HTTP 504 timeout" becomes HttpStatus with 504, not Timeout. The
  // search needs the original text, because "HTTP " is matched in capitals.
  if (auto status = http_status_in(text)) return {ErrorCode::HttpStatus, status, std::move(text)};
  const ErrorCode code = code_for_phrases(lower_for_matching(text));
  return {code, std::nullopt, std::move(text)};
}

CheckError classify_error(StreamError error) {
  switch (error.kind()) {
    case StreamErrorKind::Audio:
    case StreamErrorKind::Stream:
    case StreamErrorKind::Decode:
      return classify_text(error.text());
    case StreamErrorKind::Timeout:
      return {ErrorCode::Timeout, std::nullopt, error.text()};
    // A cancelled wait is reported as a time-out, with a fixed sentence in place of the error's
    // own text.
    case StreamErrorKind::Cancelled:
      return {ErrorCode::Timeout, std::nullopt, "Stopped before the stream answered"};
    case StreamErrorKind::Io:
      return classify_text(error.message());
    case StreamErrorKind::Network:
      return classify_network(*error.http(), error.message());
  }
  return classify_text(error.message());
}

}  // namespace quillarden::checker
