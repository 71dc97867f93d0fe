#pragma once
// A test peer run as a child process from tests/servers (fixture server, Icecast): started
// with PYTHONPATH=$QUILLARDEN_SOURCE/tests, it prints "PORT <n>" once ready, may answer
// one-line commands on stdin, and ends when its stdin closes. The destructor kills its
// process group and reaps it, so no peer outlives its test; if the test process dies, the
// closed stdin ends the peer all the same.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace quillarden::test {

// The repo's tests/ folder, from env QUILLARDEN_SOURCE (the test main sets it).
// Fails with a readable reason when it is unset.
inline std::expected<std::string, std::string> tests_dir() {
  const char* source = std::getenv("QUILLARDEN_SOURCE");
  if (source == nullptr) return std::unexpected(std::string("QUILLARDEN_SOURCE is not set"));
  return std::string(source) + "/tests";
}

// What execvpe needs to start a test tool: `args` (args[0] looked up in PATH)
// and this process's environment with PYTHONPATH = tests/. Built before fork,
// since after it only async-signal-safe calls are allowed. Not copyable: the
// pointers point into the strings.
class ToolCommand {
 public:
  // Fails with a readable reason when QUILLARDEN_SOURCE is unset.
  static std::expected<std::unique_ptr<ToolCommand>, std::string> create(std::vector<std::string> args) {
    auto tests = tests_dir();
    if (!tests) return std::unexpected(tests.error());
    auto c = std::unique_ptr<ToolCommand>(new ToolCommand());
    c->args_ = std::move(args);
    c->env_ = {"PYTHONPATH=" + *tests};
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "PYTHONPATH=", 11) != 0) c->env_.emplace_back(*e);
    }
    for (auto& a : c->args_) c->argv_.push_back(a.data());
    c->argv_.push_back(nullptr);
    for (auto& e : c->env_) c->envp_.push_back(e.data());
    c->envp_.push_back(nullptr);
    return c;
  }
  ToolCommand(const ToolCommand&) = delete;
  ToolCommand& operator=(const ToolCommand&) = delete;

  // In the child: replaces the process, or ends it with status 127.
  [[noreturn]] void exec() const {
    ::execvpe(argv_[0], argv_.data(), envp_.data());
    ::_exit(127);
  }

 private:
  ToolCommand() = default;
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

// Runs `args` (args[0] looked up in PATH, PYTHONPATH = tests/) to its end, output discarded.
// Fails with a readable reason on a non-zero exit, or when it runs past `timeout` (then it
// is killed). Any thread.
inline std::expected<void, std::string> run_test_tool(std::vector<std::string> args,
                                                      std::chrono::milliseconds timeout) {
  auto command = ToolCommand::create(args);
  if (!command) return std::unexpected(command.error());
  const pid_t pid = ::fork();
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_RDWR);
    ::dup2(devnull, STDIN_FILENO);
    ::dup2(devnull, STDOUT_FILENO);
    (*command)->exec();
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return std::unexpected(std::string("waitpid failed"));
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(args[0] + " ran past its time limit");
    }
    ::usleep(10'000);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected(args[0] + " failed with status " + std::to_string(status));
  }
  return {};
}

// One child process with a line-based stdin/stdout conversation. Move-only.
class PeerProcess {
 public:
  // Starts `args` (args[0] looked up in PATH) with PYTHONPATH = tests/ and waits up to
  // `ready_timeout` for its "PORT <n>" line. Fails with a readable reason. Any thread.
  static std::expected<PeerProcess, std::string> create(std::vector<std::string> args,
                                                        std::chrono::milliseconds ready_timeout) {
    auto command = ToolCommand::create(args);
    if (!command) return std::unexpected(command.error());

    // Close-on-exec: no other child of this process may hold the peer's stdin open.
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
      (*command)->exec();
    }
    ::setpgid(pid, pid);  // also here, so the group kill never races the child's own call
    ::close(to_child[0]);
    ::close(from_child[1]);
    PeerProcess peer;
    peer.pid_ = pid;
    peer.stdin_fd_ = to_child[1];
    peer.stdout_fd_ = from_child[0];

    const std::string name = args.size() > 2 ? args[2] : args[0];  // "-m module" or a program
    auto line = peer.read_line(ready_timeout);
    if (!line) return std::unexpected(name + ": " + line.error());
    if (line->rfind("PORT ", 0) != 0 || std::atoi(line->c_str() + 5) <= 0) {
      return std::unexpected(name + " said: " + *line);
    }
    peer.port_ = std::atoi(line->c_str() + 5);
    return peer;
  }

  PeerProcess(PeerProcess&& other) noexcept { swap(other); }
  PeerProcess& operator=(PeerProcess&& other) noexcept {
    if (this != &other) {
      stop();
      swap(other);
    }
    return *this;
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;
  ~PeerProcess() { stop(); }

  int port() const { return port_; }

  // Writes `line` + "\n" and returns the peer's one-line answer without "\n" (e.g. "OK").
  // Fails if the peer is gone or says nothing within `timeout`. Not for concurrent use.
  std::expected<std::string, std::string> command(std::string_view line,
                                                  std::chrono::milliseconds timeout) {
    std::string out(line);
    out += '\n';
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(stdin_fd_, out.data() + done, out.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(std::string("peer gone"));
      done += static_cast<std::size_t>(n);
    }
    return read_line(timeout);
  }

 private:
  PeerProcess() = default;

  void swap(PeerProcess& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(stdin_fd_, other.stdin_fd_);
    std::swap(stdout_fd_, other.stdout_fd_);
    std::swap(port_, other.port_);
    std::swap(pending_, other.pending_);
  }

  // Closing stdin asks the peer to end (and to stop its own children, which live in other
  // process groups); after 10 s, or at once when it has ended, the group kill clears the rest.
  void stop() noexcept {
    if (stdin_fd_ >= 0) {
      ::close(stdin_fd_);
      stdin_fd_ = -1;
    }
    if (pid_ > 0) {
      // WNOWAIT leaves the exited leader a zombie, so its pid cannot be reused as a group id
      // before the kill below.
      for (int i = 0; i < 1000; ++i) {
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == pid_) {
          break;
        }
        ::usleep(10'000);
      }
      ::kill(-pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
    }
    if (stdout_fd_ >= 0) {
      ::close(stdout_fd_);
      stdout_fd_ = -1;
    }
  }

  std::expected<std::string, std::string> read_line(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t nl = 0;
    while ((nl = pending_.find('\n')) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(std::string("no answer in time"));
      pollfd pfd{stdout_fd_, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready <= 0) continue;
      char buf[256];
      const ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected("exited; last output: " + pending_);
      pending_.append(buf, static_cast<std::size_t>(n));
    }
    std::string line = pending_.substr(0, nl);
    pending_.erase(0, nl + 1);
    return line;
  }

  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int port_ = 0;
  std::string pending_;
};

}  // namespace quillarden::test
