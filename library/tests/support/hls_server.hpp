// The HLS routes (tests/servers/routes_hls.py) on one fixture server per
// test suite, and their request log with time stamps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/client.hpp"
#include "quillarden/cancel.hpp"
#include "support/suite_server.hpp"

namespace quillarden::test {

struct HlsRequest {
  std::int64_t ms = 0;  // since the server started
  std::string target;   // path and query
  std::string headers;  // "Name: value" lines, each after a tab
};

struct HlsRoutes {
  static FixtureServerOptions options() {
    return {.routes = {"servers.routes_hls", "servers.routes_playlist"},
            .options = {{"fixtures", std::getenv("QUILLARDEN_FIXTURES")}}};
  }
};

class HlsServerTest : public SuiteServerTest<HlsRoutes> {
 protected:
  // A list address ("ts/live.m3u8") in this test's own session, so no two
  // tests share a time origin; `query` adds list parameters.
  std::string list(std::string_view path, std::string_view query = "") const {
    return list_in(session(), path, query);
  }

  // The same in a session of its own for one case of a test that runs
  // several stations at once (case_session).
  std::string list_in(const std::string& session_name, std::string_view path, std::string_view query = "") const {
    std::string address = url("/hls/" + std::string(path)) + "?session=" + session_name;
    if (!query.empty()) address += "&" + std::string(query);
    return address;
  }

  static std::string session() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    return name;
  }

  // A session of its own for one case of this test; its requests are not
  // among requests().
  static std::string case_session(std::string_view case_name) { return session() + "." + std::string(case_name); }

  // The HLS requests of this test's session so far, in order.
  static std::vector<HlsRequest> requests() { return requests(session()); }

  // The HLS requests of the session `session_name` so far, in order.
  static std::vector<HlsRequest> requests(const std::string& session_name) {
    const std::string marker = "session=" + session_name;
    auto client = platform::http::HttpClient::create({});
    std::vector<HlsRequest> out;
    if (!client) return out;
    auto response = client->get(*Url::parse(url("/__hls_log")));
    if (!response) return out;
    std::string text;
    std::uint8_t buf[65536];
    for (;;) {
      auto got = response->read(buf);
      if (!got || *got == 0) break;
      text.append(reinterpret_cast<const char*>(buf), *got);
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const std::string target = line.substr(line.find(' ') + 1, line.find('\t') - line.find(' ') - 1);
      const std::size_t at = target.find(marker);
      const std::size_t after = at + marker.size();
      if (at == std::string::npos || (after < target.size() && target[after] != '&')) continue;
      const std::size_t tab = line.find('\t');
      out.push_back({std::stoll(line.substr(0, line.find(' '))), target,
                     tab == std::string::npos ? std::string() : line.substr(tab)});
    }
    return out;
  }

  CancelHandle token_ = CancelToken::create();
};

}  // namespace quillarden::test
