// http_get against real servers on loopback: ordinary HTTP through the
// client, and the ICY dialect through the raw HTTP/1.0 fallback.
#include "stream/http/http_get.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "quillarden/user_agent.hpp"
#include "support/fixture_server.hpp"

namespace quillarden::stream {
namespace {

using namespace std::chrono_literals;
using test::FixtureServer;

std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>(i % 65536 % 251); }

HttpClient make_client(std::chrono::milliseconds timeout = 10s) {
  auto c = HttpClient::create({.connect_timeout = 5s, .timeout = timeout});
  EXPECT_TRUE(c);
  return *c;
}

// A token nobody cancels: the waits end by their time limits alone.
CancelHandle live_token() { return CancelToken::create(); }

// The first `n` body bytes (or fewer at the end).
std::string read_n(ByteReader& body, std::size_t n) {
  std::string out;
  std::vector<std::uint8_t> buf(4096);
  while (out.size() < n) {
    auto got = body.read(std::span(buf).first(std::min(buf.size(), n - out.size())));
    if (!got || *got == 0) break;
    out.append(reinterpret_cast<const char*>(buf.data()), *got);
  }
  return out;
}

class HttpGetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* host : {"127.0.0.1", "::1"}) {
      auto s = FixtureServer::create({.routes = {"servers.routes_http"}, .host = host, .conn_seconds = 20});
      ASSERT_TRUE(s) << s.error();
      (std::string(host) == "::1" ? v6_ : v4_) = new FixtureServer(std::move(*s));
    }
  }
  static void TearDownTestSuite() {
    delete v4_;
    delete v6_;
  }
  static std::string url(std::string_view path) { return v4_->url(path); }
  // The requests the IPv4 server got since `from`.
  static std::vector<std::string> requests_since(std::size_t from) {
    auto all = v4_->requests();
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
  }

  static FixtureServer* v4_;
  static FixtureServer* v6_;
};

FixtureServer* HttpGetTest::v4_ = nullptr;
FixtureServer* HttpGetTest::v6_ = nullptr;

TEST_F(HttpGetTest, OrdinaryHttpGoesThroughTheClientWithTheIcyHeader) {
  const std::size_t before = v4_->requests().size();
  auto r = http_get(make_client(), *Url::parse(url("/http/headers")), live_token());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.get_all("x-multi").size(), 2u);
  EXPECT_EQ(read_n(*r->body, 100), "ok");
  const auto sent = requests_since(before);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].find(" HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(sent[0].find("\r\nicy-metadata: 1\r\n"), std::string::npos) << sent[0];
}

TEST_F(HttpGetTest, IcyAnswerIsReadByTheFallbackWithTheBytesAfterTheHead) {
  const std::size_t before = v4_->requests().size();
  auto r = http_get(make_client(), *Url::parse(url("/icy/ok")), live_token());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->headers.get("icy-metaint"), "16000");
  EXPECT_EQ(r->headers.get("icy-name"), "Caf\xe9 Radio");
  EXPECT_EQ(r->headers.get("content-type"), "audio/mpeg");
  // The body begins with the bytes that followed the empty line.
  const std::string body = read_n(*r->body, 10000);
  ASSERT_EQ(body.size(), 10000u);
  for (std::size_t i = 0; i < body.size(); ++i) ASSERT_EQ(static_cast<std::uint8_t>(body[i]), pattern(i)) << i;

  MetadataCharset charset;
  const IcyHeaders icy = icy_headers(r->headers, charset);
  EXPECT_EQ(icy.station_name, "Caf\xc3\xa9 Radio");
  EXPECT_EQ(icy.metaint, 16000u);

  // The client's request, then the fallback's, byte for byte.
  const auto sent = requests_since(before);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1], "GET /icy/ok HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(v4_->port()) +
                         "\r\nUser-Agent: " + user_agent() +
                         "\r\nAccept: */*\r\nIcy-MetaData: 1\r\nConnection: close\r\n\r\n");
}

TEST_F(HttpGetTest, FallbackRequestNamesAnIpv6HostInBracketsAndDropsTheFragment) {
  auto r = http_get(make_client(), *Url::parse(v6_->url("/icy/ok?x=1#frag")), live_token());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  const auto sent = v6_->requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), "GET /icy/ok?x=1 HTTP/1.0\r\nHost: [::1]:" + std::to_string(v6_->port()) +
                             "\r\nUser-Agent: " + user_agent() +
                             "\r\nAccept: */*\r\nIcy-MetaData: 1\r\nConnection: close\r\n\r\n");
}

TEST_F(HttpGetTest, FallbackLooksUpADomainHost) {
  const std::size_t before = v4_->requests().size();
  const std::string address = "http://localhost:" + std::to_string(v4_->port()) + "/icy/ok";
  auto r = http_get(make_client(), *Url::parse(address), live_token());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  const auto sent = requests_since(before);
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().find("HTTP/1.0\r\nHost: localhost:"), std::string::npos) << sent.back();
}

TEST_F(HttpGetTest, FallbackSendsNoCredentials) {
  const std::size_t before = v4_->requests().size();
  const std::string address = "http://user:secret@127.0.0.1:" + std::to_string(v4_->port()) + "/icy/ok";
  auto r = http_get(make_client(), *Url::parse(address), live_token());
  ASSERT_TRUE(r) << r.error().text;
  const auto sent = requests_since(before);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].find("Authorization: Basic"), std::string::npos) << "the client uses the address's user";
  EXPECT_EQ(sent[1].find("Authorization"), std::string::npos) << sent[1];
  EXPECT_EQ(sent[1].find("secret"), std::string::npos) << sent[1];
}

TEST_F(HttpGetTest, FallbackFollowsItsOwnRedirects) {
  // ICY 302 with a relative Location.
  auto relative = http_get(make_client(), *Url::parse(url("/icy/redirect?to=/icy/ok")), live_token());
  ASSERT_TRUE(relative) << relative.error().text;
  EXPECT_EQ(relative->status, 200);
  EXPECT_EQ(relative->headers.get("icy-metaint"), "16000");

  // An HTTP/1.0 302 seen only by the fallback: same host, target /icy/ok.
  const std::size_t before = v4_->requests().size();
  auto http = http_get(make_client(), *Url::parse(url("/icy/http-redirect?to=/icy/ok")), live_token());
  ASSERT_TRUE(http) << http.error().text;
  EXPECT_EQ(http->status, 200);
  const auto sent = requests_since(before);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].rfind("GET /icy/ok HTTP/1.0\r\n", 0), 0u) << sent[2];

  // Five redirects are followed; the sixth answer that redirects fails.
  auto five = http_get(make_client(), *Url::parse(url("/icy/chain?n=1&bare=6")), live_token());
  ASSERT_TRUE(five) << five.error().text;
  EXPECT_EQ(five->status, 302);
  EXPECT_EQ(five->headers.get("x-answer"), "6");
  auto six = http_get(make_client(), *Url::parse(url("/icy/chain?n=1")), live_token());
  ASSERT_FALSE(six);
  EXPECT_EQ(six.error().kind, HttpErrorKind::Request);
}

TEST_F(HttpGetTest, FallbackNeverGoesToHttps) {
  auto r = http_get(make_client(), *Url::parse(url("/icy/redirect?to=https://127.0.0.1:1/x")), live_token());
  ASSERT_FALSE(r);
  // The client's own error, as if there were no fallback.
  EXPECT_EQ(r.error().kind, HttpErrorKind::Request);
  EXPECT_FALSE(r.error().is_connect());
  EXPECT_NE(r.error().text.find("/icy/redirect"), std::string::npos) << r.error().text;
}

TEST_F(HttpGetTest, IcyErrorStatusesAreAnswers) {
  auto r = http_get(make_client(), *Url::parse(url("/icy/status?code=404")), live_token());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 404);
  EXPECT_EQ(read_n(*r->body, 100), "not here");
}

TEST_F(HttpGetTest, BrokenHeadsGiveTheClientsErrorWithinTheBudgets) {
  for (const char* path :
       {"/icy/endless-status", "/icy/long-head", "/icy/close-mid-head", "/icy/garbage", "/http/endless-head"}) {
    const auto start = std::chrono::steady_clock::now();
    auto r = http_get(make_client(), *Url::parse(url(path)), live_token());
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, HttpErrorKind::Request) << path;
    EXPECT_FALSE(r.error().is_timeout()) << path << ": " << r.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << path;
  }
}

TEST_F(HttpGetTest, ADrippedHeadIsBoundedByTheClientsTimeLimitAndSaysItTimedOut) {
  // The client gives up at the ICY status line; the fallback's head runs out
  // of time, and that is the cause, not the status line the client refused.
  struct Case {
    const char* name;
    std::chrono::milliseconds client_limit;
    Deadline head_deadline;
  };
  for (const Case& c : {Case{"the client's limit", 1500ms, std::nullopt},
                        Case{"the caller's deadline", 20s, Clock::now() + 2500ms}}) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    auto r = http_get(make_client(c.client_limit), *Url::parse(url("/icy/drip?interval=0.3")), live_token(),
                      c.head_deadline);
    ASSERT_FALSE(r);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 6s);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Request) << r.error().text;
    EXPECT_TRUE(r.error().is_timeout()) << r.error().text;
    EXPECT_FALSE(r.error().is_connect()) << r.error().text;
    EXPECT_NE(r.error().text.find("operation timed out (waiting for the response head)"), std::string::npos)
        << r.error().text;
  }
}

TEST_F(HttpGetTest, NoFallbackAfterTimeoutsOrFailedConnections) {
  const std::size_t before = v4_->requests().size();
  auto slow = http_get(make_client(500ms), *Url::parse(url("/http/stall-head")), live_token());
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().is_timeout());
  EXPECT_EQ(requests_since(before).size(), 1u);

  auto refused = http_get(make_client(), *Url::parse("http://127.0.0.1:1/icy/ok"), live_token());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_connect());

  auto bad = http_get(make_client(), *Url::parse("ftp://127.0.0.1/icy/ok"), live_token());
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_builder());
}

TEST_F(HttpGetTest, TheHeadIsDueByTheCallersDeadlineOnEitherWay) {
  // A client that would wait 20 s; the caller's deadline comes first, for the
  // client's head and for the fallback's.
  for (const char* path : {"/http/stall-head", "/icy/drip?interval=5"}) {
    const auto start = std::chrono::steady_clock::now();
    auto r = http_get(make_client(20s), *Url::parse(url(path)), live_token(), Clock::now() + 1s);
    ASSERT_FALSE(r) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << path;
  }
  auto slow = http_get(make_client(20s), *Url::parse(url("/http/stall-head")), live_token(), Clock::now() + 500ms);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().is_timeout()) << slow.error().text;
  EXPECT_FALSE(slow.error().is_connect()) << "the connection stood: " << slow.error().text;
}

TEST_F(HttpGetTest, ClientBodyErrorsReachTheByteReader) {
  auto r = http_get(make_client(700ms), *Url::parse(url("/http/stall-body")), live_token());
  ASSERT_TRUE(r) << r.error().text;
  std::vector<std::uint8_t> buf(4096);
  auto first = r->body->read(buf);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, 1000u);
  auto second = r->body->read(buf);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().kind, IoErrorKind::TimedOut) << second.error().message;
}

// The ICY server behind TLS: the client cannot read it, and the fallback
// refuses https, so the caller sees the client's error.
TEST(HttpGetTls, IcyOverHttpsGivesTheClientsParseError) {
  char dir[] = "/tmp/quillarden-icy-tls-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  const std::string cmd =
      "cd '" + std::string(std::getenv("QUILLARDEN_SOURCE")) + "/tests' && python3 -m servers.tls '" + dir + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  {
    auto server = FixtureServer::create({.routes = {"servers.routes_http"}, .tls_dir = dir, .conn_seconds = 20});
    ASSERT_TRUE(server) << server.error();
    ::setenv("SSL_CERT_FILE", (std::string(dir) + "/ca.pem").c_str(), 1);
    auto r = http_get(make_client(), *Url::parse(server->url("/icy/ok")), live_token());
    ::unsetenv("SSL_CERT_FILE");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Request);
    EXPECT_FALSE(r.error().is_connect()) << r.error().text;
    EXPECT_EQ(server->requests().size(), 1u);
  }
  std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

}  // namespace
}  // namespace quillarden::stream
