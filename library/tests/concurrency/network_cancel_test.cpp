// Every wait of the HTTP client and of the raw ICY fallback ends at the cancel
// of its token, long before its own time limit: connects, response heads and
// body reads, against real loopback peers that never go on.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/client.hpp"
#include "platform/http/tcp_connection.hpp"
#include "stream/http/http_get.hpp"
#include "support/fixture_server.hpp"
#include "support/loopback.hpp"

namespace quillarden::stream {
namespace {

using namespace std::chrono_literals;
using platform::http::TcpConnection;

// Each limit of the waits below is far above the bound of the test.
constexpr auto kLimit = 20s;
constexpr auto kCancelAfter = 500ms;
constexpr auto kPrompt = 5s;

TEST(NetworkCancel, ACancelEndsEveryWaitAtOnce) {
  auto server = test::FixtureServer::create({.routes = {"servers.routes_http"}, .conn_seconds = 60});
  ASSERT_TRUE(server) << server.error();
  test::UnansweredListener full_backlog;
  const std::string unanswered = "http://127.0.0.1:" + std::to_string(full_backlog.port()) + "/";
  auto client = HttpClient::create({.connect_timeout = kLimit, .timeout = kLimit});
  ASSERT_TRUE(client);
  // Reads the `sent` body bytes of `path`, then waits for more that never come.
  const auto read_past_the_stall = [&](const char* path, std::size_t sent, const CancelHandle& token) {
    auto r = http_get(*client, *Url::parse(server->url(path)), token);
    ASSERT_TRUE(r) << r.error().text;
    std::vector<std::uint8_t> buf(4096);
    for (std::size_t got = 0; got < sent;) {
      auto n = r->body->read(buf);
      ASSERT_TRUE(n && *n > 0);
      got += *n;
    }
    EXPECT_FALSE(r->body->read(buf));
  };

  struct Case {
    const char* wait;
    // Runs the wait with `token`; the wait must fail.
    std::function<void(const CancelHandle&)> run;
  };
  const std::vector<Case> cases = {
      {"the client's connect",
       [&](const CancelHandle& token) { EXPECT_FALSE(client->get(*Url::parse(unanswered), {.cancel = token})); }},
      {"the client's response head",
       [&](const CancelHandle& token) { EXPECT_FALSE(client->get(*Url::parse(server->url("/http/stall-head")), {.cancel = token})); }},
      {"the client's body read",
       [&](const CancelHandle& token) { read_past_the_stall("/http/stall-body", 1000, token); }},
      {"the fallback's head read",
       [&](const CancelHandle& token) { EXPECT_FALSE(http_get(*client, *Url::parse(server->url("/icy/drip?interval=5")), token)); }},
      {"the fallback's body read",
       [&](const CancelHandle& token) { read_past_the_stall("/icy/stall-body", 100, token); }},
      {"the fallback's connect",
       [&](const CancelHandle& token) {
         const auto address = platform::http::ipv4_address(0x7F000001, full_backlog.port());
         auto conn = TcpConnection::connect(address, kLimit, token);
         ASSERT_FALSE(conn);
         EXPECT_EQ(conn.error().kind, IoErrorKind::Other) << conn.error().message;
       }},
  };
  for (const Case& c : cases) {
    CancelHandle token = CancelToken::create();
    const auto start = Clock::now();
    std::thread canceller([token] {
      std::this_thread::sleep_for(kCancelAfter);
      token->cancel();
    });
    c.run(token);
    const auto took = Clock::now() - start;
    canceller.join();
    EXPECT_GE(took, kCancelAfter) << c.wait << " ended before the cancel";
    EXPECT_LT(took, kPrompt) << c.wait << " outlived the cancel";
  }
}

TEST(NetworkCancel, ATokenCancelledBeforehandStopsARequestBeforeItWaits) {
  auto server = test::FixtureServer::create({.routes = {"servers.routes_http"}, .conn_seconds = 60});
  ASSERT_TRUE(server) << server.error();
  auto client = HttpClient::create({.connect_timeout = kLimit, .timeout = kLimit});
  ASSERT_TRUE(client);
  CancelHandle token = CancelToken::create();
  token->cancel();
  const auto start = Clock::now();
  auto r = http_get(*client, *Url::parse(server->url("/icy/ok")), token);
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is_timeout());
  EXPECT_FALSE(r.error().is_connect());
  EXPECT_LT(Clock::now() - start, kPrompt);
  EXPECT_TRUE(server->requests().empty()) << "no fallback may follow a cancel";
}

}  // namespace
}  // namespace quillarden::stream
