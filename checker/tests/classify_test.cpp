/*
 * Feeds hand-built stream errors to classify_error and compares the code, the optional HTTP status
 * and the message with what a table row expects; is_dns_failure is also checked on its own. The
 * network errors come from small builders that all end in one common builder, which lays out the
 * text, host and cause chain the expected messages rely on. Some rows hold the words of two
 * categories at once, and these fix which category wins.
 */
#include "classify.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillarden::checker {
namespace {

// One table row. The name is printed on a mismatch; the loop moves the error out, so a row can be
// classified only once.
struct Case {
  const char* name;
  StreamError error;
  CheckError expected;
};

// Failures worded as the HTTP client words them: its headline naming the
// request and the cause, and the cause alone in the chain.
HttpError client_error(HttpErrorKind kind, std::string url, std::optional<std::string> host, HttpErrorCause cause,
                       bool timeout = false) {
  // The cause is read for the text first and moved into the chain last; moving it earlier would
  // leave the text without its ending.
  HttpError e;
  e.kind = kind;
  // Kinds other than Builder and Redirect share the request headline, so a helper that changes the
  // kind afterwards keeps that wording.
  const char* headline = kind == HttpErrorKind::Builder    ? "builder error"
                         : kind == HttpErrorKind::Redirect ? "error following redirect for url"
                                                           : "error sending request for url";
  e.text = kind == HttpErrorKind::Builder ? std::string(headline) + ": " + cause.text
                                          : std::string(headline) + " (" + url + "): " + cause.text;
  // An empty address leaves the field unset, which is how the row "builder without url" gets its
  // error.
  if (!url.empty()) e.url = url;
  e.host = std::move(host);
  e.timeout = timeout;
  e.causes.push_back(std::move(cause));
  return e;
}

// The address has port 8000 but the host does not, so the connection messages expected below name
// radio.example alone.
HttpError request_error(HttpErrorCause cause, bool timeout = false) {
  return client_error(HttpErrorKind::Request, "http://radio.example:8000/live", "radio.example", std::move(cause),
                      timeout);
}

// The flag after the text is true for the lookup, TLS and connect causes here, and false for the
// status, decode, builder and redirect ones.
HttpError dns_failure() {
  return request_error({"dns error: failed to lookup address information: Name or service not known", true,
                        std::nullopt});
}

HttpError tls_failure() {
  return client_error(HttpErrorKind::Request, "https://radio.example/live", "radio.example",
                      {"tls handshake failed: SSL peer certificate or SSH remote key was not OK (SSL certificate "
                       "problem: unable to get local issuer certificate)",
                       true, std::nullopt});
}

HttpError refused(std::string url, std::string host) {
  return client_error(HttpErrorKind::Request, std::move(url), std::move(host),
                      {"tcp connect error: Couldn't connect to server (Failed to connect to " + host +
                           " port 9: Connection refused)",
                       true, std::nullopt});
}

// The time-out is marked twice, as the I/O kind of the cause and as the flag of the whole error.
HttpError connect_timeout() {
  return request_error({"tcp connect error: Timeout was reached", true, IoErrorKind::TimedOut}, true);
}

// The text names 404 whatever is passed, so text and status agree only for 404. The kind is
// changed after building, hence the request headline in the expected message.
HttpError status_error(std::uint16_t status) {
  auto e = request_error({"HTTP status client error (404 Not Found)", false, std::nullopt});
  e.kind = HttpErrorKind::Status;
  e.status = status;
  return e;
}

HttpError decode_error() {
  auto e = request_error({"error decoding response body", false, std::nullopt});
  e.kind = HttpErrorKind::Decode;
  return e;
}

HttpError builder_error(std::string url) {
  return client_error(HttpErrorKind::Builder, std::move(url), std::nullopt,
                      {"URL using bad/illegal format or missing URL", false, std::nullopt});
}

// The status defaults to none; only the HttpStatus rows pass one.
CheckError err(ErrorCode code, std::string message, std::optional<std::uint16_t> status = std::nullopt) {
  return {code, status, std::move(message)};
}

TEST(ClassifyError, EveryKindOfLibraryFailureGetsItsCodeAndMessage) {
  std::vector<Case> cases;
  // Moves each error into its row; a braced list of rows would have to copy them, since its
  // elements are const.
  const auto add = [&](const char* name, StreamError e, CheckError expected) {
    cases.push_back({name, std::move(e), std::move(expected)});
  };
  using K = ErrorCode;
  add("status in a stream text", StreamError::stream("HTTP 404 Not Found"),
      err(K::HttpStatus, "HTTP 404 Not Found", 404));
  // The status is found in the middle of a text too, and the message stays whole.
  add("status embedded in an HLS text", StreamError::stream("Could not load the media playlist: HTTP 503 Service Unavailable"),
      err(K::HttpStatus, "Could not load the media playlist: HTTP 503 Service Unavailable", 503));
  // The first "HTTP" is followed by a word, and the search does not go on to the 500 behind the
  // second one.
  add("only the first HTTP counts", StreamError::stream("HTTP error, then HTTP 500"),
      err(K::StreamFailed, "HTTP error, then HTTP 500"));
  add("two digits are no status", StreamError::stream("HTTP 99 bottles"), err(K::StreamFailed, "HTTP 99 bottles"));
  add("600 is no status", StreamError::stream("HTTP 600"), err(K::StreamFailed, "HTTP 600"));
  add("too short after HTTP", StreamError::stream("HTTP 40"), err(K::StreamFailed, "HTTP 40"));
  add("lower-case http is no status", StreamError::stream("http 404"), err(K::StreamFailed, "http 404"));
  add("web page", StreamError::stream("the server sent a web page instead of audio"),
      err(K::WebPage, "the server sent a web page instead of audio"));
  add("empty PLS", StreamError::stream("No stream URL found in PLS playlist"),
      err(K::EmptyPlaylist, "No stream URL found in PLS playlist"));
  add("empty master", StreamError::stream("No variants in master playlist"),
      err(K::EmptyPlaylist, "No variants in master playlist"));
  // Holds both the encryption wording and "timeout"; the more specific code must win.
  add("encrypted before timeout", StreamError::stream("Encrypted HLS; timeout"),
      err(K::EncryptedHls, "Encrypted HLS; timeout"));
  add("unsupported codec", StreamError::audio("Unsupported codec: Opus"),
      err(K::UnsupportedCodec, "Unsupported codec: Opus"));
  // "timed out" and a phrase from the DNS list stand in one text, so this row breaks if the DNS
  // check is moved ahead of the time-out check.
  add("timeout before dns", StreamError::stream("lookup timed out: temporary failure in name resolution"),
      err(K::Timeout, "lookup timed out: temporary failure in name resolution"));
  // Neither "timeout" nor "timed out" occurs here, so the start-up wording must be recognised by
  // itself.
  add("start-up limit", StreamError::stream("The stream did not start within 12 s"),
      err(K::Timeout, "The stream did not start within 12 s"));
  add("dns phrase in a text", StreamError::stream("nodename nor servname provided"),
      err(K::Dns, "nodename nor servname provided"));
  // The three bytes E2 84 AA are U+212A, whose lower case is a plain k. Only Unicode lower-casing
  // turns this into "no such host is known"; the message keeps the original bytes. The n after
  // \xAA is no hex digit, so the escape ends there.
  add("kelvin sign lower-cases to k", StreamError::stream("No such host is \xE2\x84\xAAnown"),
      err(K::Dns, "No such host is \xE2\x84\xAAnown"));
  add("could not connect in a text", StreamError::stream("Could not connect to any entry"),
      err(K::Connect, "Could not connect to any entry"));
  add("probe error", StreamError::decode("Probe error: no known container"),
      err(K::DecodeFailed, "Probe error: no known container"));
  add("no audio track", StreamError::decode("No audio track in the stream"),
      err(K::DecodeFailed, "No audio track in the stream"));
  add("before any audio", StreamError::stream("The stream ended before any audio"),
      err(K::NoAudio, "The stream ended before any audio"));
  add("timeout kind has no prefix", StreamError::timeout("Timeout waiting for stream data"),
      err(K::Timeout, "Timeout waiting for stream data"));
  // A cancelled check carries no text of its own from here, yet must come out as a Timeout with a
  // fixed message.
  add("cancelled", StreamError::cancelled(), err(K::Timeout, "Stopped before the stream answered"));
  add("io timed out", StreamError::io(IoError::timed_out("read timed out")),
      err(K::Timeout, "I/O error: read timed out"));
  add("io other", StreamError::io(IoError::other("broken pipe")), err(K::StreamFailed, "I/O error: broken pipe"));

  // For lookup, TLS and connect failures the message is built from the host, and the client's long
  // text is dropped.
  add("network dns", StreamError::network(dns_failure()),
      err(K::Dns, "Could not connect to radio.example (host name not found)"));
  add("network tls", StreamError::network(tls_failure()),
      err(K::Tls, "Could not connect to radio.example (secure connection failed)"));
  add("network refused", StreamError::network(refused("http://radio.example:8000/live", "radio.example")),
      err(K::Connect, "Could not connect to radio.example"));
  add("refused to an IPv6 host", StreamError::network(refused("http://[::1]:9/", "[::1]")),
      err(K::Connect, "Could not connect to [::1]"));
  // The cause is a refused connection as in the rows above; the only "ssl" is in the address,
  // which the headline repeats, and that decides the code.
  add("ssl in the url reads as tls", StreamError::network(refused("http://ssl.example/", "ssl.example")),
      err(K::Tls, "Could not connect to ssl.example (secure connection failed)"));
  // The code says Timeout while the message keeps the wording of a failed connection.
  add("connect timeout", StreamError::network(connect_timeout()), err(K::Timeout, "Could not connect to radio.example"));
  add("status from the client", StreamError::network(status_error(404)),
      err(K::HttpStatus,
          "Network error: error sending request for url (http://radio.example:8000/live): HTTP status client error "
          "(404 Not Found)",
          404));
  add("builder with url", StreamError::network(builder_error("http://radio.example:8000/live")),
      err(K::InvalidUrl, "Invalid URL: http://radio.example:8000/live"));
  add("builder without url", StreamError::network(builder_error("")), err(K::InvalidUrl, "Invalid URL"));
  // The decode kind replaces the client's text with a fixed message.
  add("undecodable answer", StreamError::network(decode_error()),
      err(K::StreamFailed, "Invalid response from server"));
  add("redirect loop",
      StreamError::network(client_error(HttpErrorKind::Redirect, "http://radio.example/", "radio.example",
                                        {"Number of redirects hit maximum amount", false, std::nullopt})),
      err(K::StreamFailed,
          "Network error: error following redirect for url (http://radio.example/): Number of redirects hit maximum "
          "amount"));

  // Not const, because the error is moved out; the name and the expected value stay intact for the
  // comparison.
  for (auto& c : cases) {
    EXPECT_EQ(classify_error(std::move(c.error)), c.expected) << c.name;
  }
}

TEST(ClassifyError, DnsPhrasesAreFoundInLowerCaseText) {
  for (const char* text : {"dns error", "failed to lookup address", "name or service not known",
                           "no such host is known", "nodename nor servname", "temporary failure in name resolution"}) {
    // The padding on both sides makes sure a phrase is searched for inside the text, not compared
    // with the whole or its start.
    EXPECT_TRUE(is_dns_failure(std::string("x: ") + text + " :y")) << text;
  }
  EXPECT_FALSE(is_dns_failure("connection refused"));
  EXPECT_FALSE(is_dns_failure("DNS ERROR"));  // the caller lower-cases first
}

}  // namespace
}  // namespace quillarden::checker
