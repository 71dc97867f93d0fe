// The HTTP client against real servers on loopback: the fixture server for
// plain HTTP, ICY answers and misbehaviour, its TLS mode with a test CA.
#include "platform/http/client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/http/http_error.hpp"
#include "platform/http/status.hpp"
#include "quillarden/error.hpp"
#include "support/fixture_server.hpp"
#include "support/loopback.hpp"

namespace quillarden::platform::http {
namespace {

using namespace std::chrono_literals;
using test::FixtureServer;

// Byte i of the fixture's pattern bodies.
std::uint8_t pattern(std::size_t i) { return static_cast<std::uint8_t>(i % 65536 % 251); }

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = FixtureServer::create({.routes = {"servers.routes_http"}, .conn_seconds = 20});
    ASSERT_TRUE(s) << s.error();
    server_ = new FixtureServer(std::move(*s));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static std::string url(std::string_view path) { return server_->url(path); }

  static HttpClient client(std::optional<std::chrono::milliseconds> timeout = 5s,
                           std::optional<std::chrono::milliseconds> connect = std::nullopt) {
    auto c = HttpClient::create({.user_agent = "ClientTest/1", .connect_timeout = connect, .timeout = timeout});
    EXPECT_TRUE(c);
    return *c;
  }

  static std::string read_all(Response& r) {
    std::string out;
    std::vector<std::uint8_t> buf(65536);
    for (;;) {
      auto n = r.read(buf);
      EXPECT_TRUE(n) << (n ? "" : n.error().text);
      if (!n || *n == 0) return out;
      out.append(reinterpret_cast<const char*>(buf.data()), *n);
    }
  }

  static FixtureServer* server_;
};

FixtureServer* HttpClientTest::server_ = nullptr;

TEST_F(HttpClientTest, AnswerCarriesStatusHeadersInOrderAndTheBody) {
  auto r = client().get(*Url::parse(url("/http/headers")), {.headers = {{"icy-metadata", "1"}}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->headers().get("X-MULTI"), "first");
  EXPECT_EQ(r->headers().get_all("x-multi"), (std::vector<std::string_view>{"first", "second"}));
  EXPECT_EQ(r->headers().get("x-empty"), "");
  EXPECT_EQ(r->headers().get("x-latin"), "caf\xe9");
  EXPECT_FALSE(r->headers().contains("bad name"));
  EXPECT_EQ(r->content_length(), 2u);
  EXPECT_EQ(r->url().href(), url("/http/headers"));
  EXPECT_EQ(read_all(*r), "ok");

  // The request carried the agent and the added header.
  const auto sent = server_->requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_NE(sent.back().find("\r\nUser-Agent: ClientTest/1\r\n"), std::string::npos) << sent.back();
  EXPECT_NE(sent.back().find("\r\nicy-metadata: 1\r\n"), std::string::npos) << sent.back();
}

TEST_F(HttpClientTest, AnyStatusIsAnAnswer) {
  auto r = client().get(*Url::parse(url("/http/not-found")));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status(), 404);
  EXPECT_EQ(status_text(r->status()), "404 Not Found");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST_F(HttpClientTest, RedirectsAreFollowedAndTheFinalAddressKept) {
  auto r = client().get(*Url::parse(url("/http/chain?n=3")));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->url().href(), url("/http/chain?n=0"));
  EXPECT_EQ(read_all(*r), "end");

  auto ten = client().get(*Url::parse(url("/http/chain?n=10")));
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->url().href(), url("/http/chain?n=0"));
}

TEST_F(HttpClientTest, RedirectsBeyondTheLimitOrToOtherSchemesFail) {
  auto many = client().get(*Url::parse(url("/http/chain?n=11")));
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().kind, HttpErrorKind::Redirect);
  EXPECT_FALSE(many.error().is_connect());
  EXPECT_FALSE(many.error().is_timeout());

  for (std::string to : {"ftp://127.0.0.1/x", "file:///etc/passwd", "mms://127.0.0.1/x"}) {
    auto other = client().get(*Url::parse(url("/http/redirect?to=" + to)));
    ASSERT_FALSE(other) << to;
    EXPECT_EQ(other.error().kind, HttpErrorKind::Redirect) << to;
  }

  // A Location that is not an address leaves the 3xx answer as it is.
  auto bare = client().get(*Url::parse(url("/http/redirect?to=http://%5B::1")));
  ASSERT_TRUE(bare) << bare.error().text;
  EXPECT_EQ(bare->status(), 302);
}

TEST_F(HttpClientTest, UnusableAddressesAreBuilderErrors) {
  auto bad = parse_request_address("not an address");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is_builder());
  EXPECT_FALSE(bad.error().url);
  EXPECT_EQ(StreamError::network(bad.error()).message(), "Invalid URL");

  auto ftp = client().get(*Url::parse("ftp://127.0.0.1/x"));
  ASSERT_FALSE(ftp);
  EXPECT_TRUE(ftp.error().is_builder());
  EXPECT_EQ(StreamError::network(ftp.error()).message(), "Invalid URL: ftp://127.0.0.1/x");

  auto header = client().get(*Url::parse(url("/http/headers")), {.headers = {{"x-evil", "a\r\nHost: b"}}});
  ASSERT_FALSE(header);
  EXPECT_TRUE(header.error().is_builder());
}

TEST_F(HttpClientTest, IcyStatusLineAndCutHeadAreRequestErrorsThatAllowTheFallback) {
  for (const char* path : {"/icy/ok", "/http/cut-head", "/icy/garbage"}) {
    auto r = client().get(*Url::parse(url(path)));
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind, HttpErrorKind::Request) << path << ": " << r.error().text;
    EXPECT_FALSE(r.error().is_connect()) << path << ": " << r.error().text;
    EXPECT_FALSE(r.error().is_timeout()) << path << ": " << r.error().text;
  }
}

TEST_F(HttpClientTest, AHeadOfManyShortLinesIsBoundByTheClientItself) {
  // libcurl's own bound of a whole head differs between builds (Debian's is
  // 300 KiB); the client's is 100 KiB, the length of one line libcurl keeps.
  struct Case {
    const char* path;
    bool accepted;
  };
  for (const Case c : {Case{"/http/many-headers?kib=95", true}, Case{"/http/many-headers?kib=105", false},
                       Case{"/http/many-headers?kib=290", false}, Case{"/http/endless-head", false}}) {
    SCOPED_TRACE(c.path);
    const auto start = Clock::now();
    auto r = client().get(*Url::parse(url(c.path)));
    if (c.accepted) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->status(), 200);
      EXPECT_EQ(r->headers().get("x-filler-00000"), std::string(42, 'x'));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, HttpErrorKind::Request) << r.error().text;
    EXPECT_FALSE(r.error().is_connect()) << r.error().text;
    EXPECT_FALSE(r.error().is_timeout()) << r.error().text;
    ASSERT_EQ(r.error().causes.size(), 1u) << r.error().text;
    EXPECT_EQ(r.error().causes[0].text, "response head too large: the head is longer than 100 KiB");
    EXPECT_LT(Clock::now() - start, 3s);
  }
  // One line longer than libcurl keeps reads alike.
  auto line = client().get(*Url::parse(url("/http/long-header")));
  ASSERT_FALSE(line);
  ASSERT_EQ(line.error().causes.size(), 1u) << line.error().text;
  EXPECT_EQ(line.error().causes[0].text, "response head too large: a header line is longer than 100 KiB");
}

TEST_F(HttpClientTest, RefusedConnectionIsAConnectFailureNotATimeout) {
  const std::string address = "http://127.0.0.1:" + std::to_string(test::refused_port()) + "/";

  auto r = client().get(*Url::parse(address));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpErrorKind::Request);
  EXPECT_TRUE(r.error().is_connect()) << r.error().text;
  EXPECT_FALSE(r.error().is_timeout()) << r.error().text;
  EXPECT_EQ(r.error().host, "127.0.0.1");
  EXPECT_EQ(StreamError::network(r.error()).message(), "Could not connect to 127.0.0.1");
}

TEST_F(HttpClientTest, ConnectThatTimesOutIsBothConnectFailureAndTimeout) {
  const test::UnansweredListener listener;
  const std::string address = "http://127.0.0.1:" + std::to_string(listener.port()) + "/";

  const auto start = std::chrono::steady_clock::now();
  auto r = client(5s, 500ms).get(*Url::parse(address));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_connect()) << r.error().text;
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text;
  EXPECT_LT(took, 3s);
  EXPECT_EQ(StreamError::network(r.error()).message(), "Could not connect to 127.0.0.1");
}

TEST_F(HttpClientTest, SilentServerTimesOutTheHeadButNotTheConnection) {
  const auto start = std::chrono::steady_clock::now();
  auto r = client(700ms).get(*Url::parse(url("/http/stall-head")));
  ASSERT_FALSE(r);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(r.error().is_timeout()) << r.error().text;
  EXPECT_FALSE(r.error().is_connect()) << r.error().text;
  EXPECT_EQ(StreamError::network(r.error()).message(), "Connection timed out");

  // A per-request time-out overrides the client's.
  const auto again = std::chrono::steady_clock::now();
  auto short_one = client(30s).get(*Url::parse(url("/http/stall-head")), {.timeout = 300ms});
  ASSERT_FALSE(short_one);
  EXPECT_TRUE(short_one.error().is_timeout());
  EXPECT_LT(std::chrono::steady_clock::now() - again, 3s);
}

TEST_F(HttpClientTest, LiveBodyOutlivesTheTotalTimeoutButSilenceEndsIt) {
  // 2 s of paced body with a 700 ms limit: the limit bounds silence, not the body.
  auto live = client(700ms).get(*Url::parse(url("/http/live?rate=20000&seconds=2")));
  ASSERT_TRUE(live) << live.error().text;
  EXPECT_EQ(read_all(*live).size(), 40000u);

  auto stalled = client(700ms).get(*Url::parse(url("/http/stall-body")));
  ASSERT_TRUE(stalled) << stalled.error().text;
  std::vector<std::uint8_t> buf(4096);
  std::size_t got = 0;
  for (;;) {
    auto n = stalled->read(buf);
    if (!n) {
      EXPECT_EQ(n.error().kind, HttpErrorKind::Body);
      EXPECT_TRUE(n.error().is_timeout()) << n.error().text;
      EXPECT_FALSE(n.error().is_connect()) << n.error().text;
      break;
    }
    ASSERT_GT(*n, 0u) << "the stalled body must not end cleanly";
    got += *n;
  }
  EXPECT_EQ(got, 1000u);
}

TEST_F(HttpClientTest, ReadForGivesNothingWhileTheServerIsSilent) {
  auto r = client(5s).get(*Url::parse(url("/http/stall-body")));
  ASSERT_TRUE(r) << r.error().text;
  std::vector<std::uint8_t> buf(4096);
  auto first = r->read_for(buf, 1s);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, 1000u);
  const auto start = std::chrono::steady_clock::now();
  auto none = r->read_for(buf, 200ms);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(HttpClientTest, BigBodiesArriveWholeAndInOrderWhateverTheReadSizes) {
  constexpr std::size_t kSize = 8 << 20;
  for (const char* announce : {"1", "0"}) {
    auto r = client().get(*Url::parse(url("/http/big?size=" + std::to_string(kSize) + "&len=" + announce)));
    ASSERT_TRUE(r) << r.error().text;
    if (std::string(announce) == "1")
      EXPECT_EQ(r->content_length(), kSize);
    else
      EXPECT_EQ(r->content_length(), std::nullopt);
    std::size_t pos = 0;
    std::vector<std::uint8_t> buf(1 << 20);
    for (std::size_t round = 0;; ++round) {
      // Vary the read sizes from 1 byte to 1 MiB; pause now and then so the
      // transfer fills its spill buffer and pauses.
      const std::size_t want = std::size_t{1} << (round % 21);
      if (round % 50 == 0) ::usleep(2000);
      auto n = r->read(std::span(buf).first(want));
      ASSERT_TRUE(n) << n.error().text;
      if (*n == 0) break;
      for (std::size_t i = 0; i < *n; ++i) ASSERT_EQ(buf[i], pattern(pos + i)) << "at " << pos + i;
      pos += *n;
    }
    EXPECT_EQ(pos, kSize);
  }
}

TEST_F(HttpClientTest, AFinishedAnswerLeavesItsConnectionForTheNextRequest) {
  const HttpClient c = client();
  std::vector<std::string> ports;
  for (int i = 0; i < 3; ++i) {
    auto r = c.get(*Url::parse(url("/http/keepalive")));
    ASSERT_TRUE(r) << r.error().text;
    ports.push_back(read_all(*r));
  }
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);

  // An answer dropped before its end closes its connection.
  {
    auto unread = c.get(*Url::parse(url("/http/big?size=1000000")));
    ASSERT_TRUE(unread);
  }
  auto after = c.get(*Url::parse(url("/http/keepalive")));
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_NE(read_all(*after), ports[0]);
}

TEST(HttpErrorMapping, NameResolutionFailureCarriesTheWordsTheCheckerLooksFor) {
  auto url = Url::parse("http://station.example:8000/live");
  ASSERT_TRUE(url);
  const HttpError e = curl_error(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: station.example",
                                 ErrorSite{Phase::Request, &*url, false});
  EXPECT_TRUE(e.is_connect());
  EXPECT_FALSE(e.is_timeout());
  EXPECT_EQ(e.host, "station.example");
  std::string chain = e.text;
  for (const auto& c : e.causes) chain += " | " + c.text;
  EXPECT_NE(chain.find("dns error"), std::string::npos) << chain;
  EXPECT_NE(chain.find("failed to lookup address"), std::string::npos) << chain;
  EXPECT_EQ(StreamError::network(e).message(), "Could not connect to station.example");

  const HttpError tls = curl_error(CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed",
                                   ErrorSite{Phase::Request, &*url, false});
  EXPECT_TRUE(tls.is_connect());
  EXPECT_NE(tls.causes.at(0).text.find("tls"), std::string::npos);

  const HttpError late = curl_error(CURLE_OPERATION_TIMEDOUT, "", ErrorSite{Phase::Body, &*url, true});
  EXPECT_TRUE(late.is_timeout());
  EXPECT_FALSE(late.is_connect());
  EXPECT_EQ(late.kind, HttpErrorKind::Body);

  // A process out of descriptors is no server that refused: no "Could not
  // connect", no retry, and the system's words in the message.
  for (const int err : {EMFILE, ENFILE}) {
    const HttpError out = curl_error(CURLE_COULDNT_CONNECT, "Failed to connect to station.example port 8000",
                                     ErrorSite{Phase::Request, &*url, false}, err);
    EXPECT_FALSE(out.is_connect());
    EXPECT_FALSE(out.is_timeout());
    const std::string message = StreamError::network(out).message();
    EXPECT_NE(message.find(std::strerror(err)), std::string::npos) << message;
    EXPECT_NE(message.find("out of file descriptors"), std::string::npos) << message;
  }
  EXPECT_TRUE(curl_error(CURLE_COULDNT_CONNECT, "", ErrorSite{Phase::Request, &*url, false}, ECONNREFUSED)
                  .is_connect());
}

// HTTPS through the fixture server's TLS mode and a throwaway CA.
class HttpsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char dir[] = "/tmp/quillarden-https-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    cert_dir_ = new std::string(dir);
    const std::string cmd = "cd '" + std::string(std::getenv("QUILLARDEN_SOURCE")) +
                            "/tests' && python3 -m servers.tls '" + *cert_dir_ + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto s = FixtureServer::create({.routes = {"servers.routes_http"}, .tls_dir = *cert_dir_, .conn_seconds = 20});
    ASSERT_TRUE(s) << s.error();
    server_ = new FixtureServer(std::move(*s));
  }
  static void TearDownTestSuite() {
    delete server_;
    std::system(("rm -rf '" + *cert_dir_ + "'").c_str());
    delete cert_dir_;
  }
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  static std::string* cert_dir_;
  static FixtureServer* server_;
};

std::string* HttpsTest::cert_dir_ = nullptr;
FixtureServer* HttpsTest::server_ = nullptr;

TEST_F(HttpsTest, TrustedThroughSslCertFile) {
  ::setenv("SSL_CERT_FILE", (*cert_dir_ + "/ca.pem").c_str(), 1);
  auto client = HttpClient::create({.timeout = 5s});
  ASSERT_TRUE(client);
  auto r = client->get(*Url::parse(server_->url("/http/chain?n=2")));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->url().scheme(), "https");
}

// The name is looked up by the client and libcurl given the addresses: Host,
// SNI and the certificate check still go by the name.
TEST_F(HttpsTest, AHostNameIsVerifiedByTheName) {
  ::setenv("SSL_CERT_FILE", (*cert_dir_ + "/ca.pem").c_str(), 1);
  auto client = HttpClient::create({.timeout = 5s});
  ASSERT_TRUE(client);
  auto address = Url::parse(server_->url("/http/chain?n=1"));
  ASSERT_TRUE(address);
  auto by_name = Url::parse("https://localhost:" + std::to_string(address->port().value_or(443)) + "/http/chain?n=1");
  ASSERT_TRUE(by_name);
  auto r = client->get(*by_name);
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->url().host(), "localhost");
}

TEST_F(HttpsTest, UntrustedCertificateFailsTheHandshake) {
  auto client = HttpClient::create({.timeout = 5s});
  ASSERT_TRUE(client);
  auto r = client->get(*Url::parse(server_->url("/http/headers")));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is_connect()) << r.error().text;
  EXPECT_FALSE(r.error().is_timeout()) << r.error().text;
  std::string chain = r.error().text;
  for (const auto& c : r.error().causes) chain += " | " + c.text;
  for (char& c : chain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(chain.find("certificate"), std::string::npos) << chain;
}

}  // namespace
}  // namespace quillarden::platform::http
