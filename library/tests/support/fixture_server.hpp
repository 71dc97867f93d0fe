#pragma once
// Starts tests/servers/fixture_server.py for a C++ test and reads the port it bound.
//
//   auto server = quillarden::test::FixtureServer::create({.routes = {"servers.routes_icy"}});
//   ASSERT_TRUE(server) << server.error();
//   std::string url = server->url("/stream");            // http://127.0.0.1:<port>/stream
//   std::vector<std::string> sent = server->requests();  // exact raw requests, in order
//
// TLS: auto ca = quillarden::test::make_test_certs(dir); then .tls_dir = dir, and point the
// client at *ca (SSL_CERT_FILE or the client's CA option).

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/peer_process.hpp"

namespace quillarden::test {

// What to start. Routes are Python module names under tests/ (e.g. "servers.routes_icy").
struct FixtureServerOptions {
  std::vector<std::string> routes{};
  std::string host = "127.0.0.1";  // or "::1"
  std::string tls_dir{};           // from make_test_certs; empty = plain TCP
  std::vector<std::pair<std::string, std::string>> options{};  // --set KEY=VALUE
  double conn_seconds = 60.0;      // per-connection time budget of every handler
};

// Writes a test CA and a server certificate for 127.0.0.1, ::1 and localhost into `dir`
// (ca.pem, cert.pem, key.pem). Returns the CA file's path; fails with a readable reason.
inline std::expected<std::string, std::string> make_test_certs(const std::string& dir) {
  auto made = run_test_tool({"python3", "-m", "servers.tls", dir}, std::chrono::seconds(60));
  if (!made) return std::unexpected(made.error());
  return dir + "/ca.pem";
}

// A running fixture server subprocess. Move-only; destruction ends and reaps it.
class FixtureServer {
 public:
  // Starts the server and waits (at most 10 s) for its port. Fails with a readable reason.
  static std::expected<FixtureServer, std::string> create(const FixtureServerOptions& opts) {
    char log_template[] = "/tmp/quillarden-fixture-log-XXXXXX";
    const int log_fd = ::mkstemp(log_template);
    if (log_fd < 0) return std::unexpected(std::string("mkstemp: ") + std::strerror(errno));
    ::close(log_fd);
    FixtureServer server;
    server.host_ = opts.host;
    server.scheme_ = opts.tls_dir.empty() ? "http" : "https";
    server.log_path_ = log_template;

    std::vector<std::string> args = {"python3", "-m", "servers.fixture_server", "--host",
                                     opts.host, "--log", server.log_path_, "--conn-seconds",
                                     std::to_string(opts.conn_seconds)};
    if (!opts.routes.empty()) {
      std::string joined;
      for (const auto& route : opts.routes) joined += (joined.empty() ? "" : ",") + route;
      args.insert(args.end(), {"--routes", joined});
    }
    if (!opts.tls_dir.empty()) args.insert(args.end(), {"--tls", opts.tls_dir});
    for (const auto& [key, value] : opts.options) {
      args.insert(args.end(), {"--set", key + "=" + value});
    }
    auto peer = PeerProcess::create(std::move(args), std::chrono::seconds(10));
    if (!peer) return std::unexpected(peer.error());
    server.peer_.emplace(std::move(*peer));
    return server;
  }

  FixtureServer(FixtureServer&& other) noexcept
      : peer_(std::move(other.peer_)),
        host_(std::move(other.host_)),
        scheme_(std::move(other.scheme_)),
        log_path_(std::exchange(other.log_path_, std::string())) {
    other.peer_.reset();
  }
  FixtureServer& operator=(FixtureServer&&) = delete;
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;
  ~FixtureServer() {
    peer_.reset();
    if (!log_path_.empty()) ::unlink(log_path_.c_str());
  }

  int port() const { return peer_->port(); }
  const std::string& host() const { return host_; }
  const std::string& log_path() const { return log_path_; }

  // scheme://host:port + path, IPv6 hosts bracketed.
  std::string url(std::string_view path = "/") const {
    const bool v6 = host_.find(':') != std::string::npos;
    return scheme_ + "://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port()) +
           std::string(path);
  }

  // The exact raw bytes of every request received so far (except /__* paths), in order.
  std::vector<std::string> requests() const {
    std::ifstream in(log_path_, std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < data.size()) {
      const std::size_t nl = data.find('\n', pos);
      if (nl == std::string::npos || data.compare(pos, 8, "REQUEST ") != 0) break;
      const std::size_t n = std::strtoull(data.c_str() + pos + 8, nullptr, 10);
      if (nl + 1 + n > data.size()) break;  // a record still being written
      out.push_back(data.substr(nl + 1, n));
      pos = nl + 1 + n + 1;
    }
    return out;
  }

 private:
  FixtureServer() = default;

  std::optional<PeerProcess> peer_;
  std::string host_;
  std::string scheme_;
  std::string log_path_;
};

}  // namespace quillarden::test
