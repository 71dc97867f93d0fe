#include "stream/http/http_get.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/http_error.hpp"
#include "platform/http/name_lookup.hpp"
#include "platform/http/tcp_connection.hpp"
#include "quillarden/url.hpp"
#include "quillarden/user_agent.hpp"
#include "stream/http/buffered_reader.hpp"
#include "stream/icy/icy_head.hpp"

namespace quillarden::stream {

namespace {

using namespace std::chrono_literals;
using platform::http::TcpConnection;

constexpr auto kConnectTimeout = 10s;
constexpr auto kSocketTimeout = 30s;
// Requests the fallback makes: the first and up to 5 redirects.
constexpr int kMaxAnswers = 6;

// The client's body as the stream's byte reader.
class ClientBody final : public ByteReader {
 public:
  explicit ClientBody(platform::http::Response response) : response_(std::move(response)) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buf) override {
    auto n = response_.read(buf);
    if (n) return *n;
    const HttpError& e = n.error();
    return std::unexpected(IoError{e.is_timeout() ? IoErrorKind::TimedOut : IoErrorKind::Other, e.text});
  }

 private:
  platform::http::Response response_;
};

// The fallback's socket as a byte source. While the head is read, every
// receive also respects the fallback's overall deadline, so that a server
// dripping its head byte by byte cannot hold the caller beyond it.
class SocketSource final : public ByteSource {
 public:
  SocketSource(TcpConnection connection, const Deadline& head_deadline)
      : connection_(std::move(connection)), head_deadline_(head_deadline) {}

  std::expected<std::size_t, IoError> receive(std::span<std::uint8_t> buf) override {
    if (head_deadline_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*head_deadline_ - Clock::now());
      if (left.count() <= 0) return std::unexpected(IoError::timed_out("the answer head took too long"));
      const auto wait = std::min<std::chrono::milliseconds>(left, kSocketTimeout);
      if (auto ok = connection_.set_timeouts(wait, kSocketTimeout); !ok) return std::unexpected(ok.error());
    }
    return connection_.receive(buf);
  }

  // The head is in: from now on only the socket time-outs apply.
  std::expected<void, IoError> end_head() {
    head_deadline_.reset();
    return connection_.set_timeouts(kSocketTimeout, kSocketTimeout);
  }

 private:
  TcpConnection connection_;
  Deadline head_deadline_;
};

// The time left until `deadline`, but at most `limit`.
std::chrono::milliseconds within(const Deadline& deadline, std::chrono::milliseconds limit) {
  if (!deadline) return limit;
  return std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()),
                    std::chrono::milliseconds::zero(), limit);
}

std::expected<std::vector<platform::http::SocketAddress>, std::string> addresses_of(const Url& url,
                                                                                     std::uint16_t port,
                                                                                     const CancelHandle& token,
                                                                                     const Deadline& deadline) {
  if (const auto v4 = url.ipv4()) return std::vector{platform::http::ipv4_address(*v4, port)};
  if (const auto v6 = url.ipv6()) return std::vector{platform::http::ipv6_address(*v6, port)};
  if (url.host_kind() != HostKind::Domain) return std::unexpected(std::string("no usable host"));
  auto found = platform::http::lookup_host(url.host(), port, token, Clock::now() + within(deadline, kConnectTimeout));
  if (!found) return std::unexpected(found.error().text);
  return std::move(*found);
}

// The first address that accepts a connection within the connect limit.
std::expected<TcpConnection, std::string> connect_any(const std::vector<platform::http::SocketAddress>& addresses,
                                                      const CancelHandle& token, const Deadline& deadline) {
  std::string last = "no address";
  for (const auto& a : addresses) {
    auto conn = TcpConnection::connect(a, within(deadline, kConnectTimeout), token);
    if (conn) return std::move(*conn);
    last = conn.error().message;
    if (token && token->is_cancelled()) break;
  }
  return std::unexpected(last);
}

// The raw HTTP/1.0 request and its own redirects, every wait bounded by
// `head_deadline` and ended by the cancel of `token`. The reason of a failure
// is only for debugging: http_get returns the client's error instead.
std::expected<HttpResponse, std::string> raw_fallback(const Url& url, const Deadline& head_deadline,
                                                      const CancelHandle& token) {
  Url current = url;
  const std::string agent = user_agent();
  for (int answers = 0;;) {
    const auto request = fallback_request(current, agent);
    if (!request) return std::unexpected(std::string("not an http address with a host"));
    const std::uint16_t port = current.port().value_or(80);
    auto addresses = addresses_of(current, port, token, head_deadline);
    if (!addresses) return std::unexpected(addresses.error());
    auto connection = connect_any(*addresses, token, head_deadline);
    if (!connection) return std::unexpected(connection.error());
    if (auto ok = connection->set_timeouts(kSocketTimeout, kSocketTimeout); !ok)
      return std::unexpected(ok.error().message);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(request->data()), request->size());
    if (auto sent = connection->send_all(bytes); !sent) return std::unexpected(sent.error().message);

    auto source = std::make_unique<SocketSource>(std::move(*connection), head_deadline);
    SocketSource* socket = source.get();
    auto reader = std::make_unique<BufferedReader>(std::move(source));
    auto head = read_response_head(*reader);
    if (!head) return std::unexpected(head.error());
    ++answers;
    if (auto next = fallback_redirect(*head, current)) {
      if (answers == kMaxAnswers) return std::unexpected(std::string("too many redirects"));
      current = std::move(*next);
      continue;  // this answer's connection closes with its reader
    }
    if (auto ok = socket->end_head(); !ok) return std::unexpected(ok.error().message);
    return HttpResponse{std::move(head->headers), std::move(reader), head->status};
  }
}

// Only an answer the client could not read calls for the raw request: not a
// time-out, not a failed connection, not a bad address or a redirect problem.
bool wants_fallback(const HttpError& e) {
  return e.kind == HttpErrorKind::Request && !e.is_timeout() && !e.is_connect();
}

}  // namespace

std::expected<HttpResponse, HttpError> http_get(const HttpClient& client, const Url& url, const CancelHandle& token,
                                                Deadline head_deadline) {
  platform::http::RequestOptions request;
  request.headers.emplace_back("icy-metadata", "1");
  request.head_deadline = head_deadline;
  request.cancel = token;
  auto answer = client.get(url, request);
  if (answer) {
    HeaderMap headers = answer->headers();
    const std::uint16_t status = answer->status();
    return HttpResponse{std::move(headers), std::make_unique<ClientBody>(std::move(*answer)), status};
  }
  if ((token && token->is_cancelled()) || !wants_fallback(answer.error()))
    return std::unexpected(std::move(answer.error()));
  // The repeated request's heads get the client's own limit afresh, but never
  // beyond the caller's deadline.
  const auto limit = client.options().timeout;
  Deadline fallback_deadline = limit ? Deadline(Clock::now() + *limit) : std::nullopt;
  if (head_deadline && (!fallback_deadline || *head_deadline < *fallback_deadline))
    fallback_deadline = head_deadline;
  auto raw = raw_fallback(url, fallback_deadline, token);
  if (raw) return std::move(*raw);
  // Every wait of the fallback ends at its deadline, so a failure at or past
  // it ran out of time: that, not the client's unreadable answer, is the cause.
  // The client's request had a connection, so the fallback's is taken to stand.
  if (!(token && token->is_cancelled()) && fallback_deadline && Clock::now() >= *fallback_deadline) {
    return std::unexpected(platform::http::time_limit_error(
        platform::http::ErrorSite{platform::http::Phase::Request, &url, true}, "waiting for the response head"));
  }
  return std::unexpected(std::move(answer.error()));
}

}  // namespace quillarden::stream
