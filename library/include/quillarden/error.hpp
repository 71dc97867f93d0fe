// The stream library's one error type, and the errors it carries: an
// operating-system style I/O error and the HTTP client's error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quillarden {

enum class IoErrorKind {
  Interrupted,
  TimedOut,
  UnexpectedEof,
  InvalidData,
  InvalidInput,  // the request itself cannot be served (a read into an empty buffer), whatever the stream holds
  Unsupported,
  NotFound,
  Other
};

struct IoError {
  IoErrorKind kind = IoErrorKind::Other;
  std::string message;  // the display text, in lower case style

  static IoError interrupted(std::string m = "interrupted") { return {IoErrorKind::Interrupted, std::move(m)}; }
  static IoError timed_out(std::string m) { return {IoErrorKind::TimedOut, std::move(m)}; }
  static IoError unexpected_eof(std::string m) { return {IoErrorKind::UnexpectedEof, std::move(m)}; }
  static IoError invalid_data(std::string m) { return {IoErrorKind::InvalidData, std::move(m)}; }
  static IoError invalid_input(std::string m) { return {IoErrorKind::InvalidInput, std::move(m)}; }
  static IoError unsupported(std::string m) { return {IoErrorKind::Unsupported, std::move(m)}; }
  static IoError other(std::string m) { return {IoErrorKind::Other, std::move(m)}; }
};

enum class HttpErrorKind { Builder, Request, Redirect, Status, Body, Decode };

// One link of an HTTP error's chain of causes.
struct HttpErrorCause {
  std::string text;
  bool is_connect = false;                // failed to establish the connection (DNS, TCP, TLS)
  std::optional<IoErrorKind> io_kind;     // set when the cause is an OS-level I/O error
};

// The HTTP client's error. Built by the client; read by StreamError's display
// text, the pipeline's retry rule and the checker's classification.
struct HttpError {
  HttpErrorKind kind = HttpErrorKind::Request;
  std::string text;                   // the client's own one-line description
  std::optional<std::string> url;     // serialized URL of the request, when known
  std::optional<std::string> host;    // host exactly as in the serialized URL ([::1] keeps brackets)
  std::optional<std::uint16_t> status;  // for kind Status
  bool timeout = false;               // the client's own time-out marker
  bool connect = false;               // this error itself is a connection failure
  std::vector<HttpErrorCause> causes; // outermost first

  bool is_builder() const { return kind == HttpErrorKind::Builder; }
  bool is_status() const { return kind == HttpErrorKind::Status; }
  bool is_decode() const { return kind == HttpErrorKind::Decode; }
  // True when this error or any cause is a connection failure.
  bool is_connect() const;
  // The client's marker, or an I/O time-out anywhere in the chain.
  bool is_timeout() const;
};

enum class StreamErrorKind : std::uint8_t { Network, Audio, Stream, Decode, Io, Timeout, Cancelled };

// Moved, never shared: it travels from the failing operation to the checker.
class StreamError {
 public:
  static StreamError network(HttpError e) { return StreamError(StreamErrorKind::Network, std::move(e)); }
  static StreamError audio(std::string t) { return StreamError(StreamErrorKind::Audio, std::move(t)); }
  static StreamError stream(std::string t) { return StreamError(StreamErrorKind::Stream, std::move(t)); }
  static StreamError decode(std::string t) { return StreamError(StreamErrorKind::Decode, std::move(t)); }
  static StreamError io(IoError e) { return StreamError(StreamErrorKind::Io, std::move(e)); }
  static StreamError timeout(std::string t) { return StreamError(StreamErrorKind::Timeout, std::move(t)); }
  static StreamError cancelled() { return StreamError(StreamErrorKind::Cancelled, std::monostate{}); }

  StreamErrorKind kind() const { return kind_; }
  // The carried text of Audio, Stream, Decode and Timeout; empty otherwise.
  const std::string& text() const;
  // The carried error of Network / Io; nullptr for other kinds.
  const HttpError* http() const { return std::get_if<HttpError>(&payload_); }
  const IoError* io_error() const { return std::get_if<IoError>(&payload_); }

  // The display text: "Audio error: {}", "Could not connect to {}", ...
  std::string message() const;

 private:
  using Payload = std::variant<std::monostate, std::string, IoError, HttpError>;
  // Builds the payload in place: moving a whole variant here makes GCC 12
  // under the sanitizers warn about alternatives the value never holds.
  template <class T>
  StreamError(StreamErrorKind k, T&& value) : kind_(k), payload_(std::forward<T>(value)) {}
  StreamErrorKind kind_;
  Payload payload_;
};

}  // namespace quillarden
