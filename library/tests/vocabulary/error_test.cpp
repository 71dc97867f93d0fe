/*
 * Pins the exact text of StreamError::message() with one table that pairs errors with expected
 * strings. Two helpers build HttpError values by hand, so no network is involved. The network rows
 * vary kind, URL, host, timeout flag and cause list, since the wording depends on these.
 */
#include "quillarden/error.hpp"

#include <gtest/gtest.h>

using namespace quillarden;

namespace {

// No expected string contains "client text", so a message that merely passed this field through
// would fail its row.
HttpError http(HttpErrorKind kind, std::optional<std::string> url, std::optional<std::string> host) {
  HttpError e;
  e.kind = kind;
  e.text = "client text";
  e.url = std::move(url);
  e.host = std::move(host);
  return e;
}

// With timed_out, a TimedOut cause follows the connection cause. The slow.example row still
// expects "Could not connect to slow.example", so the connection failure outranks the timeout.
HttpError connect_failure(std::optional<std::string> url, std::optional<std::string> host, bool timed_out) {
  HttpError e = http(HttpErrorKind::Request, std::move(url), std::move(host));
  e.causes.push_back({"connection failed", true, std::nullopt});
  if (timed_out) e.causes.push_back({"operation timed out", false, IoErrorKind::TimedOut});
  return e;
}

}  // namespace

TEST(StreamError, DisplayTexts) {
  // A timeout shows either as the flag or as a TimedOut cause; both must read "Connection timed
  // out".
  HttpError timed_out = http(HttpErrorKind::Body, "http://a.example/", "a.example");
  timed_out.timeout = true;
  HttpError io_timeout = http(HttpErrorKind::Body, "http://a.example/", "a.example");
  io_timeout.causes.push_back({"read timed out", false, IoErrorKind::TimedOut});
  HttpError redirect_loop = http(HttpErrorKind::Redirect, "http://a.example/", "a.example");
  redirect_loop.text = "too many redirects";

  const struct {
    StreamError error;
    std::string text;
  } cases[] = {
      {StreamError::cancelled(), "Cancelled"},
      {StreamError::audio("the format is odd"), "Audio error: the format is odd"},
      {StreamError::stream("HTTP 404 Not Found"), "Stream error: HTTP 404 Not Found"},
      {StreamError::decode("Probe error: no format"), "Decode error: Probe error: no format"},
      {StreamError::timeout("Timeout waiting for stream data"), "Timeout: Timeout waiting for stream data"},
      {StreamError::io(IoError::unexpected_eof("unexpected end of file")), "I/O error: unexpected end of file"},
      {StreamError::network(http(HttpErrorKind::Builder, "http://a b/", std::nullopt)), "Invalid URL: http://a b/"},
      {StreamError::network(http(HttpErrorKind::Builder, std::nullopt, std::nullopt)), "Invalid URL"},
      {StreamError::network(connect_failure("http://radio.example:8000/live", "radio.example", false)),
       "Could not connect to radio.example"},
      {StreamError::network(connect_failure("http://[::1]:9/", "[::1]", false)), "Could not connect to [::1]"},
      {StreamError::network(connect_failure(std::nullopt, std::nullopt, false)), "Could not connect to server"},
      {StreamError::network(connect_failure("file:///x", std::nullopt, false)), "Could not connect to server"},
      {StreamError::network(connect_failure("http://slow.example/", "slow.example", true)),
       "Could not connect to slow.example"},
      {StreamError::network(std::move(timed_out)), "Connection timed out"},
      {StreamError::network(std::move(io_timeout)), "Connection timed out"},
      {StreamError::network(http(HttpErrorKind::Decode, "http://a.example/", "a.example")),
       "Invalid response from server"},
      {StreamError::network(std::move(redirect_loop)), "Network error: too many redirects"},
  };
  // EXPECT_EQ carries on after a mismatch, so one run reports all wrong rows.
  for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
}
