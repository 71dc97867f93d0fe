#pragma once
// One fixture server for a whole test suite, started before its first test and stopped
// after its last:
//
//   struct MyRoutes { static FixtureServerOptions options() { return {.routes = {"servers.x"}}; } };
//   class MyTest : public quillarden::test::SuiteServerTest<MyRoutes> {};
//   TEST_F(MyTest, ...) { auto address = url("/path"); server_->requests(); }

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/fixture_server.hpp"

namespace quillarden::test {

template <class Routes>
class SuiteServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = FixtureServer::create(Routes::options());
    ASSERT_TRUE(started) << started.error();
    server_ = new FixtureServer(std::move(*started));
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static std::string url(std::string_view path) { return server_->url(path); }

  static inline FixtureServer* server_ = nullptr;
};

}  // namespace quillarden::test
