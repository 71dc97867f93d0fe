// Body throughput of the HTTP client's pull reader on loopback, beside
// `curl -s -o /dev/null` against the same server in the same run.
//   bench_http_throughput [MIB_PER_RUN] [RUNS]
// Prints MB/s and CPU seconds per GB of the reading side for each, the best
// of RUNS alternating runs, and the throughput ratio (goal: at least 0.8).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/http/client.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Measures how fast one HTTP body is read over loopback, by the pull reader in this process and by
// a curl child process. A detached server thread answers both from memory, so neither disk nor
// network limits them. The two readers take turns and the fastest run of each is kept, with the
// CPU time of that same run. A failed or short transfer exits the program instead of entering the
// figures.
struct Figure {
  double seconds = 0;
  double cpu = 0;  // user + system of the reading side
};

double cpu_of(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Answers every connection with a head and `size` bytes from one buffer.
void serve(int listener, std::uint64_t size) {
  // Static, so the detached connection threads can all read it without owning a copy.
  static const std::vector<char> block(1 << 20, 'q');
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::thread([fd, size] {
      char req[8192];
      std::string head;
      // A request may arrive in several pieces; the blank line marks the end of its head.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, req, sizeof req, 0);
        if (n <= 0) {
          ::close(fd);
          return;
        }
        head.append(req, static_cast<std::size_t>(n));
      }
      const std::string reply = fmt::format(
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\nConnection: close\r\n\r\n",
          size);
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      std::uint64_t left = size;
      while (left > 0) {
        // send may take fewer bytes than offered, so only what it accepted is subtracted. An
        // error, such as a reader that hung up, ends the reply early.
        const ssize_t n = ::send(fd, block.data(), std::min<std::uint64_t>(left, block.size()), MSG_NOSIGNAL);
        if (n <= 0) break;
        left -= static_cast<std::uint64_t>(n);
      }
      ::close(fd);
    }).detach();
  }
}

Figure ours(const std::string& url, std::uint64_t size) {
  auto client = quillarden::platform::http::HttpClient::create({.timeout = std::chrono::seconds(30)});
  if (!client) std::exit(1);
  // RUSAGE_THREAD counts the calling thread alone, which keeps the server threads of this process
  // out of the reader's CPU time.
  rusage before{}, after{};
  ::getrusage(RUSAGE_THREAD, &before);
  // Started before the request, so connecting and reading the head count as well, as they do for
  // curl.
  const auto start = Clock::now();
  auto r = client->get(*quillarden::Url::parse(url));
  if (!r) {
    std::fprintf(stderr, "request failed: %s\n", r.error().text.c_str());
    std::exit(1);
  }
  std::vector<std::uint8_t> buf(64 * 1024);
  std::uint64_t got = 0;
  for (;;) {
    auto n = r->read(buf);
    if (!n) {
      std::fprintf(stderr, "read failed: %s\n", n.error().text.c_str());
      std::exit(1);
    }
    if (*n == 0) break;
    got += *n;
  }
  const auto end = Clock::now();
  ::getrusage(RUSAGE_THREAD, &after);
  // Catches a body that ended early, which would otherwise pass as a faster run.
  if (got != size) {
    std::fprintf(stderr, "short body: %llu\n", static_cast<unsigned long long>(got));
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), cpu_of(after) - cpu_of(before)};
}

Figure curl(const std::string& url) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("curl", "curl", "-s", "-o", "/dev/null", url.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  // wait4 fills this with the child's own usage. The wall time also includes the fork and the
  // start of curl.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const auto end = Clock::now();
  // Also catches a curl that could not be started, since the child then exits with 127.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "curl failed\n");
    std::exit(1);
  }
  return {std::chrono::duration<double>(end - start).count(), cpu_of(usage)};
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2048;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::uint64_t size = mib << 20;

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  // The port stays 0, so the kernel picks a free one and getsockname reads it back for the URL.
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return 1;
  std::thread(serve, listener, size).detach();
  const std::string url = fmt::format("http://127.0.0.1:{}/body", ntohs(addr.sin_port));

  // Start values so large that the first real run replaces them.
  Figure best_ours{1e9, 0}, best_curl{1e9, 0};
  for (int i = 0; i < runs; ++i) {
    const Figure a = ours(url, size);
    if (a.seconds < best_ours.seconds) best_ours = a;
    const Figure b = curl(url);
    if (b.seconds < best_curl.seconds) best_curl = b;
  }
  const double mb = static_cast<double>(size) / 1e6;
  const double gb = static_cast<double>(size) / 1e9;
  fmt::print("body of {} MiB over loopback, best of {} runs each\n", mib, runs);
  fmt::print("pull reader       : {:8.1f} MB/s  {:.3f} CPU s/GB\n", mb / best_ours.seconds, best_ours.cpu / gb);
  fmt::print("curl -o /dev/null : {:8.1f} MB/s  {:.3f} CPU s/GB\n", mb / best_curl.seconds, best_curl.cpu / gb);
  // Both moved the same bytes, so the throughput ratio is the inverse ratio of times: curl 1.0 s
  // against 1.25 s gives 0.80.
  fmt::print("throughput ratio  : {:.2f} (goal: at least 0.80)\n", best_curl.seconds / best_ours.seconds);
  return 0;
}
