// The playlist routes (tests/servers/routes_playlist.py) on one fixture server
// per test suite, for the resolver's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quillarden/cancel.hpp"
#include "support/fixture_server.hpp"

namespace quillarden::test {

class PlaylistServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = FixtureServer::create({.routes = {"servers.routes_playlist"}});
    ASSERT_TRUE(started) << started.error();
    server_ = new FixtureServer(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static std::string url(std::string_view path) { return server_->url(path); }

  // The paths requested so far, in order.
  static std::vector<std::string> requested_paths() {
    std::vector<std::string> paths;
    for (const std::string& raw : server_->requests()) {
      const std::size_t start = raw.find(' ') + 1;
      paths.push_back(raw.substr(start, raw.find(' ', start) - start));
    }
    return paths;
  }

  static Deadline in(Clock::duration d) { return Clock::now() + d; }

  static inline FixtureServer* server_ = nullptr;
  CancelHandle token_ = CancelToken::create();
};

}  // namespace quillarden::test
