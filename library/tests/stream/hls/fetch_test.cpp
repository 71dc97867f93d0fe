// One download of the live loop against a loopback server: the status before
// the size, the caps, the verdict on retrying, the final address.
#include "stream/hls/fetch.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/hls_server.hpp"
#include "support/loopback.hpp"

using namespace quillarden;
using namespace quillarden::stream::hls;
using namespace std::chrono_literals;

namespace {

class HlsFetch : public test::HlsServerTest {
 protected:
  // Both timeouts lie well above the time limits the tests below set, so a request that merely
  // timed out cannot pass for one that was refused early or cancelled.
  platform::http::HttpClient client_ =
      *platform::http::HttpClient::create({.user_agent = {}, .connect_timeout = 5000ms, .timeout = 30000ms});
};

}  // namespace

TEST_F(HlsFetch, AStatusOutside2xxIsJudgedWithItsVerdict) {
  struct Case {
    int status;
    const char* message;
    bool retryable;
  };
  // Among the 4xx rows only 408 and 429 may be retried. The 599 row shows that a 5xx status is
  // retryable even without a known reason phrase, and a 302 that remains the final answer is a
  // lasting failure.
  const Case cases[] = {{404, "HTTP 404 Not Found", false},
                        {403, "HTTP 403 Forbidden", false},
                        {408, "HTTP 408 Request Timeout", true},
                        {429, "HTTP 429 Too Many Requests", true},
                        {503, "HTTP 503 Service Unavailable", true},
                        {599, "HTTP 599 <unknown status code>", true},
                        {302, "HTTP 302 Found", false}};
  for (const Case& c : cases) {
    auto got = hls_fetch(client_, *Url::parse(url("/fetch/status/" + std::to_string(c.status))), kPlaylistCap, token_);
    ASSERT_FALSE(got) << c.status;
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_EQ(got.error().retryable, c.retryable) << c.status;
  }
}

TEST_F(HlsFetch, TheCapHoldsOnTheAnnouncedLengthAndWhileReading) {
  // The cap is inclusive whether or not the server announces a length: 1000 bytes pass, 1001 do
  // not. Going over is not retryable.
  for (const char* kind : {"bytes", "unannounced"}) {
    auto exact = hls_fetch(client_, *Url::parse(url(std::string("/fetch/") + kind + "/1000")), 1000, token_);
    ASSERT_TRUE(exact) << kind << ": " << exact.error().message;
    EXPECT_EQ(exact->body.size(), 1000U);
    auto over = hls_fetch(client_, *Url::parse(url(std::string("/fetch/") + kind + "/1001")), 1000, token_);
    ASSERT_FALSE(over) << kind;
    EXPECT_FALSE(over.error().retryable);
  }
  // Refused on its head alone: the body never comes, and the cap is named in MB.
  const auto start = Clock::now();
  // 33554433 is 32 * 1024 * 1024 + 1, a single byte over the limit.
  auto announced = hls_fetch(client_, *Url::parse(url("/fetch/announced/33554433")), kSegmentCap, token_);
  ASSERT_FALSE(announced);
  EXPECT_EQ(announced.error().message, "larger than 32 MB");
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(HlsFetch, TheFinalAddressAfterRedirectsIsTheBase) {
  auto got = hls_fetch(client_, *Url::parse(url("/fetch/redirect")), kPlaylistCap, token_);
  ASSERT_TRUE(got) << got.error().message;
  // Relative addresses in a playlist resolve against this value, so keeping the requested address
  // would send them to the wrong folder after a redirect.
  EXPECT_EQ(got->final_url.href(), url("/fetch/bytes/10"));
}

TEST_F(HlsFetch, OnlyHttpAndHttpsAreFetchedAndNetworkFailuresMayPass) {
  for (const char* address : {"file:///etc/passwd", "ftp://127.0.0.1/seg.ts", "data:,x"}) {
    auto refused = hls_fetch(client_, *Url::parse(address), kPlaylistCap, token_);
    ASSERT_FALSE(refused) << address;
    EXPECT_EQ(refused.error().message, std::string("Invalid URL: ") + address);
  }
  // Unlike a refused scheme, a refused connection may succeed later, so it is retryable. The
  // message names the host without its port.
  auto unreachable =
      hls_fetch(client_, *Url::parse("http://127.0.0.1:" + std::to_string(test::refused_port()) + "/seg.ts"), kPlaylistCap, token_);
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().retryable);
  EXPECT_EQ(unreachable.error().message, "Could not connect to 127.0.0.1");
}

TEST_F(HlsFetch, ACancelEndsTheRequestAndTheBodyRead) {
  // The head came, the body never does.
  std::thread canceller([token = token_] {
    // The delay gives the head time to arrive, so the cancel lands while the body read is waiting.
    std::this_thread::sleep_for(300ms);
    token->cancel();
  });
  const auto start = Clock::now();
  auto reading = hls_fetch(client_, *Url::parse(url("/fetch/announced/100")), kPlaylistCap, token_);
  // Joined before the assertions, since a failing ASSERT returns at once and destroying a joinable
  // thread terminates the program.
  canceller.join();
  ASSERT_FALSE(reading);
  EXPECT_EQ(reading.error().message, "Cancelled");
  EXPECT_LT(Clock::now() - start, 1500ms);
  // Already cancelled: the request fails at once.
  auto before = hls_fetch(client_, *Url::parse(url("/fetch/bytes/10")), kPlaylistCap, token_);
  ASSERT_FALSE(before);
  // The token is still cancelled from the first half, so even this small body is not fetched. The
  // wording tells the two stages apart: a cancelled request ends in ": cancelled", a cancelled
  // body read says just "Cancelled".
  EXPECT_TRUE(before.error().message.ends_with(": cancelled")) << before.error().message;
}
