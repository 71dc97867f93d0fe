// The library's blocking HTTP client over libcurl: HTTP/1.1, HTTP/2 (over
// TLS, by ALPN) and HTTPS through OpenSSL with peer and host verification
// always on. It follows redirects itself (at most 10, http and https only),
// bounds connecting and the response head by the total time-out, and bounds
// every body read by the same span of silence, so that a live body is never
// cut off by a total time-out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/header_map.hpp"
#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/error.hpp"
#include "quillarden/url.hpp"

namespace quillarden::platform::http {

class Transfer;
struct HandlePool;

struct ClientOptions {
  // Empty: the process-wide agent (quillarden::user_agent()) at build time.
  std::string user_agent{};
  // Limit for setting up each connection (DNS, TCP, TLS); none: only the
  // total time-out bounds it.
  std::optional<std::chrono::milliseconds> connect_timeout{};
  // Limit for a request from its start to the final response head,
  // redirects included, and for each wait for body bytes; none: no limit.
  std::optional<std::chrono::milliseconds> timeout{};
};

struct RequestOptions {
  // Added request headers (name, value); values may not hold CR, LF or NUL.
  std::vector<std::pair<std::string, std::string>> headers{};
  // Replaces the client's total time-out for this request.
  std::optional<std::chrono::milliseconds> timeout{};
  // The final head must be in by then, even when the time-out would allow
  // longer (a caller's own start-up deadline); none: the time-out alone.
  Deadline head_deadline{};
  // Its cancel ends every wait of the request and of its body reads at once;
  // none: only the time limits end them.
  CancelHandle cancel{};
};

// An answer whose head has arrived; the body is pulled with read(). Owned
// by the caller, used by one thread at a time; dropping it closes the
// connection.
class Response {
 public:
  Response(Response&&) noexcept;
  Response& operator=(Response&&) noexcept;
  ~Response();

  std::uint16_t status() const { return status_; }
  const HeaderMap& headers() const { return headers_; }
  // The address of the final answer, after the client's redirects.
  const Url& url() const { return url_; }
  // The exact body length, when the answer announced one.
  std::optional<std::uint64_t> content_length() const;

  // Blocks until body bytes arrive; 0 at the end of the body. Fails with a
  // body error carrying the client's failure, a time-out when no byte came
  // within the request's time limit, or the request's cancel.
  std::expected<std::size_t, HttpError> read(std::span<std::uint8_t> buf);
  // Like read(), but returns none when nothing arrived within `wait` (the
  // time limit for silence still applies), so a caller can check a cancel
  // flag or a budget between waits.
  std::expected<std::optional<std::size_t>, HttpError> read_for(std::span<std::uint8_t> buf,
                                                                std::chrono::milliseconds wait);

 private:
  friend class HttpClient;
  Response(std::unique_ptr<Transfer> transfer, Url url, std::optional<std::chrono::milliseconds> idle_limit,
           std::shared_ptr<HandlePool> pool);

  std::unique_ptr<Transfer> transfer_;
  std::shared_ptr<HandlePool> pool_;  // where a finished exchange leaves its connection
  Url url_;
  std::uint16_t status_;
  HeaderMap headers_;
  std::optional<std::chrono::milliseconds> idle_limit_;
  std::chrono::steady_clock::time_point last_data_;
};

// Cheap to copy (copies share their settings and their idle connection);
// any thread. A response whose body was read to its end leaves its
// connection to the client, and the next request may reuse it.
class HttpClient {
 public:
  // Reads the user agent and the trust anchors (SSL_CERT_FILE, SSL_CERT_DIR,
  // else the system store) now. Fails with a builder error when libcurl
  // cannot be initialised.
  static std::expected<HttpClient, HttpError> create(ClientOptions options);

  // GET `url` and wait for the final answer's head. Fails with a builder
  // error (not http or https), a request error (DNS, TCP or TLS failure, or
  // a name lookup that could not start or end within the connect limit:
  // connect failures; time-outs; replies libcurl cannot read, such as an ICY
  // status line; the cancel; no file descriptor left for a socket), or a
  // redirect error (too many, or to another scheme). Any status is an answer,
  // not an error. Blocks the caller.
  std::expected<Response, HttpError> get(const Url& url, const RequestOptions& request = {}) const;

  const ClientOptions& options() const;

 private:
  struct Settings;
  explicit HttpClient(std::shared_ptr<const Settings> settings) : settings_(std::move(settings)) {}
  std::shared_ptr<const Settings> settings_;
};

// Parses the text of an address to request. Fails with the builder error
// "invalid URL: {}" that callers report for an address that does not parse.
// Pure.
std::expected<Url, HttpError> parse_request_address(std::string_view address);

// Redirects the client follows before it gives up.
inline constexpr int kMaxRedirects = 10;

}  // namespace quillarden::platform::http
