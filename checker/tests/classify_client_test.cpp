// Classification of the errors the real HTTP client gives, on loopback.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "classify.hpp"
#include "platform/http/client.hpp"
#include "platform/http/http_error.hpp"
#include "stream/http/http_get.hpp"
#include "stream/http/stream_client.hpp"
#include "support/fixture_server.hpp"
#include "support/loopback.hpp"

namespace quillarden::checker {
namespace {

using namespace std::chrono_literals;
using platform::http::HttpClient;

std::string live_url(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/live"; }

CheckError classify_get(const std::string& address, std::chrono::milliseconds connect_timeout = 2s) {
  auto client = HttpClient::create({.connect_timeout = connect_timeout, .timeout = 5s});
  EXPECT_TRUE(client);
  if (!client) return {};
  auto answer = client->get(*Url::parse(address));
  EXPECT_FALSE(answer) << address;
  if (answer) return {};
  return classify_error(StreamError::network(std::move(answer.error())));
}

TEST(ClassifyClientError, RefusedConnection) {
  EXPECT_EQ(classify_get(live_url(test::refused_port())), (CheckError{ErrorCode::Connect, std::nullopt, "Could not connect to 127.0.0.1"}));
}

TEST(ClassifyClientError, ConnectTimeOutIsATimeout) {
  // A listener with a full backlog: further SYNs are dropped and the connect
  // runs into the client's connect limit.
  const test::UnansweredListener listener;
  const CheckError e = classify_get(live_url(listener.port()), 500ms);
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

TEST(ClassifyClientError, AHeadTooLargeForTheClientIsAStreamFailureThatSaysSo) {
  // libcurl refuses a header line over 100 KiB with its out-of-memory code;
  // the client itself ends a whole head over 100 KiB, of however short lines.
  // The raw fallback then runs into its own head budget, so the client's
  // error is what counts.
  auto server = test::FixtureServer::create({.routes = {"servers.routes_http"}, .conn_seconds = 10});
  ASSERT_TRUE(server) << server.error();
  const std::pair<const char*, const char*> cases[] = {
      {"/http/long-header", "response head too large: a header line is longer than 100 KiB"},
      {"/http/long-location", "response head too large: a header line is longer than 100 KiB"},
      {"/http/many-headers?kib=150", "response head too large: the head is longer than 100 KiB"},
      {"/http/endless-head", "response head too large: the head is longer than 100 KiB"},
  };
  for (const auto& [path, words] : cases) {
    SCOPED_TRACE(path);
    auto client = stream::make_stream_client(2s);
    ASSERT_TRUE(client);
    auto answer = stream::http_get(*client, *Url::parse(server->url(path)), CancelToken::create());
    ASSERT_FALSE(answer);
    const CheckError e = classify_error(StreamError::network(std::move(answer.error())));
    EXPECT_EQ(e.code, ErrorCode::StreamFailed);
    EXPECT_TRUE(e.message.starts_with("Network error: error sending request for url (" + server->url(path) + ")"))
        << e.message;
    EXPECT_NE(e.message.find(words), std::string::npos) << e.message;
  }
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
