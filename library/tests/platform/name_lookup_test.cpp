// The process-wide name lookups: the system resolver's answer, the waits that
// end them, and how their failures read for the checker.
#include "platform/http/name_lookup.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "platform/http/http_error.hpp"
#include "quillarden/error.hpp"
#include "quillarden/url.hpp"

namespace quillarden::platform::http {
namespace {

using namespace std::chrono_literals;

TEST(NameLookup, LocalhostGivesLoopbackAddressesWithThePort) {
  auto found = lookup_host("localhost", 8123, nullptr, Clock::now() + 10s);
  ASSERT_TRUE(found) << found.error().text;
  ASSERT_FALSE(found->empty());
  for (const auto& a : *found) {
    if (a.storage.ss_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(&a.storage);
      EXPECT_EQ(ntohs(sin->sin_port), 8123);
      EXPECT_EQ(ntohl(sin->sin_addr.s_addr) >> 24, 127u);
    } else {
      ASSERT_EQ(a.storage.ss_family, AF_INET6);
      EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_port), 8123);
    }
  }
}

TEST(NameLookup, ACancelOrAPassedDeadlineEndsTheWait) {
  auto token = CancelToken::create();
  token->cancel();
  auto cancelled = lookup_host("localhost", 80, token, std::nullopt);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().failure, LookupFailure::Cancelled);

  auto late = lookup_host("localhost", 80, nullptr, Clock::now() - 1s);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().failure, LookupFailure::TimedOut) << late.error().text;
}

TEST(NameLookup, SystemFailuresAreNamedByTheirCause) {
  struct Case {
    int rc;
    int err;
    LookupFailure failure;
    std::string text;
  };
  const Case cases[] = {
      {EAI_SYSTEM, EMFILE, LookupFailure::OutOfDescriptors,
       "could not open a socket: Too many open files (out of file descriptors)"},
      {EAI_SYSTEM, ENFILE, LookupFailure::OutOfDescriptors,
       "could not open a socket: Too many open files in system (out of file descriptors)"},
      {EAI_NONAME, 0, LookupFailure::NotFound,
       std::string("failed to lookup address information: ") + ::gai_strerror(EAI_NONAME)},
      {EAI_AGAIN, 0, LookupFailure::NotFound,
       std::string("failed to lookup address information: ") + ::gai_strerror(EAI_AGAIN)},
      {EAI_SYSTEM, EIO, LookupFailure::Failed, "failed to lookup address information: Input/output error"},
  };
  for (const auto& c : cases) {
    const LookupError e = system_lookup_error(c.rc, c.err);
    EXPECT_EQ(e.failure, c.failure) << c.text;
    EXPECT_EQ(e.text, c.text);
  }
}

// A failed lookup reads as a DNS failure; one that ran out of time as a
// connect time-out, since the name may well exist (a full set of hanging
// lookups is no proof against it); out of descriptors is no connect failure,
// so it is neither retried nor taken for a refusal.
TEST(NameLookup, FailuresBecomeClientErrorsInTheWordsOfTheChecker) {
  auto url = Url::parse("http://station.example:8000/live");
  ASSERT_TRUE(url);
  const ErrorSite site{Phase::Request, &*url, false};
  for (const auto failure : {LookupFailure::NotFound, LookupFailure::TimedOut, LookupFailure::Failed}) {
    const HttpError e = lookup_error(site, LookupError{failure, "the name lookup did not finish before the deadline"});
    EXPECT_TRUE(e.is_connect());
    EXPECT_EQ(e.is_timeout(), failure == LookupFailure::TimedOut);
    EXPECT_EQ(e.host, "station.example");
    EXPECT_EQ(e.causes.at(0).text.rfind("dns error: ", 0), 0u) << e.causes.at(0).text;
  }
  const HttpError out = lookup_error(site, system_lookup_error(EAI_SYSTEM, EMFILE));
  EXPECT_FALSE(out.is_connect());
  EXPECT_FALSE(out.is_timeout());
  EXPECT_EQ(StreamError::network(out).message(),
            "Network error: error sending request for url (http://station.example:8000/live): could not open a "
            "socket: Too many open files (out of file descriptors)");
  EXPECT_EQ(lookup_error(site, LookupError{LookupFailure::Cancelled, "name lookup: cancelled"}).causes.at(0).text,
            "cancelled");
}

}  // namespace
}  // namespace quillarden::platform::http
