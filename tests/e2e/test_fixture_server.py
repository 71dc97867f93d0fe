"""The fixture server's behaviours that other tests rely on, checked with plain sockets."""

import socket
import ssl
import tempfile
import time
import unittest
import urllib.request

from servers import fixture_server as fs
from servers.tls import make_test_certs


def exchange(port, request, host="127.0.0.1", timeout=10.0, limit=1 << 20, wrap=None):
    """Sends `request` raw and returns every byte until EOF, `limit`, or `timeout`."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    sock = socket.socket(family, socket.SOCK_STREAM)
    sock.settimeout(timeout)
    sock.connect((host, port))
    if wrap:
        sock = wrap(sock)
    try:
        sock.sendall(request)
        data = b""
        end = time.monotonic() + timeout
        while len(data) < limit and time.monotonic() < end:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        return data
    finally:
        sock.close()


def get(path, extra=b""):
    return b"GET " + path.encode() + b" HTTP/1.1\r\nHost: x\r\n" + extra + b"\r\n"


def parse_icy(body, metaint, blocks):
    """Returns the texts of the first `blocks` metadata blocks of an ICY body."""
    texts = []
    pos = 0
    for _ in range(blocks):
        pos += metaint
        n = body[pos] * 16
        texts.append(body[pos + 1:pos + 1 + n].rstrip(b"\0"))
        pos += 1 + n
    return texts


class SubprocessServerTest(unittest.TestCase):
    def test_icy_reply_route_module_and_request_log(self):
        proc, port = fs.start_fixture_server(["servers.routes_selftest"],
                                             options={"greeting": "hello there"})
        self.addCleanup(fs.stop_fixture_server, proc)
        request = get("/icy?x=1", b"Icy-MetaData: 1\r\nUser-Agent: raw/1\r\n")
        reply = exchange(port, request)
        self.assertTrue(reply.startswith(b"ICY 200 OK\r\n"), reply[:40])
        head, _, body = reply.partition(b"\r\n\r\n")
        self.assertIn(b"icy-metaint: 1000\r\n", head + b"\r\n")
        self.assertIn(b"icy-name: Selftest Radio", head)
        self.assertEqual(parse_icy(body, 1000, 3),
                         [b"StreamTitle='First Title';",
                          "StreamTitle='Zweiter Titel \u00e4';".encode("latin-1"), b""])
        # 3000 audio bytes, two 33-byte blocks, the empty block for the unchanged title.
        self.assertEqual(len(body), 3000 + 33 + 33 + 1)

        self.assertEqual(exchange(port, get("/option")).partition(b"\r\n\r\n")[2], b"hello there")
        self.assertIn(b"prefix route", exchange(port, get("/files/a/b.txt")))
        self.assertIn(b"404", exchange(port, get("/nothing")).split(b"\r\n")[0])

        # The exact bytes the client sent, in order, through the log and through /__requests.
        logged = fs.read_request_log(proc.fixture_log)
        self.assertEqual(logged[0], request)
        self.assertEqual(len(logged), 4)
        over_http = exchange(port, get("/__requests")).partition(b"\r\n\r\n")[2]
        self.assertEqual(fs.parse_request_log(over_http), logged)

    def test_exits_when_stdin_closes(self):
        proc, _ = fs.start_fixture_server()
        self.addCleanup(fs.stop_fixture_server, proc)
        proc.stdin.close()
        self.assertEqual(proc.wait(timeout=5), 0)

    def test_ipv6_loopback(self):
        with fs.running_fixture_server(["servers.routes_selftest"], host="::1") as server:
            self.assertTrue(server.url("/x").startswith("http://[::1]:"))
            self.assertIn(b"prefix route", exchange(server.port, get("/files/x"), host="::1"))


class InProcessServerTest(unittest.TestCase):
    def setUp(self):
        self.server = fs.FixtureServer(conn_seconds=3.0).start()
        self.addCleanup(self.server.stop)

    def test_redirects_relative_and_absolute(self):
        self.server.route("/rel", fs.redirect("/final", 302))
        self.server.route("/abs", fs.redirect("{base}/final", 301))
        self.server.route("/final", fs.static(b"arrived", "text/plain"))
        rel = exchange(self.server.port, get("/rel"))
        self.assertTrue(rel.startswith(b"HTTP/1.1 302 Found\r\n"))
        self.assertIn(b"\r\nLocation: /final\r\n", rel)
        absolute = exchange(self.server.port, get("/abs"))
        self.assertTrue(absolute.startswith(b"HTTP/1.1 301 Moved Permanently\r\n"))
        self.assertIn(b"\r\nLocation: " + self.server.url("/final").encode() + b"\r\n", absolute)
        with urllib.request.urlopen(self.server.url("/rel"), timeout=5) as reply:
            self.assertEqual(reply.read(), b"arrived")

    def test_drip_and_paced_timing(self):
        self.server.route("/drip", fs.drip(b"abcde", interval=0.2))
        self.server.route("/paced", fs.paced(b"z" * 8000, 16000))
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=5)
        with sock:
            sock.sendall(get("/drip"))
            chunks = []
            start = time.monotonic()
            while True:
                chunk = sock.recv(100)
                if not chunk:
                    break
                chunks.append((time.monotonic() - start, chunk))
        self.assertEqual(b"".join(c for _, c in chunks), b"abcde")
        # The last byte cannot arrive before it was sent, whatever delays the reader.
        self.assertGreater(chunks[-1][0] - chunks[0][0], 0.75)
        self.assertGreaterEqual(len(chunks), 3)

        start = time.monotonic()
        reply = exchange(self.server.port, get("/paced"))
        elapsed = time.monotonic() - start
        self.assertEqual(len(reply.partition(b"\r\n\r\n")[2]), 8000)
        self.assertTrue(0.4 < elapsed < 3.0, elapsed)

    def test_connection_faults(self):
        self.server.route("/reset", fs.reset_now())
        self.server.route("/drop", fs.drop_after(1000, b"abc", announce_length=5000))
        self.server.route("/mid", fs.close_mid_head())
        self.server.route("/stall", fs.stall())
        self.server.route("/endless", fs.endless_head())
        self.server.route("/garbage", fs.garbage(100))

        with self.assertRaises(ConnectionResetError):
            exchange(self.server.port, get("/reset"))
        body = exchange(self.server.port, get("/drop")).partition(b"\r\n\r\n")[2]
        self.assertEqual(len(body), 1000)
        self.assertEqual(exchange(self.server.port, get("/mid")),
                         b"HTTP/1.1 200 OK\r\nContent-Type: audio/mp")
        # A stall ends by the connection deadline (3 s here), never hangs.
        start = time.monotonic()
        self.assertEqual(exchange(self.server.port, get("/stall")), b"")
        self.assertTrue(2.5 < time.monotonic() - start < 6)
        endless = exchange(self.server.port, get("/endless"), limit=1 << 20)
        self.assertGreaterEqual(len(endless), 1 << 20)
        self.assertNotIn(b"\r\n\r\n", endless)
        self.assertNotIn(b"HTTP", exchange(self.server.port, get("/garbage")))

    def test_handler_sees_parsed_request_and_raw_bytes(self):
        seen = []

        def echo(conn, req):
            seen.append(req)
            fs.respond(conn, 200, req.body, "text/plain")

        self.server.route("/echo/*", echo)
        request = (b"POST /echo/a?q=1&q=2 HTTP/1.1\r\nHost: x\r\nX-Odd:  spaced \r\n"
                   b"Content-Length: 4\r\n\r\nbody")
        self.assertTrue(exchange(self.server.port, request).endswith(b"\r\n\r\nbody"))
        req = seen[0]
        self.assertEqual((req.method, req.path, req.query["q"]), ("POST", "/echo/a", ["1", "2"]))
        self.assertEqual(req.header("x-odd"), "spaced")
        self.assertEqual(req.raw, request)
        self.assertEqual(self.server.requests(), [request])


class TlsServerTest(unittest.TestCase):
    def test_tls_with_test_ca_on_both_loopbacks(self):
        certs = make_test_certs(tempfile.mkdtemp(prefix="tls-test-"))
        context = ssl.create_default_context(cafile=certs["ca"])
        for host in ("127.0.0.1", "::1"):
            with fs.FixtureServer(host=host, tls_dir=certs["dir"], conn_seconds=5) as server:
                server.route("/", fs.html("<p>secure</p>"))
                reply = exchange(server.port, get("/"), host=host,
                                 wrap=lambda s: context.wrap_socket(s, server_hostname=host))
                self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"))
                self.assertTrue(reply.endswith(b"<p>secure</p>"))
                # A client that does not trust the CA fails the handshake.
                with self.assertRaises(ssl.SSLCertVerificationError):
                    exchange(server.port, get("/"), host=host,
                             wrap=lambda s: ssl.create_default_context().wrap_socket(
                                 s, server_hostname=host))


if __name__ == "__main__":
    unittest.main()
