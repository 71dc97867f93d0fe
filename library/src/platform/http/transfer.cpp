/*
 * Runs one HTTP request on a libcurl multi handle, driven by the calling thread: start sets it up,
 * wait_head turns the loop until the final response head is in, and read turns it again for body
 * bytes. While the loop runs, libcurl calls the on_ callbacks, which leave their findings in the
 * Transfer's fields for the loop to test afterwards. Body bytes go straight into the reader's
 * buffer while one is set and otherwise into a spill buffer, which pauses the transfer when full.
 * After a complete success with nothing left unread, release hands the handles on for another
 * request.
 */
#include "platform/http/transfer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "platform/http/http_error.hpp"

namespace quillarden::platform::http {

namespace {

// Bytes held for the reader beyond its own buffer before the transfer is
// paused. libcurl hands over at most its receive buffer per callback; 64 KiB
// matches the reads of whole-body downloads, so most bytes are copied once.
constexpr std::size_t kSpillLimit = 256 * 1024;
constexpr long kReceiveBuffer = 64 * 1024;

bool is_token(std::string_view s) {
  return parse_header_line(std::string(s) + ": x").has_value();
}

// A line break in a value would end the header line and begin another, and a NUL would cut the C
// string short.
bool is_safe_value(std::string_view s) {
  return std::ranges::none_of(s, [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\r' || c == '\n' || c == '\0';
  });
}

// A CURLOPT_RESOLVE entry: "host:port:address,address", IPv6 in brackets.
std::string resolve_entry(const Url& url, std::span<const SocketAddress> addresses) {
  // libcurl uses the entry only for the same host and port, so a default port is written out: an
  // https URL without one gives 443.
  std::string entry = fmt::format("{}:{}:", url.host(), url.port_or_known_default().value_or(0));
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    char text[INET6_ADDRSTRLEN] = {};
    const auto& storage = addresses[i].storage;
    if (i > 0) entry += ',';
    if (storage.ss_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, text, sizeof text);
      entry += fmt::format("[{}]", text);
    } else {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, text, sizeof text);
      entry += text;
    }
  }
  return entry;
}

// At most a second, so the loop looks at its conditions again even if nothing happens: 2500 ms
// left gives 1000, 0.2 ms gives 1 and a past deadline 0.
int poll_millis(const Deadline& until) {
  if (!until) return 1000;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

}  // namespace

Transfer::Transfer(const Url& url, CurlMulti multi, CurlEasy easy)
    : url_(url), multi_(std::move(multi)), easy_(std::move(easy)) {}

Transfer::~Transfer() {
  watch_ = CancelWatch();  // before the multi handle it wakes can go
  // The easy handle has to leave the multi handle before either is cleaned up, and the members go
  // after this body.
  if (added_) curl_multi_remove_handle(multi_.get(), easy_.get());
}

// Gives none unless the transfer ended well and the reader took every spilled byte. The easy
// handle keeps its pointers to this object until start resets it.
std::optional<CurlHandles> Transfer::release() {
  if (!done_ || result_ != CURLE_OK || spill_pos_ < spill_.size()) return std::nullopt;
  // Dropped first, so that a late cancel of this request cannot wake a handle that already serves
  // the next one.
  watch_ = CancelWatch();
  if (added_) {
    curl_multi_remove_handle(multi_.get(), easy_.get());
    added_ = false;
  }
  return CurlHandles{std::move(multi_), std::move(easy_)};
}

ErrorSite Transfer::site(Phase phase) const { return ErrorSite{phase, &url_, connections_ > 0}; }

std::expected<std::unique_ptr<Transfer>, HttpError> Transfer::start(const TransferSetup& setup,
                                                                   std::optional<CurlHandles> reuse) {
  const ErrorSite build_site{Phase::Build, &setup.url, false};
  // On the heap because libcurl is given the object's address for its callbacks and error buffer,
  // so it must stay in place.
  std::unique_ptr<Transfer> t;
  if (reuse) {
    // Clears every option; the connection cache, DNS cache and TLS sessions stay.
    curl_easy_reset(reuse->easy.get());
    t.reset(new Transfer(setup.url, std::move(reuse->multi), std::move(reuse->easy)));
  } else {
    auto multi = CurlMulti::create();
    if (!multi) return std::unexpected(curl_error(multi.error(), {}, build_site));
    auto easy = CurlEasy::create();
    if (!easy) return std::unexpected(curl_error(easy.error(), {}, build_site));
    t.reset(new Transfer(setup.url, std::move(*multi), std::move(*easy)));
  }

  for (const auto& [name, value] : setup.headers) {
    if (!is_token(name) || !is_safe_value(value))
      return std::unexpected(client_error(build_site, make_cause("invalid request header " + name)));
    // The list lives in the Transfer because libcurl does not copy it and reads it during the
    // request.
    if (auto ok = t->header_lines_.append(name + ": " + value); !ok)
      return std::unexpected(curl_error(ok.error(), {}, build_site));
  }

  // With the addresses in libcurl's cache it starts no resolver thread (nor
  // its socket pair) of its own.
  if (!setup.addresses.empty()) {
    if (auto ok = t->resolved_.append(resolve_entry(setup.url, setup.addresses)); !ok)
      return std::unexpected(curl_error(ok.error(), {}, build_site));
  }

  CURL* h = t->easy_.get();
  CURLcode rc = CURLE_OK;
  // Keeps the first failure and skips the options after it, so one test at the end is enough.
  // curl_easy_setopt is variadic: a number must be passed as a long, hence 1L.
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, option, value);
  };
  set(CURLOPT_ERRORBUFFER, t->error_buffer_.data());
  set(CURLOPT_URL, setup.url.href().c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  // A transfer given up during a lookup of libcurl's own (only a proxy's
  // name is left to it) leaves the lookup thread to end by itself instead of
  // waiting for it: a hanging lookup must not hold the thread of a check that
  // has already reported.
  set(CURLOPT_QUICK_EXIT, 1L);
  set(CURLOPT_USERAGENT, setup.user_agent.c_str());
  set(CURLOPT_HTTPHEADER, t->header_lines_.get());
  if (!setup.addresses.empty()) set(CURLOPT_RESOLVE, t->resolved_.get());
  // Only http and https, and redirects are ours to follow.
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // An ICY status line must fail here so that the raw fallback can read it.
  set(CURLOPT_HTTP09_ALLOWED, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, setup.trust.bundle_file ? setup.trust.bundle_file->c_str() : nullptr);
  set(CURLOPT_CAPATH, setup.trust.directories ? setup.trust.directories->c_str() : nullptr);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  // At least 1 ms, since libcurl reads 0 as its own default limit and not as no time at all.
  if (setup.connect_timeout)
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::max<long long>(1, setup.connect_timeout->count())));
  set(CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  set(CURLOPT_HEADERDATA, t.get());
  set(CURLOPT_WRITEFUNCTION, &Transfer::on_write);
  set(CURLOPT_WRITEDATA, t.get());
  set(CURLOPT_PREREQFUNCTION, &Transfer::on_connected);
  set(CURLOPT_PREREQDATA, t.get());
  set(CURLOPT_OPENSOCKETFUNCTION, &Transfer::on_open_socket);
  set(CURLOPT_OPENSOCKETDATA, t.get());
  if (rc != CURLE_OK) return std::unexpected(curl_error(rc, t->error_buffer_.data(), build_site));

  if (curl_multi_add_handle(t->multi_.get(), h) != CURLM_OK)
    return std::unexpected(curl_error(CURLE_FAILED_INIT, "could not add the transfer", build_site));
  // Set only now, so that the destructor does not remove a handle that was never added.
  t->added_ = true;
  if (setup.cancel) {
    // curl_multi_wakeup may be called from another thread. It ends a curl_multi_poll early, and
    // the loops then see the cancel.
    t->watch_ = CancelWatch(setup.cancel, [multi = t->multi_.get()] { curl_multi_wakeup(multi); });
  }
  return t;
}

// Gets one header line per call. Any return value other than n makes libcurl end the transfer.
std::size_t Transfer::on_header(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t n = size * count;
  if (t->final_head_) return n;  // trailers of a chunked body
  // Not reset when a new answer begins, so a long run of 1xx answers reaches the bound too.
  // Exactly 102400 bytes still pass.
  t->head_bytes_ += n;
  if (t->head_bytes_ > kMaxResponseHead) {
    // libcurl reports just a failed write for this; the flag lets wait_head name the real cause.
    t->head_too_large_ = true;
    return 0;  // libcurl ends the transfer
  }
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer begins (after a 1xx): its headers replace the old ones.
    t->headers_.clear();
    t->status_ = 0;
    const std::size_t space = line.find(' ');
    // Needs a space and three characters after it. In "HTTP/1.1 404 Not Found" the space is at 8,
    // so 12 characters are enough, and code goes 4, 40, 404.
    if (space != std::string_view::npos && line.size() >= space + 4) {
      std::uint16_t code = 0;
      for (char c : line.substr(space + 1, 3)) code = static_cast<std::uint16_t>(code * 10 + (c - '0'));
      t->status_ = code;
    }
    return n;
  }
  if (line.empty()) {
    // An empty line ends a head, but one with a 1xx status is interim and the real one is still to
    // come.
    if (t->status_ >= 200) t->final_head_ = true;
    return n;
  }
  if (auto field = parse_header_line(line)) t->headers_.append(field->first, std::move(field->second));
  return n;
}

// Fills the reader's buffer first and spills the rest. The order of bytes holds because read sets
// a target only when the spill is empty.
std::size_t Transfer::on_write(char* data, std::size_t size, std::size_t count, void* self) noexcept {
  auto* t = static_cast<Transfer*>(self);
  const std::size_t n = size * count;
  const std::size_t room = t->target_.size() - t->target_filled_;
  const std::size_t spilled = t->spill_.size() - t->spill_pos_;
  // Tested before the block is taken, so the spill can pass the limit by one block. A paused block
  // is not consumed: libcurl keeps it and delivers it again later.
  if (room == 0 && spilled >= kSpillLimit) {
    t->paused_ = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  // With room for 10000 bytes and a block of 16384, 10000 are copied directly and 6384 are
  // spilled.
  const std::size_t direct = std::min(room, n);
  if (direct > 0) {
    std::memcpy(t->target_.data() + t->target_filled_, data, direct);
    t->target_filled_ += direct;
  }
  if (direct < n) {
    // Everything spilled has been read, so the buffer starts over instead of growing behind
    // spill_pos_.
    if (t->spill_pos_ == t->spill_.size()) {
      t->spill_.clear();
      t->spill_pos_ = 0;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    t->spill_.insert(t->spill_.end(), bytes + direct, bytes + n);
  }
  return n;
}

// libcurl calls this when a connection is ready and the request is about to be sent, for a reused
// connection as well. From then on site reports connected.
int Transfer::on_connected(void* self, char*, char*, int, int) noexcept {
  ++static_cast<Transfer*>(self)->connections_;
  return CURL_PREREQFUNC_OK;
}

curl_socket_t Transfer::on_open_socket(void* self, curlsocktype, curl_sockaddr* address) noexcept {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  // Holds the result of the latest attempt: a socket that opens clears the errno of one that did
  // not.
  static_cast<Transfer*>(self)->socket_errno_ = fd < 0 ? errno : 0;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

HttpError Transfer::failure(Phase phase) const {
  return curl_error(result_, error_buffer_.data(), site(phase), socket_errno_);
}

void Transfer::perform() {
  int running = 0;
  // A failure of the multi handle itself may bring no DONE message, so the transfer is marked as
  // ended here; otherwise the loops would keep waiting.
  if (curl_multi_perform(multi_.get(), &running) != CURLM_OK) {
    done_ = true;
    result_ = CURLE_RECV_ERROR;
    return;
  }
  int queued = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &queued)) {
    if (msg->msg == CURLMSG_DONE) {
      done_ = true;
      result_ = msg->data.result;
    }
  }
}

void Transfer::poll(const Deadline& until) {
  curl_multi_poll(multi_.get(), nullptr, 0, poll_millis(until), nullptr);
}

std::expected<void, HttpError> Transfer::wait_head(const Deadline& deadline) {
  for (;;) {
    if (watch_.cancelled()) return std::unexpected(cancelled_error(site(Phase::Request)));
    perform();
    // Tested before done_, because a short answer can bring head, body and end in one perform. An
    // error after the head is left for read to report.
    if (final_head_) return {};
    if (done_) {
      // Comes before the test of result_, which would give libcurl's less exact reason.
      if (head_too_large_) return std::unexpected(head_too_large_error(site(Phase::Request)));
      if (result_ != CURLE_OK) return std::unexpected(failure(Phase::Request));
      // libcurl accepts a head cut off by the end of the connection.
      return std::unexpected(client_error(site(Phase::Request),
                                          make_cause("connection closed before the response head was complete",
                                                     IoErrorKind::UnexpectedEof)));
    }
    // Tested after perform, so a head that has already arrived counts even if the deadline has
    // just passed.
    if (deadline && Clock::now() >= *deadline)
      return std::unexpected(time_limit_error(site(Phase::Request), "waiting for the response head"));
    poll(deadline);
  }
}

std::optional<std::uint64_t> Transfer::content_length() const {
  curl_off_t length = -1;
  // libcurl gives -1 for an unknown length; 0 is a known, empty body and is returned as such.
  if (curl_easy_getinfo(easy_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(length);
}

std::size_t Transfer::take_spilled(std::span<std::uint8_t> buf) {
  const std::size_t n = std::min(buf.size(), spill_.size() - spill_pos_);
  std::memcpy(buf.data(), spill_.data() + spill_pos_, n);
  spill_pos_ += n;
  return n;
}

// A count above 0 is data, 0 is the end of the body, and an empty optional means that until passed
// without data, after which read can be called again.
std::expected<std::optional<std::size_t>, HttpError> Transfer::read(std::span<std::uint8_t> buf,
                                                                      Clock::time_point until) {
  if (buf.empty()) return std::optional<std::size_t>(0);
  // Spilled bytes are older than anything still to come, so they go out first, even when the
  // transfer has since failed.
  if (spill_pos_ < spill_.size()) return std::optional<std::size_t>(take_spilled(buf));
  const auto finished = [&]() -> std::expected<std::optional<std::size_t>, HttpError> {
    if (result_ != CURLE_OK) return std::unexpected(failure(Phase::Body));
    return std::optional<std::size_t>(0);
  };
  if (done_) return finished();

  target_ = buf;
  target_filled_ = 0;
  // The buffer belongs to the caller, so on every way out the Transfer lets go of it.
  struct ClearTarget {
    Transfer* t;
    ~ClearTarget() { t->target_ = {}; }
  } clear{this};
  if (paused_) {
    // Cleared before the call, since on_write may run inside it and set the flag again.
    paused_ = false;
    curl_easy_pause(easy_.get(), CURLPAUSE_CONT);  // may deliver held data at once
  }
  for (;;) {
    // Unpausing may already have filled the buffer, and then there is no need to drive the
    // transfer.
    if (target_filled_ > 0) return std::optional<std::size_t>(target_filled_);
    if (watch_.cancelled()) return std::unexpected(cancelled_error(site(Phase::Body)));
    perform();
    // Bytes that came in the same perform as an error are returned first; the next read finds
    // done_ set and reports the error.
    if (target_filled_ > 0) return std::optional<std::size_t>(target_filled_);
    if (done_) return finished();
    // Tested after perform, so even a time already past collects what is ready, without waiting.
    if (Clock::now() >= until) return std::optional<std::size_t>();
    poll(until);
  }
}

}  // namespace quillarden::platform::http
