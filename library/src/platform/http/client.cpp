/*
 * Performs GET requests over libcurl and hands the body out as a pull stream. HttpClient::get()
 * loops once per hop: it works out the time left, looks up the name, starts a Transfer with the
 * pooled handles if there are any, waits for the head, then follows a redirect or wraps the
 * transfer in a Response. The Response reads under a limit on silence instead of the request's
 * deadline, and on destruction returns reusable handles to the pool it shares with the client.
 */
#include "platform/http/client.hpp"

#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "platform/http/curl_handles.hpp"
#include "platform/http/http_error.hpp"
#include "platform/http/name_lookup.hpp"
#include "platform/http/transfer.hpp"
#include "platform/http/trust_store.hpp"
#include "quillarden/user_agent.hpp"

namespace quillarden::platform::http {

namespace {

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool is_http_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Where a redirect answer points, when it names a usable address.
std::optional<Url> redirect_target(const Transfer& t, const Url& current) {
  if (!is_redirect(t.status())) return std::nullopt;
  const auto location = t.headers().get("location");
  // None here is not an error: get() then returns the redirect answer itself as the final one, for
  // its caller to judge by status.
  if (!location || !is_visible_ascii(*location)) return std::nullopt;
  auto next = current.join(*location);
  if (!next) return std::nullopt;
  return std::move(*next);
}

}  // namespace

// One idle set of handles: clients make their requests one after the
// other, so one kept connection serves the common case.
struct HandlePool {
  std::mutex mutex;
  std::optional<CurlHandles> idle;  // under mutex

  // Empties the slot, so two requests running at once never get the same handles; the second one
  // takes none.
  std::optional<CurlHandles> take() {
    std::lock_guard lock(mutex);
    return std::exchange(idle, std::nullopt);
  }
  // Replaces whatever is idle: when two responses finish one after the other, the later set stays
  // and the earlier one is destroyed.
  void give(CurlHandles handles) {
    std::lock_guard lock(mutex);
    idle = std::move(handles);
  }
};

// Shared by all copies of a client. The pool has its own shared_ptr, so a Response can still give
// handles back after the last client is gone.
struct HttpClient::Settings {
  ClientOptions options;
  TrustAnchors trust;
  std::shared_ptr<HandlePool> pool = std::make_shared<HandlePool>();
};

std::expected<HttpClient, HttpError> HttpClient::create(ClientOptions options) {
  // Initialises libcurl now, so that a failure shows here and not per request.
  if (auto probe = CurlEasy::create(); !probe)
    return std::unexpected(curl_error(probe.error(), {}, ErrorSite{Phase::Build}));
  if (options.user_agent.empty()) options.user_agent = user_agent();
  auto settings = std::make_shared<Settings>(Settings{std::move(options), trust_anchors()});
  return HttpClient(std::move(settings));
}

const ClientOptions& HttpClient::options() const { return settings_->options; }

std::expected<Url, HttpError> parse_request_address(std::string_view address) {
  auto parsed = Url::parse(address);
  if (!parsed)
    return std::unexpected(
        client_error(ErrorSite{Phase::Build}, make_cause(fmt::format("invalid URL: {}", to_string(parsed.error())))));
  return std::move(*parsed);
}

std::expected<Response, HttpError> HttpClient::get(const Url& requested, const RequestOptions& request) const {
  Url url = requested;
  if (!is_http_scheme(url.scheme()))
    return std::unexpected(client_error(ErrorSite{Phase::Build, &url},
                                        make_cause(fmt::format("URL scheme is not allowed: {}", url.scheme()))));

  // The request's time-out replaces the client's, longer or shorter, while head_deadline can only
  // bring the end forward. The deadline is fixed before the loop, so all hops share it: with 10 s
  // in total and 4 s spent on the first hop, the second has 6 s.
  const auto limit = request.timeout ? request.timeout : settings_->options.timeout;
  Deadline deadline = limit ? Deadline(Clock::now() + *limit) : std::nullopt;
  if (request.head_deadline && (!deadline || *request.head_deadline < *deadline)) deadline = request.head_deadline;
  for (int redirects = 0;; ++redirects) {
    // Each connection may use the connect limit, but never beyond the deadline.
    std::optional<std::chrono::milliseconds> connect = settings_->options.connect_timeout;
    if (deadline) {
      // Rounded up, so that 0.3 ms left counts as 1 ms and not as expired. A connect limit of 5 s
      // with 2 s left becomes 2 s.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      connect = connect ? std::min(*connect, left) : left;
      if (left.count() <= 0)
        return std::unexpected(time_limit_error(ErrorSite{Phase::Request, &url}, "waiting for the response head"));
    }
    // A name is looked up by the process's bounded lookups, within the connect
    // limit, and libcurl handed the answer: it starts no lookup of its own.
    std::vector<SocketAddress> addresses;
    // Other kinds of host need no lookup and leave `addresses` empty.
    if (url.host_kind() == HostKind::Domain) {
      const Deadline lookup_deadline = connect ? Deadline(Clock::now() + *connect) : std::nullopt;
      auto found = lookup_host(url.host(), url.port_or_known_default().value_or(0), request.cancel, lookup_deadline);
      if (!found) return std::unexpected(lookup_error(ErrorSite{Phase::Request, &url}, found.error()));
      addresses = std::move(*found);
    }
    auto transfer = Transfer::start(TransferSetup{url, settings_->options.user_agent, request.headers, connect,
                                                  settings_->trust, request.cancel, addresses},
                                    settings_->pool->take());
    if (!transfer) return std::unexpected(transfer.error());
    if (auto head = (*transfer)->wait_head(deadline); !head) return std::unexpected(head.error());

    auto next = redirect_target(**transfer, url);
    // The Response gets `limit`, the plain span, because the deadline ends with the head; a
    // head_deadline therefore has no effect on body reads.
    if (!next) return Response(std::move(*transfer), std::move(url), limit, settings_->pool);
    if (!is_http_scheme(next->scheme()))
      return std::unexpected(client_error(
          ErrorSite{Phase::Redirect, &url},
          make_cause(fmt::format("redirect to a URL with the scheme {} is not allowed", next->scheme()))));
    // Tested only when another redirect is in hand: the tenth arrives with `redirects` at 9 and is
    // followed, the eleventh arrives at 10 and fails.
    if (redirects == kMaxRedirects)
      return std::unexpected(client_error(ErrorSite{Phase::Redirect, &url},
                                          make_cause(fmt::format("too many redirects (more than {})", kMaxRedirects))));
    url = std::move(*next);
  }
}

// Members are initialised in declaration order, so transfer_ must stay declared before status_ and
// headers_, which read from it; the parameter is already moved from by then.
Response::Response(std::unique_ptr<Transfer> transfer, Url url, std::optional<std::chrono::milliseconds> idle_limit,
                   std::shared_ptr<HandlePool> pool)
    : transfer_(std::move(transfer)),
      pool_(std::move(pool)),
      url_(std::move(url)),
      status_(transfer_->status()),
      headers_(transfer_->headers()),
      idle_limit_(idle_limit),
      last_data_(Clock::now()) {}

Response::Response(Response&&) noexcept = default;
Response& Response::operator=(Response&&) noexcept = default;

Response::~Response() {
  // A moved-from Response holds a null transfer_ and has nothing to give back.
  if (!transfer_ || !pool_) return;
  if (auto handles = transfer_->release()) pool_->give(std::move(*handles));
}

std::optional<std::uint64_t> Response::content_length() const { return transfer_->content_length(); }

std::expected<std::size_t, HttpError> Response::read(std::span<std::uint8_t> buf) {
  for (;;) {
    auto got = read_for(buf, std::chrono::milliseconds(1000));
    if (!got) return std::unexpected(got.error());
    // Tests whether a count is present, not whether it is above zero: 0 marks the end of the body
    // and is returned, while none means another wait.
    if (*got) return **got;
  }
}

std::expected<std::optional<std::size_t>, HttpError> Response::read_for(std::span<std::uint8_t> buf,
                                                                        std::chrono::milliseconds wait) {
  Clock::time_point until = Clock::now() + wait;
  // Silence is measured from the last data, not from this call, so time the caller spends between
  // reads counts too. With a limit of 30 s and data last seen 29.6 s ago, a wait of 1000 ms is cut
  // to 400 ms.
  const Deadline idle_end = idle_limit_ ? Deadline(last_data_ + *idle_limit_) : std::nullopt;
  if (idle_end && *idle_end < until) until = *idle_end;
  auto got = transfer_->read(buf, until);
  if (!got) return std::unexpected(got.error());
  if (*got) {
    last_data_ = Clock::now();
    return got;
  }
  // Reached only when the read brought nothing, so data that does arrive is accepted even at the
  // very end of the limit.
  if (idle_end && Clock::now() >= *idle_end)
    return std::unexpected(time_limit_error(ErrorSite{Phase::Body, &url_, true},
                                            fmt::format("no data for {} s", idle_limit_->count() / 1000.0)));
  return got;
}

}  // namespace quillarden::platform::http
