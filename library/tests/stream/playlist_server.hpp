// The playlist routes (tests/servers/routes_playlist.py) on one fixture server
// per test suite, for the resolver's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "quillarden/cancel.hpp"
#include "support/suite_server.hpp"

namespace quillarden::test {

struct PlaylistRoutes {
  static FixtureServerOptions options() { return {.routes = {"servers.routes_playlist"}}; }
};

class PlaylistServerTest : public SuiteServerTest<PlaylistRoutes> {
 protected:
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

  CancelHandle token_ = CancelToken::create();
};

}  // namespace quillarden::test
