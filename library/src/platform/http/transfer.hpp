// One HTTP exchange over libcurl's multi interface, driven by its caller:
// wait for the response head, then pull the body with blocking reads. The
// write callback fills the reader's own buffer when a read is waiting, else
// a bounded spill buffer, and pauses the transfer when that is full, so a
// slow reader holds the server back instead of piling up memory.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/http/curl_handles.hpp"
#include "platform/http/header_map.hpp"
#include "platform/http/http_error.hpp"
#include "platform/http/tcp_connection.hpp"
#include "platform/http/trust_store.hpp"
#include "quillarden/cancel.hpp"
#include "quillarden/channel.hpp"
#include "quillarden/error.hpp"
#include "quillarden/url.hpp"

namespace quillarden::platform::http {

// What one exchange needs; `url` is an http or https address.
struct TransferSetup {
  const Url& url;
  const std::string& user_agent;
  const std::vector<std::pair<std::string, std::string>>& headers;
  std::optional<std::chrono::milliseconds> connect_timeout;
  const TrustAnchors& trust;
  const CancelHandle& cancel;  // ends every wait of the exchange; may be null
  // The addresses of the URL's host name, looked up by the caller, for
  // libcurl to connect to while the name still serves Host, SNI and the
  // certificate check; empty for an address literal, which needs no lookup.
  std::span<const SocketAddress> addresses = {};
};

// The handles of a finished exchange, kept for the next one: libcurl keeps
// the idle connection (and its TLS session) in the multi handle's cache.
struct CurlHandles {
  CurlMulti multi;
  CurlEasy easy;
};

// Pinned in memory (libcurl holds a pointer to it): always behind a
// unique_ptr. Used by one thread at a time.
class Transfer {
 public:
  // Sets the request up and starts it (nothing is sent until the first wait),
  // on `reuse` when given, else on new handles. Fails with a builder error
  // when libcurl refuses a handle or an option.
  static std::expected<std::unique_ptr<Transfer>, HttpError> start(const TransferSetup& setup,
                                                                   std::optional<CurlHandles> reuse = std::nullopt);
  // The handles, when the exchange ended cleanly with the whole body read, so
  // that its connection may serve another request; none otherwise.
  std::optional<CurlHandles> release();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer();

  // Drives the exchange until the head of the final (non-1xx) answer is in.
  // Fails with a request error: libcurl's failure, a head cut off by the end
  // of the connection, a head over kMaxResponseHead, `deadline` passed (a
  // connect failure as well when no connection stood by then), the cancel,
  // or no descriptor left for a socket.
  std::expected<void, HttpError> wait_head(const Deadline& deadline);

  std::uint16_t status() const { return status_; }
  const HeaderMap& headers() const { return headers_; }
  // The body length the answer announced, when it did.
  std::optional<std::uint64_t> content_length() const;

  // Copies body bytes into `buf`, waiting until `until` for the first of
  // them. Returns the count (0 at the end of the body), none when nothing
  // came in time, or a body error carrying libcurl's failure or the cancel.
  std::expected<std::optional<std::size_t>, HttpError> read(std::span<std::uint8_t> buf, Clock::time_point until);

 private:
  explicit Transfer(const Url& url, CurlMulti multi, CurlEasy easy);

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static std::size_t on_write(char* data, std::size_t size, std::size_t count, void* self) noexcept;
  static int on_connected(void* self, char*, char*, int, int) noexcept;
  static curl_socket_t on_open_socket(void* self, curlsocktype purpose, curl_sockaddr* address) noexcept;

  // One round of libcurl's work; notes the end of the transfer.
  void perform();
  // Waits for socket activity or the cancel, at most until `until` (and at
  // most 1 s).
  void poll(const Deadline& until);
  // The error of a transfer that libcurl ended with `result_`.
  HttpError failure(Phase phase) const;
  std::size_t take_spilled(std::span<std::uint8_t> buf);
  ErrorSite site(Phase phase) const;

  Url url_;
  CurlMulti multi_;
  CurlEasy easy_;
  CurlSlist header_lines_;
  CurlSlist resolved_;  // the host's addresses, for libcurl's cache
  bool added_ = false;  // easy_ is in multi_
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};

  // Head, as the header callback assembles it.
  std::uint16_t status_ = 0;
  HeaderMap headers_;
  bool final_head_ = false;
  std::size_t head_bytes_ = 0;   // of every head so far, interim answers included
  bool head_too_large_ = false;  // head_bytes_ passed kMaxResponseHead: the header callback ended it
  int connections_ = 0;  // connections established (libcurl's pre-request callback)
  int socket_errno_ = 0;  // why the last socket could not be opened

  // Body.
  std::span<std::uint8_t> target_;  // the waiting read's buffer, empty when none waits
  std::size_t target_filled_ = 0;
  std::vector<std::uint8_t> spill_;
  std::size_t spill_pos_ = 0;
  bool paused_ = false;
  bool done_ = false;
  CURLcode result_ = CURLE_OK;

  // Last, so that it is gone before the handles it wakes: a cancel wakes the
  // multi poll at once instead of at its next time-out.
  CancelWatch watch_;
};

}  // namespace quillarden::platform::http
