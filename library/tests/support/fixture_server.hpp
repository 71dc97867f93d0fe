#pragma once
// Starts tests/servers/fixture_server.py for a C++ test and reads the port it bound.
//
// Usage:
//   auto server = quillarden::test::FixtureServer::create({.routes = {"servers.routes_icy"}});
//   ASSERT_TRUE(server) << server.error();
//   std::string url = server->url("/stream");      // http://127.0.0.1:<port>/stream
//   std::vector<std::string> sent = server->requests();  // exact raw requests, in order
//
// Finds tests/ through env QUILLARDEN_SOURCE (the test main sets it). The server ends when this object is
// destroyed (its process group is killed), and also by itself when this process dies,
// because its stdin is a pipe only we hold open.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace quillarden::test {

// What to start. Routes are Python module names under tests/ (e.g. "servers.routes_icy").
struct FixtureServerOptions {
  std::vector<std::string> routes{};
  std::string host = "127.0.0.1";  // or "::1"
  std::string tls_dir{};           // cert dir from servers.tls; empty = plain TCP
  std::vector<std::pair<std::string, std::string>> options{};  // --set KEY=VALUE
  double conn_seconds = 60.0;      // per-connection time budget of every handler
};

// A running fixture server subprocess. Move-only; destruction kills and reaps it.
class FixtureServer {
 public:
  // Starts the server and waits (at most 10 s) for its "PORT <n>" line.
  // Fails with a readable reason (env missing, exec failed, no port line).
  // Call from any thread; the server does not depend on the calling thread staying alive.
  static std::expected<FixtureServer, std::string> create(const FixtureServerOptions& opts) {
    const char* source = std::getenv("QUILLARDEN_SOURCE");
    if (source == nullptr) return std::unexpected(std::string("QUILLARDEN_SOURCE is not set"));

    FixtureServer server;
    server.host_ = opts.host;
    server.scheme_ = opts.tls_dir.empty() ? "http" : "https";
    char log_template[] = "/tmp/quillarden-fixture-log-XXXXXX";
    const int log_fd = ::mkstemp(log_template);
    if (log_fd < 0) return std::unexpected(std::string("mkstemp: ") + std::strerror(errno));
    ::close(log_fd);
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
    for (const auto& [key, value] : opts.options) args.insert(args.end(), {"--set", key + "=" + value});

    // Everything the child needs is built before fork: after fork only async-signal-safe calls.
    std::vector<std::string> env_strings;
    const std::string python_path = std::string("PYTHONPATH=") + source + "/tests";
    env_strings.push_back(python_path);
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "PYTHONPATH=", 11) != 0) env_strings.emplace_back(*e);
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);

    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return std::unexpected(std::string("pipe2 failed"));
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
      ::close(to_child[0]);
      ::close(to_child[1]);
      return std::unexpected(std::string("pipe2 failed"));
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) ::close(fd);
      return std::unexpected(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(to_child[0], STDIN_FILENO);
      ::dup2(from_child[1], STDOUT_FILENO);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from the parent, so the kill below never misses the group
    ::close(to_child[0]);
    ::close(from_child[1]);
    server.pid_ = pid;
    server.stdin_fd_ = to_child[1];

    auto port = read_port_line(from_child[0]);
    ::close(from_child[0]);
    if (!port) return std::unexpected(port.error());
    server.port_ = *port;
    return server;
  }

  FixtureServer(FixtureServer&& other) noexcept { swap(other); }
  FixtureServer& operator=(FixtureServer&& other) noexcept {
    if (this != &other) {
      stop();
      swap(other);
    }
    return *this;
  }
  FixtureServer(const FixtureServer&) = delete;
  FixtureServer& operator=(const FixtureServer&) = delete;
  ~FixtureServer() { stop(); }

  int port() const { return port_; }
  const std::string& host() const { return host_; }
  const std::string& log_path() const { return log_path_; }

  // scheme://host:port + path, IPv6 hosts bracketed.
  std::string url(std::string_view path = "/") const {
    const bool v6 = host_.find(':') != std::string::npos;
    return scheme_ + "://" + (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_) +
           std::string(path);
  }

  // The exact raw bytes of every request received so far (excluding /__* paths), in order.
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

  void swap(FixtureServer& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(stdin_fd_, other.stdin_fd_);
    std::swap(port_, other.port_);
    std::swap(host_, other.host_);
    std::swap(scheme_, other.scheme_);
    std::swap(log_path_, other.log_path_);
  }

  void stop() noexcept {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (stdin_fd_ >= 0) {
      ::close(stdin_fd_);
      stdin_fd_ = -1;
    }
    if (!log_path_.empty()) {
      ::unlink(log_path_.c_str());
      log_path_.clear();
    }
  }

  // Reads "PORT <n>\n" from the child's stdout within 10 s.
  static std::expected<int, std::string> read_port_line(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(std::string("fixture server: no PORT line in 10 s"));
      pollfd pfd{fd, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) continue;
      char buf[64];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected("fixture server exited before its PORT line: " + line);
      line.append(buf, static_cast<std::size_t>(n));
    }
    if (line.rfind("PORT ", 0) != 0) return std::unexpected("fixture server said: " + line);
    const int port = std::atoi(line.c_str() + 5);
    if (port <= 0) return std::unexpected("fixture server said: " + line);
    return port;
  }

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::string host_;
  std::string scheme_;
  std::string log_path_;
};

}  // namespace quillarden::test
