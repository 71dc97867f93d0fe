// Classification of the errors the real HTTP client gives, on loopback.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "classify.hpp"
#include "platform/http/client.hpp"
#include "platform/http/http_error.hpp"
#include "support/fixture_server.hpp"

namespace quillarden::checker {
namespace {

using namespace std::chrono_literals;
using platform::http::HttpClient;

// A loopback socket bound to a free port; listening only when asked.
struct LoopbackPort {
  int fd = -1;
  std::uint16_t port = 0;

  explicit LoopbackPort(bool listening) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (listening) {
      EXPECT_EQ(::listen(fd, 0), 0);
    }
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    port = ntohs(addr.sin_port);
  }
  ~LoopbackPort() { ::close(fd); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/live"; }
};

CheckError classify_get(const std::string& address, std::chrono::milliseconds connect_timeout = 2s) {
  auto client = HttpClient::create({.connect_timeout = connect_timeout, .timeout = 5s});
  EXPECT_TRUE(client);
  if (!client) return {};
  auto answer = client->get(address);
  EXPECT_FALSE(answer) << address;
  if (answer) return {};
  return classify_error(StreamError::network(std::move(answer.error())));
}

TEST(ClassifyClientError, RefusedConnection) {
  const LoopbackPort closed(false);  // bound but not listening: the kernel refuses
  EXPECT_EQ(classify_get(closed.url()), (CheckError{ErrorCode::Connect, std::nullopt, "Could not connect to 127.0.0.1"}));
}

TEST(ClassifyClientError, ConnectTimeOutIsATimeout) {
  // A listener with a full backlog: further SYNs are dropped and the connect
  // runs into the client's connect limit.
  const LoopbackPort listener(true);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(listener.port);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    fillers.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ::connect(fillers.back(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ::usleep(100'000);
  const CheckError e = classify_get(listener.url(), 500ms);
  for (int f : fillers) ::close(f);
  EXPECT_EQ(e, (CheckError{ErrorCode::Timeout, std::nullopt, "Could not connect to 127.0.0.1"}));
}

TEST(ClassifyClientError, UntrustedCertificateIsATlsFailure) {
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");
  char dir[] = "/tmp/quillarden-classify-tls-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  auto ca = test::make_test_certs(dir);
  ASSERT_TRUE(ca) << ca.error();
  auto server = test::FixtureServer::create({.routes = {"servers.routes_http"}, .tls_dir = dir, .conn_seconds = 10});
  ASSERT_TRUE(server) << server.error();
  const CheckError e = classify_get(server->url("/"));
  EXPECT_EQ(e, (CheckError{ErrorCode::Tls, std::nullopt, "Could not connect to 127.0.0.1 (secure connection failed)"}));
  std::filesystem::remove_all(dir);
}

// A failed lookup is not provoked for real: that would query the machine's
// name server, which is not on loopback. The client's own mapping of curl's
// resolve failure is what such a lookup yields.
TEST(ClassifyClientError, FailedLookupOfAnInvalidHost) {
  auto url = Url::parse("http://nowhere.invalid:8000/live");
  ASSERT_TRUE(url);
  HttpError e = platform::http::curl_error(CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: nowhere.invalid",
                                           {platform::http::Phase::Request, &*url, false});
  EXPECT_EQ(classify_error(StreamError::network(std::move(e))),
            (CheckError{ErrorCode::Dns, std::nullopt, "Could not connect to nowhere.invalid (host name not found)"}));
}

}  // namespace
}  // namespace quillarden::checker
