#include "check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillarden/user_agent.hpp"

using namespace quillarden;
using namespace quillarden::checker;

TEST(CheckedAt, UtcCalendarTimeOfUnixSeconds) {
  EXPECT_EQ(utc_timestamp(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(utc_timestamp(951782400), "2000-02-29T00:00:00Z");
  EXPECT_EQ(utc_timestamp(1798761599), "2026-12-31T23:59:59Z");
  EXPECT_EQ(utc_timestamp(253402300799), "9999-12-31T23:59:59Z");
}

TEST(CheckStation, AddressesThatCannotBeCheckedEndAtOnceWithTheirMessage) {
  struct Case {
    std::string address;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"ftp://example.org/", "Only http and https addresses can be checked, not ftp"},
      {"example.org/live", "Not a valid address: relative URL without a base"},
      {"http://", "Not a valid address: empty host"},
      {"https://example.org:70000/", "Not a valid address: invalid port number"},
      {"data:,x", "Only http and https addresses can be checked, not data"},
  };
  for (const auto& c : cases) {
    const CheckReport r = check_station(c.address, CheckSettings{});
    EXPECT_EQ(r.url, c.address);
    ASSERT_TRUE(r.error.has_value()) << c.address;
    EXPECT_EQ(r.error->code, ErrorCode::InvalidUrl);
    EXPECT_EQ(r.error->message, c.message);
    EXPECT_EQ(r.status, CheckStatus::Down);
    EXPECT_EQ(r.summary, c.message);
    EXPECT_FALSE(r.timing_ms.resolve.has_value());
    EXPECT_FALSE(r.stream.has_value());
    EXPECT_EQ(r.checked_at.size(), 20u);
  }
  // The first check stores the checker's user agent for every later request.
  EXPECT_EQ(user_agent(), kCheckerUserAgent);
}

TEST(WorkerLoop, EveryStationIsCheckedOnceAndSentWithItsIndex) {
  auto queue = std::make_shared<WorkQueue>();
  queue->stations = {"ftp://a/", "ftp://b/", "ftp://c/"};
  auto [tx, rx] = make_unbounded<IndexedReport>();
  worker_loop(queue, std::move(tx), CheckSettings{});
  std::vector<std::string> urls;
  while (auto got = rx.try_recv()) {
    EXPECT_EQ(got->second.url, queue->stations[got->first]);
    urls.push_back(got->second.url);
  }
  EXPECT_EQ(urls, queue->stations);
  EXPECT_TRUE(rx.is_disconnected());
}
