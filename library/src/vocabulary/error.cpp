/*
 * Classifies HTTP errors by their own flags and their list of causes, and turns a StreamError into
 * readable text with a prefix that depends on its kind.
 */
#include "quillarden/error.hpp"

#include <algorithm>

namespace quillarden {

bool HttpError::is_connect() const {
  return connect || std::ranges::any_of(causes, [](const HttpErrorCause& c) { return c.is_connect; });
}

bool HttpError::is_timeout() const {
  return timeout || std::ranges::any_of(causes, [](const HttpErrorCause& c) {
           return c.io_kind == IoErrorKind::TimedOut;
         });
}

// Returns a reference, so a payload that holds no text needs a static empty string to refer to.
const std::string& StreamError::text() const {
  static const std::string empty;
  const auto* t = std::get_if<std::string>(&payload_);
  return t ? *t : empty;
}

namespace {

// Appending (rather than `literal + string`) keeps GCC 12's -Wrestrict quiet.
std::string joined(std::string_view prefix, std::string_view rest) {
  std::string out(prefix);
  out += rest;
  return out;
}

// The order decides when several tests hold: a connect that timed out reads "Could not connect to
// ...", not "Connection timed out".
std::string network_message(const HttpError& e) {
  if (e.is_builder()) return e.url ? joined("Invalid URL: ", *e.url) : "Invalid URL";
  if (e.is_connect()) {
    if (!e.url) return "Could not connect to server";
    return joined("Could not connect to ", e.host ? *e.host : std::string_view("server"));
  }
  if (e.is_timeout()) return "Connection timed out";
  if (e.is_decode()) return "Invalid response from server";
  return joined("Network error: ", e.text);
}

}  // namespace

std::string StreamError::message() const {
  switch (kind_) {
    case StreamErrorKind::Network:
      // std::get throws on a mismatch, so a Network error must hold an HttpError, and an Io error
      // an IoError.
      return network_message(std::get<HttpError>(payload_));
    case StreamErrorKind::Audio:
      return joined("Audio error: ", text());
    case StreamErrorKind::Stream:
      return joined("Stream error: ", text());
    case StreamErrorKind::Decode:
      return joined("Decode error: ", text());
    case StreamErrorKind::Io:
      return joined("I/O error: ", std::get<IoError>(payload_).message);
    case StreamErrorKind::Timeout:
      return joined("Timeout: ", text());
    case StreamErrorKind::Cancelled:
      return "Cancelled";
  }
  return {};
}

}  // namespace quillarden
