// read_body_limited against real bodies: the cap, the budget, the cancel.
#include "stream/http/body_limit.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fixture_server.hpp"

namespace quillarden::stream {
namespace {

using namespace std::chrono_literals;
using platform::http::HttpClient;
using test::FixtureServer;

class BodyLimitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto s = FixtureServer::create({.routes = {"servers.routes_http"}, .conn_seconds = 20});
    ASSERT_TRUE(s) << s.error();
    server_ = new FixtureServer(std::move(*s));
  }
  static void TearDownTestSuite() { delete server_; }

  static platform::http::Response get(std::string_view path) {
    auto client = HttpClient::create({.timeout = 10s});
    EXPECT_TRUE(client);
    auto r = client->get(*Url::parse(server_->url(path)));
    EXPECT_TRUE(r) << (r ? "" : r.error().text);
    return std::move(*r);
  }
  static bool too_large(const std::expected<std::vector<std::uint8_t>, BodyFailure>& got) {
    return !got && std::holds_alternative<BodyTooLarge>(got.error());
  }
  static const StreamError* stream_error(const std::expected<std::vector<std::uint8_t>, BodyFailure>& got) {
    return got ? nullptr : std::get_if<StreamError>(&got.error());
  }

  static FixtureServer* server_;
};

FixtureServer* BodyLimitTest::server_ = nullptr;

TEST_F(BodyLimitTest, ABodyOfExactlyTheLimitIsReturnedOneByteMoreIsTooLarge) {
  auto token = CancelToken::create();
  for (const char* announce : {"1", "0"}) {
    SCOPED_TRACE(announce);
    auto exact = get(std::string("/http/big?size=100000&len=") + announce);
    auto got = read_body_limited(exact, 100000, *token, 10s);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), 100000u);
    EXPECT_EQ((*got)[70000], 70000 % 65536 % 251);

    auto over = get(std::string("/http/big?size=100001&len=") + announce);
    EXPECT_TRUE(too_large(read_body_limited(over, 100000, *token, 10s)));
  }
}

TEST_F(BodyLimitTest, AnAnnouncedLengthOverTheLimitIsRefusedWithoutReading) {
  auto token = CancelToken::create();
  auto huge = get("/http/big?size=500000000&len=1");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(too_large(read_body_limited(huge, 4 << 20, *token, 10s)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
}

TEST_F(BodyLimitTest, ASlowBodyRunsOutOfItsBudget) {
  auto token = CancelToken::create();
  auto slow = get("/http/live?rate=2000&seconds=10");
  const auto start = std::chrono::steady_clock::now();
  auto got = read_body_limited(slow, 1 << 20, *token, 1250ms);
  const auto took = std::chrono::steady_clock::now() - start;
  const StreamError* e = stream_error(got);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->kind(), StreamErrorKind::Timeout);
  EXPECT_EQ(e->text(), "still downloading after 1.25 s");
  EXPECT_GT(took, 1200ms);
  EXPECT_LT(took, 2s);

  auto stalled = get("/http/stall-body");
  auto got30 = read_body_limited(stalled, 1 << 20, *token, 1s);
  ASSERT_NE(stream_error(got30), nullptr);
  EXPECT_EQ(stream_error(got30)->text(), "still downloading after 1 s");
}

TEST_F(BodyLimitTest, ACancelEndsTheReadSoon) {
  auto token = CancelToken::create();
  auto stalled = get("/http/stall-body");
  const auto start = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    token->cancel();
  });
  auto got = read_body_limited(stalled, 1 << 20, *token, 10s);
  canceller.join();
  ASSERT_NE(stream_error(got), nullptr);
  EXPECT_EQ(stream_error(got)->kind(), StreamErrorKind::Cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(BodyLimitTest, AReadFailureCarriesTheClientsError) {
  auto token = CancelToken::create();
  auto client = HttpClient::create({.timeout = 500ms});
  ASSERT_TRUE(client);
  auto r = client->get(*Url::parse(server_->url("/http/stall-body")));
  ASSERT_TRUE(r);
  auto got = read_body_limited(*r, 1 << 20, *token, 10s);
  ASSERT_NE(stream_error(got), nullptr);
  EXPECT_EQ(stream_error(got)->kind(), StreamErrorKind::Network);
  EXPECT_TRUE(stream_error(got)->http()->is_timeout());
}

}  // namespace
}  // namespace quillarden::stream
