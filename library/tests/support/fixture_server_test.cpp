// The C++ side of the test peers: starting the fixture server, reaching it, reading its
// request log, and the test CA tool.
#include "support/fixture_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

// Sends `request` to 127.0.0.1:port and returns everything until EOF (5 s receive timeout).
std::string exchange(int port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a SIGPIPE that
  // would kill the test process. A failed connect or a short send skips the reading, so the reply
  // stays empty.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buf[4096];
    // Reading stops on 0 (the peer closed) and on -1 (an error or the receive timeout) alike, so a
    // server that keeps the connection open yields what arrived so far.
    ssize_t n = 0;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

TEST(FixtureServer, ServesRouteModuleAndLogsExactRequests) {
  auto server = quillarden::test::FixtureServer::create(
      {.routes = {"servers.routes_selftest"}, .options = {{"greeting", "from c++"}}});
  ASSERT_TRUE(server) << server.error();
  EXPECT_EQ(server->url("/a"), "http://127.0.0.1:" + std::to_string(server->port()) + "/a");

  const std::string request = "GET /icy HTTP/1.1\r\nHost: t\r\nIcy-MetaData: 1\r\n\r\n";
  const std::string reply = exchange(server->port(), request);
  // rfind with start position 0 can match only at the very beginning, which makes this a prefix
  // check.
  EXPECT_EQ(reply.rfind("ICY 200 OK\r\n", 0), 0u) << reply.substr(0, 40);
  EXPECT_NE(reply.find("StreamTitle='First Title';"), std::string::npos);

  const std::string option = exchange(server->port(), "GET /option HTTP/1.0\r\n\r\n");
  EXPECT_TRUE(option.ends_with("\r\n\r\nfrom c++")) << option;

  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], request);
}

TEST(FixtureServer, DestructionEndsTheServerAndItsLog) {
  // Both are copied out of the inner scope because the checks below need them after the server
  // object is gone.
  int port = 0;
  std::string log;
  {
    auto server = quillarden::test::FixtureServer::create({});
    ASSERT_TRUE(server) << server.error();
    port = server->port();
    log = server->log_path();
    EXPECT_NE(exchange(port, "GET / HTTP/1.0\r\n\r\n").find("404"), std::string::npos);
  }
  // Leaving the scope ran the destructor, which waits for the process to be reaped, so the port no
  // longer accepts and exchange() returns its empty reply.
  EXPECT_EQ(exchange(port, "GET / HTTP/1.0\r\n\r\n"), "");
  struct stat st{};
  EXPECT_NE(::stat(log.c_str(), &st), 0);
}

TEST(FixtureServer, UnknownRouteModuleFailsWithAReason) {
  auto server = quillarden::test::FixtureServer::create({.routes = {"servers.no_such_module"}});
  ASSERT_FALSE(server);
  // The child exits without printing a PORT line. PeerProcess then prefixes its error with the
  // third argument, here the module name after "python3 -m", which is the text looked for.
  EXPECT_NE(server.error().find("servers.fixture_server"), std::string::npos) << server.error();
}

TEST(TestCerts, WritesCaCertAndKey) {
  // mkdtemp overwrites the X characters in place, so the template has to be a writable array and
  // not a string literal.
  char dir_template[] = "/tmp/quillarden-certs-XXXXXX";
  ASSERT_NE(::mkdtemp(dir_template), nullptr);
  const std::string dir = dir_template;
  auto ca = quillarden::test::make_test_certs(dir);
  ASSERT_TRUE(ca) << ca.error();
  EXPECT_EQ(*ca, dir + "/ca.pem");
  for (const char* name : {"/ca.pem", "/cert.pem", "/key.pem"}) {
    struct stat st{};
    EXPECT_EQ(::stat((dir + name).c_str(), &st), 0) << name;
  }
  // A non-empty tls_dir both passes --tls to the server and switches url() to https. Only startup
  // and the address are checked here; no TLS handshake takes place.
  auto https = quillarden::test::FixtureServer::create({.tls_dir = dir});
  ASSERT_TRUE(https) << https.error();
  EXPECT_EQ(https->url("/x").rfind("https://127.0.0.1:", 0), 0u);
}

}  // namespace
