#pragma once
// Runs a Python test peer (python3 -m servers.<module>) that prints "PORT <n>" when it is
// ready and then answers one line per command line on its stdin. Closing its stdin ends
// it; the destructor also kills its process group, so nothing outlives the test.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace quillarden::test {

class PythonPeer {
 public:
  // Starts the module and waits up to `startup` for its port line. Fails with a reason.
  static std::expected<PythonPeer, std::string> create(const std::string& module,
                                                       std::chrono::milliseconds startup) {
    const char* source = std::getenv("QUILLARDEN_SOURCE");
    if (source == nullptr) return std::unexpected(std::string("QUILLARDEN_SOURCE is not set"));
    std::vector<std::string> env_strings = {std::string("PYTHONPATH=") + source + "/tests"};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "PYTHONPATH=", 11) != 0) env_strings.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string python = "python3", dash_m = "-m";
    std::string mod = module;
    std::vector<char*> argv = {python.data(), dash_m.data(), mod.data(), nullptr};

    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) {
      return std::unexpected(std::string("pipe: ") + std::strerror(errno));
    }
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
    if (pid == 0) {
      ::setpgid(0, 0);
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::execvpe("python3", argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    PythonPeer peer;
    peer.pid_ = pid;
    peer.stdin_fd_ = to_child[1];
    peer.stdout_fd_ = from_child[0];
    auto line = peer.read_line(startup);
    if (!line || line->rfind("PORT ", 0) != 0) {
      return std::unexpected("peer " + module + " did not start: " + (line ? *line : line.error()));
    }
    peer.port_ = std::atoi(line->c_str() + 5);
    return peer;
  }

  PythonPeer(PythonPeer&& o) noexcept { swap(o); }
  PythonPeer& operator=(PythonPeer&& o) noexcept {
    swap(o);
    return *this;
  }
  ~PythonPeer() { stop(); }

  int port() const { return port_; }

  // Sends one command line and returns the peer's one-line answer.
  std::expected<std::string, std::string> command(const std::string& line,
                                                  std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    const std::string out = line + "\n";
    if (::write(stdin_fd_, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
      return std::unexpected(std::string("write: ") + std::strerror(errno));
    }
    return read_line(wait);
  }

 private:
  PythonPeer() = default;

  std::expected<std::string, std::string> read_line(std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(std::string("no answer in time"));
      pollfd p{stdout_fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[512];
      const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
      if (n <= 0) return std::unexpected(std::string("peer closed its output"));
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  void swap(PythonPeer& o) noexcept {
    std::swap(pid_, o.pid_);
    std::swap(stdin_fd_, o.stdin_fd_);
    std::swap(stdout_fd_, o.stdout_fd_);
    std::swap(port_, o.port_);
    std::swap(buffer_, o.buffer_);
  }

  void stop() noexcept {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);  // lets the peer stop its own children
    stdin_fd_ = -1;
    if (pid_ > 0) {
      // Give the peer a moment to stop what it started, then end the group.
      for (int i = 0; i < 50; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::usleep(100 * 1000);
      }
      if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
      }
    }
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    stdout_fd_ = -1;
  }

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string buffer_;
};

}  // namespace quillarden::test
