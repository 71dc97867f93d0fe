// HTTP/2 over TLS against a real server that speaks it: Debian's nginx with
// a throwaway CA, started on a free loopback port. Skipped when nginx is not
// installed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/http/client.hpp"
#include "support/loopback.hpp"

namespace quillarden::platform::http {
namespace {

using namespace std::chrono_literals;
constexpr const char* kNginx = "/usr/sbin/nginx";

// A bare TCP connect, with no TLS handshake: it tells whether something listens on the port, not
// whether it can serve a request.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Owns a temporary directory, a port and an nginx child for each test. GoogleTest calls TearDown
// even when SetUp skips or fails, so the members' initial values must mean that there is nothing
// to undo.
class Http2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kNginx, X_OK) != 0) GTEST_SKIP() << "nginx is not installed";
    // mkdtemp writes the final name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/quillarden-h2-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    // The module has to leave cert.pem and key.pem for nginx and ca.pem for the client in the
    // temporary directory.
    const std::string certs = "cd '" + std::string(std::getenv("QUILLARDEN_SOURCE")) +
                              "/tests' && python3 -m servers.tls '" + dir_ + "' >/dev/null";
    ASSERT_EQ(std::system(certs.c_str()), 0);
    ::mkdir((dir_ + "/www").c_str(), 0755);
    {
      std::ofstream body(dir_ + "/www/big.bin", std::ios::binary);
      // The pattern repeats every 251 bytes, so it never lines up with power-of-two blocks: offset
      // 256 holds 5, not 0. A lost or repeated block of such a size therefore shows up as a wrong
      // byte.
      for (int i = 0; i < (3 << 20); ++i) body.put(static_cast<char>(i % 251));
    }
    port_ = test::refused_port();  // free until nginx takes it
    std::ofstream conf(dir_ + "/nginx.conf");
    // Without a daemon or a master process, nginx serves from the forked child itself, so killing
    // pid_ stops the whole server.
    conf << "daemon off; master_process off; worker_processes 1;\n"
         << "pid " << dir_ << "/nginx.pid; error_log " << dir_ << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  log_format proto '$server_protocol $request_uri';\n"
         << "  access_log " << dir_ << "/access.log proto;\n"
         << "  client_body_temp_path " << dir_ << "/t1; proxy_temp_path " << dir_ << "/t2;\n"
         << "  fastcgi_temp_path " << dir_ << "/t3; uwsgi_temp_path " << dir_ << "/t4; scgi_temp_path " << dir_
         << "/t5;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << " ssl http2;\n"
         << "    ssl_certificate " << dir_ << "/cert.pem; ssl_certificate_key " << dir_ << "/key.pem;\n"
         << "    root " << dir_ << "/www;\n"
         << "    location = /moved { return 302 /big.bin; }\n"
         << "  }\n"
         << "}\n";
    // Flushes the configuration to disk before the child starts to read it.
    conf.close();
    pid_ = ::fork();
    // If exec fails, _exit ends the child at once, so it never goes on to run the rest of the test
    // as a second process.
    if (pid_ == 0) {
      ::execl(kNginx, kNginx, "-p", dir_.c_str(), "-c", (dir_ + "/nginx.conf").c_str(), "-e",
              (dir_ + "/error.log").c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Up to 100 tries 50 ms apart give nginx about five seconds to start listening.
    for (int i = 0; i < 100 && !accepts(port_); ++i) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(accepts(port_)) << "nginx did not start";
    ::setenv("SSL_CERT_FILE", (dir_ + "/ca.pem").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("SSL_CERT_FILE");
    // pid_ is still -1 when SetUp stopped before the fork, and kill with -1 would signal every
    // process this user may signal. Waiting for the child also makes sure that nginx is gone
    // before its directory is deleted.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  std::string url(std::string_view path) const { return "https://127.0.0.1:" + std::to_string(port_) + std::string(path); }
  std::string access_log() const {
    std::ifstream in(dir_ + "/access.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(Http2Test, BodiesAndRedirectsOverHttp2) {
  auto client = HttpClient::create({.timeout = 10s});
  ASSERT_TRUE(client);
  // The client follows the 302 by itself, so the status, address and length checked below belong
  // to /big.bin.
  auto r = client->get(*Url::parse(url("/moved")), {.headers = {{"icy-metadata", "1"}}});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status(), 200);
  EXPECT_EQ(r->url().href(), url("/big.bin"));
  EXPECT_EQ(r->content_length(), 3u << 20);
  EXPECT_TRUE(r->headers().contains("content-length"));
  std::vector<std::uint8_t> buf(10000);
  std::size_t pos = 0;
  for (;;) {
    auto n = r->read(buf);
    ASSERT_TRUE(n) << n.error().text;
    if (*n == 0) break;
    // pos counts the bytes of earlier reads, so pos + i is the offset in the whole body, however
    // the reads happen to split it.
    for (std::size_t i = 0; i < *n; ++i) ASSERT_EQ(buf[i], (pos + i) % 251);
    pos += *n;
  }
  EXPECT_EQ(pos, 3u << 20);

  // An HTTP error status is still a response: get succeeds and the 404 is found in status().
  auto missing = client->get(*Url::parse(url("/nothing")));
  ASSERT_TRUE(missing) << missing.error().text;
  EXPECT_EQ(missing->status(), 404);

  // nginx logs the protocol it spoke: HTTP/2.0 for every request.
  const std::string log = access_log();
  EXPECT_NE(log.find("HTTP/2.0 /moved"), std::string::npos) << log;
  EXPECT_NE(log.find("HTTP/2.0 /big.bin"), std::string::npos) << log;
  // Covers the 404 request as well, which the two searches above do not look for; a single request
  // over HTTP/1.0 or HTTP/1.1 fails here.
  EXPECT_EQ(log.find("HTTP/1"), std::string::npos) << log;
}

}  // namespace
}  // namespace quillarden::platform::http
