/*
 * Classifies HTTP errors and turns stream errors into display text. message() picks the wording by
 * kind and, for network errors, hands the payload to network_message, which tests the error
 * classes in a fixed order.
 */
#include "quillarden/error.hpp"

#include <algorithm>

namespace quillarden {

bool HttpError::is_connect() const {
  // The error's own flag or any one cause is enough.
  return connect || std::ranges::any_of(causes, [](const HttpErrorCause& c) { return c.is_connect; });
}

bool HttpError::is_timeout() const {
  return timeout || std::ranges::any_of(causes, [](const HttpErrorCause& c) {
           return c.io_kind == IoErrorKind::TimedOut;
         });
}

const std::string& StreamError::text() const {
  // Static, so the returned reference stays valid when the payload holds no string.
  static const std::string empty;
  const auto* t = std::get_if<std::string>(&payload_);
  return t ? *t : empty;
}

namespace {

std::string network_message(const HttpError& e) {
  // The first matching class wins: a connect failure that also timed out reads "Could not
  // connect", not "Connection timed out".
  if (e.is_builder()) return e.url ? "Invalid URL: " + *e.url : "Invalid URL";
  if (e.is_connect()) {
    if (!e.url) return "Could not connect to server";
    return "Could not connect to " + (e.host ? *e.host : std::string("server"));
  }
  if (e.is_timeout()) return "Connection timed out";
  if (e.is_decode()) return "Invalid response from server";
  return "Network error: " + e.text;
}

}  // namespace

std::string StreamError::message() const {
  switch (kind_) {
    case StreamErrorKind::Network:
      return network_message(std::get<HttpError>(payload_));
    case StreamErrorKind::Audio:
      return "Audio error: " + text();
    case StreamErrorKind::Stream:
      return "Stream error: " + text();
    case StreamErrorKind::Decode:
      return "Decode error: " + text();
    case StreamErrorKind::Io:
      return "I/O error: " + std::get<IoError>(payload_).message;
    case StreamErrorKind::Timeout:
      return "Timeout: " + text();
    case StreamErrorKind::Cancelled:
      return "Cancelled";
  }
  // Reached only for a kind outside the enumerators.
  return {};
}

}  // namespace quillarden
