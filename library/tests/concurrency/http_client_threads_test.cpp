// One HTTP client shared by several threads: requests run side by side and
// hand the kept connection back and forth through the client.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/http/client.hpp"
#include "support/fixture_server.hpp"

namespace quillarden::platform::http {
namespace {

using namespace std::chrono_literals;

TEST(HttpClientThreads, ASharedClientServesConcurrentRequests) {
  auto server = test::FixtureServer::create({.routes = {"servers.routes_http"}, .conn_seconds = 30});
  ASSERT_TRUE(server) << server.error();
  auto client = HttpClient::create({.timeout = 10s});
  ASSERT_TRUE(client);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, copy = *client] {
      for (int i = 0; i < 10; ++i) {
        auto r = copy.get(*Url::parse(server->url(i % 2 ? "/http/keepalive" : "/http/chain?n=1")));
        if (!r || r->status() != 200) continue;
        std::vector<std::uint8_t> buf(4096);
        for (;;) {
          auto n = r->read(buf);
          if (!n || *n == 0) break;
        }
        ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
}

}  // namespace
}  // namespace quillarden::platform::http
