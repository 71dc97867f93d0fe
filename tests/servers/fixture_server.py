"""Scriptable loopback server for tests: raw-socket HTTP/ICY peers that misbehave on purpose.

Python standard library only. One thread per connection, every thread a daemon, every
handler bounded by a per-connection deadline, the whole process bounded by --max-seconds
and ended when its stdin closes (so it never outlives the test that started it).

Command line (C++ tests and subprocess use):

    PYTHONPATH=$QUILLARDEN_SOURCE/tests python3 -m servers.fixture_server \
        --routes servers.routes_icy[,more.modules] [--host 127.0.0.1|::1] \
        [--tls CERTDIR] [--log FILE] [--set KEY=VALUE]... \
        [--conn-seconds 60] [--max-seconds 1800] [--no-stdin-watch]

  It binds a free port and prints exactly one line "PORT <n>" on stdout (flushed), then
  serves until killed, until its stdin reaches end of file, or until --max-seconds pass.
  Keep its stdin an open pipe: a stdin of /dev/null ends it at once (use --no-stdin-watch
  only by hand). C++ tests use library/tests/support/fixture_server.hpp, which does this.

  --tls CERTDIR serves TLS with CERTDIR/cert.pem and CERTDIR/key.pem (see servers.tls);
  clients trust CERTDIR/ca.pem through SSL_CERT_FILE.
  --log FILE appends every request's exact raw bytes as records "REQUEST <n>\\n<n bytes>\\n"
  (read them back with read_request_log). GET /__requests returns the same records over
  HTTP (requests to /__* paths are not recorded).
  --set KEY=VALUE fills server.options, for route modules that need parameters.

Route modules (other engineers' own files, e.g. tests/servers/routes_icy.py) expose
  ROUTES = {"/exact": handler, "/prefix/*": handler, ...}
and/or
  def register(server): server.route("/path", handler)
A path ending in "*" matches by prefix (longest prefix wins; exact paths win over prefixes).
Matching ignores the query string.

Handler signature:  handler(conn: Connection, req: Request) -> None | True
  conn: raw socket access (conn.send, conn.send_paced, conn.drip, conn.sleep, conn.stall,
        conn.close, conn.reset, conn.recv, conn.server for host/port/base_url/options).
  req:  method, target, version, path, query (dict of lists), headers (list of (name, value)
        in order, Latin-1), header(name) (case-insensitive), body, raw (exact bytes received).
  Returning None closes the connection; returning True keeps it open for another request.
  A handler that outlives its connection deadline gets DeadlineReached from conn calls; a
  gone peer gives PeerGone. Both end the connection quietly.

Ready-made handler factories (usable as ROUTES values): static, html, status, redirect,
paced, drip, stall, drop_after, endless_head, garbage, icy, close_mid_head, reset_now.
Lower-level builders: head(), respond(), icy_metadata_block(), icy_send().

Python tests: FixtureServer(...) in-process (server.route(...) with inline handlers), or
start_fixture_server(...) / stop_fixture_server(proc) / running_fixture_server(...) as a
subprocess.
"""

from __future__ import annotations

import argparse
import atexit
import contextlib
import dataclasses
import http
import importlib
import os
import select
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
from typing import Callable, Iterable, Mapping, Sequence

HEAD_LIMIT = 64 * 1024
BODY_LIMIT = 16 * 1024 * 1024
HEAD_READ_SECONDS = 10.0


class PeerGone(Exception):
    """The client closed or reset the connection."""


class DeadlineReached(Exception):
    """The connection's time budget is spent; the handler must end."""


@dataclasses.dataclass
class Request:
    method: str
    target: str
    version: str
    path: str
    query: dict
    headers: list
    body: bytes
    raw: bytes

    def header(self, name: str, default: str | None = None) -> str | None:
        """First value of header `name` (case-insensitive), or `default`."""
        lname = name.lower()
        for key, value in self.headers:
            if key.lower() == lname:
                return value
        return default


class Connection:
    """One accepted client socket with a deadline; every send/wait honours both."""

    def __init__(self, sock: socket.socket, server: "FixtureServer", peer, deadline: float):
        self.sock = sock
        self.server = server
        self.peer = peer
        self.deadline = deadline
        self.sent = 0
        self.closed = False
        self._buffer = b""

    def remaining(self) -> float:
        return self.deadline - time.monotonic()

    def _check_deadline(self) -> None:
        if self.remaining() <= 0:
            raise DeadlineReached()

    def send(self, data: bytes) -> None:
        """Sends all of `data`; raises PeerGone or DeadlineReached."""
        view = memoryview(data)
        while view:
            self._check_deadline()
            self.sock.settimeout(min(1.0, max(0.01, self.remaining())))
            try:
                n = self.sock.send(view)
            except socket.timeout:
                continue
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError) as e:
                raise PeerGone() from e
            view = view[n:]
            self.sent += n

    def sleep(self, seconds: float) -> None:
        """Waits `seconds` (capped by the deadline); raises PeerGone if the client leaves."""
        end = min(time.monotonic() + seconds, self.deadline)
        while True:
            left = end - time.monotonic()
            if left <= 0:
                break
            try:
                readable, _, _ = select.select([self.sock], [], [], min(left, 0.5))
            except (OSError, ValueError) as e:
                raise PeerGone() from e
            if readable:
                try:
                    self.sock.settimeout(0.1)
                    chunk = self.sock.recv(65536)
                except (socket.timeout, ssl.SSLWantReadError):
                    continue
                except (ConnectionResetError, ssl.SSLError, OSError) as e:
                    raise PeerGone() from e
                if not chunk:
                    raise PeerGone()
                # Further client bytes (pipelined requests) are kept, not lost.
                self._buffer += chunk
        self._check_deadline()

    def stall(self) -> None:
        """Sends nothing until the client leaves or the deadline passes."""
        self.sleep(self.remaining())
        raise DeadlineReached()

    def send_paced(self, data: bytes, bytes_per_second: float, chunk: int | None = None) -> None:
        """Sends `data` at `bytes_per_second` on a fixed schedule (no drift)."""
        if chunk is None:
            chunk = max(1, int(bytes_per_second / 20))
        start = time.monotonic()
        done = 0
        while done < len(data):
            piece = data[done:done + chunk]
            self.send(piece)
            done += len(piece)
            due = start + done / bytes_per_second
            wait = due - time.monotonic()
            if wait > 0:
                self.sleep(wait)

    def drip(self, data: bytes, interval: float = 1.0, step: int = 1) -> None:
        """Sends `step` bytes of `data` every `interval` seconds."""
        for i in range(0, len(data), step):
            if i:
                self.sleep(interval)
            self.send(data[i:i + step])

    def recv(self, n: int = 65536, timeout: float = 5.0) -> bytes:
        """Reads up to `n` bytes (buffered ones first); b"" at end of stream.

        Raises TimeoutError when nothing arrives within `timeout`, DeadlineReached past the
        connection deadline, PeerGone on a reset.
        """
        if self._buffer:
            out, self._buffer = self._buffer[:n], self._buffer[n:]
            return out
        self._check_deadline()
        self.sock.settimeout(max(0.01, min(timeout, self.remaining())))
        try:
            return self.sock.recv(n)
        except socket.timeout:
            self._check_deadline()
            raise
        except (ConnectionResetError, ssl.SSLError) as e:
            raise PeerGone() from e

    def close(self) -> None:
        """Orderly close: FIN after all sent bytes, then a short drain so nothing is reset."""
        if self.closed:
            return
        self.closed = True
        try:
            if isinstance(self.sock, ssl.SSLSocket):
                # Send close_notify (OpenSSL 3 clients call a bare EOF an error) without
                # waiting for the client's.
                self.sock.settimeout(0.0)
                with contextlib.suppress(ssl.SSLError, OSError):
                    self.sock.unwrap()
            self.sock.shutdown(socket.SHUT_WR)
            end = time.monotonic() + 1.0
            self.sock.settimeout(0.2)
            while time.monotonic() < end:
                try:
                    if not self.sock.recv(65536):
                        break
                except socket.timeout:
                    continue
        except OSError:
            pass
        finally:
            with contextlib.suppress(OSError):
                self.sock.close()

    def reset(self) -> None:
        """Abortive close: the client sees a TCP RST (ECONNRESET)."""
        if self.closed:
            return
        self.closed = True
        with contextlib.suppress(OSError):
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        with contextlib.suppress(OSError):
            # Close the OS socket directly: an SSL close would first try to talk.
            if isinstance(self.sock, ssl.SSLSocket):
                os.close(self.sock.detach())
            else:
                self.sock.close()

    def read_request(self) -> Request | None:
        """Reads one request head (+ Content-Length body). None if the client sent nothing.

        Anything received that is not a complete request is logged raw and ends the connection.
        """
        data = self._buffer
        self._buffer = b""
        limit = min(self.deadline, time.monotonic() + HEAD_READ_SECONDS)
        while True:
            end = _head_end(data)
            if end is not None:
                break
            chunk = b""
            if len(data) <= HEAD_LIMIT and time.monotonic() < limit:
                self.sock.settimeout(max(0.01, limit - time.monotonic()))
                try:
                    chunk = self.sock.recv(65536)
                except socket.timeout:
                    continue
                except (ssl.SSLError, OSError):
                    chunk = b""
            if not chunk:
                if data:
                    self.server._record(data)
                return None
            data += chunk
        head, rest = data[:end], data[end:]
        req = _parse_head(head)
        if req is None:
            self.server._record(data)
            return None
        length = req.header("Content-Length")
        body = b""
        if length and length.strip().isdigit():
            want = min(int(length.strip()), BODY_LIMIT)
            while len(rest) < want and time.monotonic() < limit:
                self.sock.settimeout(max(0.01, limit - time.monotonic()))
                try:
                    chunk = self.sock.recv(65536)
                except (socket.timeout, ssl.SSLError, OSError):
                    break
                if not chunk:
                    break
                rest += chunk
            body, rest = rest[:want], rest[want:]
        self._buffer = rest
        req.body = body
        req.raw = head + body
        return req


def _head_end(data: bytes) -> int | None:
    i = data.find(b"\r\n\r\n")
    j = data.find(b"\n\n")
    candidates = [x + 4 for x in (i,) if x >= 0] + [x + 2 for x in (j,) if x >= 0]
    return min(candidates) if candidates else None


def _parse_head(head: bytes) -> Request | None:
    lines = head.decode("latin-1").replace("\r\n", "\n").split("\n")
    parts = lines[0].split(" ")
    if len(parts) != 3:
        return None
    method, target, version = parts
    headers = []
    for line in lines[1:]:
        if not line:
            continue
        name, sep, value = line.partition(":")
        if not sep:
            return None
        headers.append((name.strip(), value.strip()))
    split = urllib.parse.urlsplit(target)
    path = split.path or "/"
    query = urllib.parse.parse_qs(split.query, keep_blank_values=True)
    return Request(method, target, version, path, query, headers, b"", head)


Handler = Callable[[Connection, Request], "bool | None"]


class FixtureServer:
    """The server: routes, listening socket, request log. Use in-process or via main()."""

    def __init__(self, host: str = "127.0.0.1", port: int = 0, tls_dir: str | None = None,
                 log_path: str | None = None, conn_seconds: float = 60.0,
                 options: Mapping[str, str] | None = None):
        self.host = host
        self.conn_seconds = conn_seconds
        self.options = dict(options or {})
        self.log_path = log_path
        self._exact: dict[str, Handler] = {}
        self._prefix: dict[str, Handler] = {}
        self._lock = threading.Lock()
        self._requests: list[bytes] = []
        self._stopping = threading.Event()
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self._listener = socket.socket(family, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind((host, port))
        self._listener.listen(128)
        self.port = self._listener.getsockname()[1]
        self._tls = None
        if tls_dir:
            self._tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self._tls.load_cert_chain(os.path.join(tls_dir, "cert.pem"),
                                      os.path.join(tls_dir, "key.pem"))
        self.scheme = "https" if self._tls else "http"
        self._thread: threading.Thread | None = None
        self.route("/__requests", _requests_route)

    @property
    def base_url(self) -> str:
        """scheme://host:port with IPv6 hosts bracketed, no trailing slash."""
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{self.scheme}://{host}:{self.port}"

    def url(self, path: str = "/") -> str:
        return self.base_url + path

    def route(self, path: str, handler: Handler) -> None:
        """Adds a handler; a path ending in '*' matches by prefix."""
        with self._lock:
            if path.endswith("*"):
                self._prefix[path[:-1]] = handler
            else:
                self._exact[path] = handler

    def add_routes(self, source) -> None:
        """Adds a module's (or dict's) ROUTES and calls its register(server)."""
        if isinstance(source, str):
            source = importlib.import_module(source)
        if isinstance(source, Mapping):
            for path, handler in source.items():
                self.route(path, handler)
            return
        for path, handler in getattr(source, "ROUTES", {}).items():
            self.route(path, handler)
        register = getattr(source, "register", None)
        if register is not None:
            register(self)

    def requests(self) -> list[bytes]:
        """Raw bytes of every recorded request so far, in arrival order."""
        with self._lock:
            return list(self._requests)

    def _record(self, raw: bytes) -> None:
        with self._lock:
            self._requests.append(raw)
            if self.log_path:
                with open(self.log_path, "ab") as f:
                    f.write(b"REQUEST %d\n" % len(raw) + raw + b"\n")

    def _find(self, path: str) -> Handler | None:
        with self._lock:
            if path in self._exact:
                return self._exact[path]
            best = None
            for prefix, handler in self._prefix.items():
                if path.startswith(prefix) and (best is None or len(prefix) > len(best[0])):
                    best = (prefix, handler)
            return best[1] if best else None

    def start(self) -> "FixtureServer":
        """Serves on a daemon thread; returns self."""
        self._thread = threading.Thread(target=self.serve_forever, name="fixture-accept",
                                        daemon=True)
        self._thread.start()
        return self

    def serve_forever(self) -> None:
        self._listener.settimeout(0.5)
        while not self._stopping.is_set():
            try:
                sock, peer = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            threading.Thread(target=self._serve_connection, args=(sock, peer),
                             name="fixture-conn", daemon=True).start()

    def stop(self) -> None:
        self._stopping.set()
        with contextlib.suppress(OSError):
            self._listener.close()
        if self._thread is not None:
            self._thread.join(timeout=2)

    def __enter__(self) -> "FixtureServer":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def _serve_connection(self, sock: socket.socket, peer) -> None:
        deadline = time.monotonic() + self.conn_seconds
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        if self._tls is not None:
            try:
                sock.settimeout(HEAD_READ_SECONDS)
                sock = self._tls.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                with contextlib.suppress(OSError):
                    sock.close()
                return
        conn = Connection(sock, self, peer, deadline)
        try:
            while True:
                req = conn.read_request()
                if req is None:
                    break
                if not req.path.startswith("/__"):
                    self._record(req.raw)
                handler = self._find(req.path) or not_found
                if handler(conn, req) is not True or conn.closed:
                    break
        except (PeerGone, DeadlineReached):
            pass
        except Exception as e:  # a broken route must not kill the server
            print(f"fixture_server: handler error on {peer}: {e!r}", file=sys.stderr, flush=True)
        finally:
            conn.close()


# ---------------------------------------------------------------- building replies

def head(status: int = 200, headers: Iterable[tuple[str, str]] | Mapping[str, str] = (),
         reason: str | None = None, version: str = "HTTP/1.1") -> bytes:
    """Status line + headers + blank line. `version` may be "ICY" for "ICY 200 OK"."""
    if reason is None:
        try:
            reason = http.HTTPStatus(status).phrase
        except ValueError:
            reason = "Unknown"
    items = headers.items() if isinstance(headers, Mapping) else headers
    out = f"{version} {status} {reason}\r\n"
    for name, value in items:
        out += f"{name}: {value}\r\n"
    return (out + "\r\n").encode("latin-1")


def respond(conn: Connection, status: int = 200, body: bytes = b"",
            content_type: str | None = None, headers: Iterable[tuple[str, str]] = (),
            reason: str | None = None, version: str = "HTTP/1.1",
            content_length: bool = True) -> None:
    """Sends a complete reply with Connection: close (and Content-Length unless told not to)."""
    if isinstance(body, str):
        body = body.encode("utf-8")
    items = list(headers.items() if isinstance(headers, Mapping) else headers)
    names = {n.lower() for n, _ in items}
    if content_type and "content-type" not in names:
        items.append(("Content-Type", content_type))
    if content_length and "content-length" not in names:
        items.append(("Content-Length", str(len(body))))
    if "connection" not in names and version != "ICY":
        items.append(("Connection", "close"))
    conn.send(head(status, items, reason, version) + body)


def icy_metadata_block(title: str | bytes | None, encoding: str = "latin-1",
                       url: str | None = None, raw: bytes | None = None) -> bytes:
    """One ICY metadata block: length byte (len/16) + StreamTitle='...'; padded with NULs.

    None gives the empty block b"\\x00". `raw` sends given bytes as the block's text verbatim.
    """
    if raw is None:
        if title is None:
            return b"\x00"
        text = title if isinstance(title, bytes) else title.encode(encoding)
        raw = b"StreamTitle='" + text + b"';"
        if url is not None:
            raw += b"StreamUrl='" + url.encode(encoding) + b"';"
    n = (len(raw) + 15) // 16
    if n > 255:
        raise ValueError("ICY metadata block longer than 4080 bytes")
    return bytes([n]) + raw + b"\x00" * (n * 16 - len(raw))


def icy_send(conn: Connection, audio: bytes, metaint: int, titles: Sequence,
             bytes_per_second: float | None = None, blocks_per_title: int = 1,
             repeat_unchanged: bool = False, loop: bool = True,
             total_bytes: int | None = None, encoding: str = "latin-1") -> None:
    """Sends `audio` (looped) with a metadata block after every `metaint` audio bytes.

    Block i carries titles[i // blocks_per_title] (the last title stays); an unchanged title
    is sent as the empty block unless `repeat_unchanged`. Titles may be str, bytes, None, or
    ready-made blocks wrapped as ("raw", bytes). Ends after `total_bytes` audio bytes, at the
    end of `audio` when not looping, or at the connection deadline.
    """
    if not audio:
        raise ValueError("icy_send needs audio bytes")
    pos = 0
    sent_audio = 0
    block_index = 0
    last = object()
    while total_bytes is None or sent_audio < total_bytes:
        want = metaint if total_bytes is None else min(metaint, total_bytes - sent_audio)
        piece = b""
        while len(piece) < want:
            take = audio[pos:pos + want - len(piece)]
            piece += take
            pos += len(take)
            if pos >= len(audio):
                if not loop:
                    break
                pos = 0
        if bytes_per_second:
            conn.send_paced(piece, bytes_per_second)
        else:
            conn.send(piece)
        sent_audio += len(piece)
        if len(piece) < metaint:
            break
        entry = titles[min(block_index // blocks_per_title, len(titles) - 1)] if titles else None
        block_index += 1
        if entry == last and not repeat_unchanged:
            conn.send(b"\x00")
            continue
        last = entry
        if isinstance(entry, tuple) and entry[0] == "raw":
            conn.send(entry[1])
        else:
            conn.send(icy_metadata_block(entry, encoding))


# ---------------------------------------------------------------- handler factories

def not_found(conn: Connection, req: Request) -> None:
    respond(conn, 404, b"Not Found\n", "text/plain")


def static(body: bytes | str, content_type: str = "application/octet-stream", status: int = 200,
           headers: Iterable[tuple[str, str]] = (), version: str = "HTTP/1.1",
           content_length: bool = True) -> Handler:
    """Serves fixed bytes (a str is UTF-8)."""
    def handler(conn: Connection, req: Request) -> None:
        respond(conn, status, body if req.method != "HEAD" else b"", content_type, headers,
                version=version, content_length=content_length)
    return handler


def html(page: str, status: int = 200) -> Handler:
    return static(page, "text/html; charset=utf-8", status)


def status(code: int, body: bytes | str = b"", reason: str | None = None,
           headers: Iterable[tuple[str, str]] = ()) -> Handler:
    def handler(conn: Connection, req: Request) -> None:
        respond(conn, code, body, "text/plain" if body else None, headers, reason)
    return handler


def redirect(location: str, code: int = 302) -> Handler:
    """Redirects to `location`; "{base}" in it becomes the server's base URL (absolute form)."""
    def handler(conn: Connection, req: Request) -> None:
        target = location.replace("{base}", conn.server.base_url)
        respond(conn, code, b"", None, [("Location", target)])
    return handler


def paced(data: bytes, bytes_per_second: float, content_type: str = "audio/mpeg",
          headers: Iterable[tuple[str, str]] = (), loop: bool = False,
          version: str = "HTTP/1.1") -> Handler:
    """Streams `data` at a fixed rate without Content-Length; loops until the deadline if asked."""
    def handler(conn: Connection, req: Request) -> None:
        conn.send(head(200, [("Content-Type", content_type), *headers], version=version))
        while True:
            conn.send_paced(data, bytes_per_second)
            if not loop:
                return
    return handler


def drip(data: bytes, interval: float = 1.0, step: int = 1, send_head: bytes | None = None) -> Handler:
    """Sends `send_head` at once (if given), then `step` bytes of `data` per `interval`."""
    def handler(conn: Connection, req: Request) -> None:
        if send_head:
            conn.send(send_head)
        conn.drip(data, interval, step)
    return handler


def stall(send_head: bytes | None = None) -> Handler:
    """Optionally sends `send_head`, then nothing until the client leaves or the deadline."""
    def handler(conn: Connection, req: Request) -> None:
        if send_head:
            conn.send(send_head)
        conn.stall()
    return handler


def drop_after(nbytes: int, data: bytes, content_type: str = "audio/mpeg",
               reset: bool = False, announce_length: int | None = None) -> Handler:
    """Sends a 200 head and `nbytes` of `data` (looped), then closes (FIN) or resets (RST)."""
    def handler(conn: Connection, req: Request) -> None:
        hdrs = [("Content-Type", content_type)]
        if announce_length is not None:
            hdrs.append(("Content-Length", str(announce_length)))
        conn.send(head(200, hdrs))
        body = (data * (nbytes // max(1, len(data)) + 1))[:nbytes]
        conn.send(body)
        if reset:
            conn.reset()
        else:
            conn.close()
    return handler


def close_mid_head(partial: bytes = b"HTTP/1.1 200 OK\r\nContent-Type: audio/mp") -> Handler:
    """Sends part of a head and closes."""
    def handler(conn: Connection, req: Request) -> None:
        conn.send(partial)
        conn.close()
    return handler


def reset_now() -> Handler:
    """Resets the connection as soon as the request is read."""
    def handler(conn: Connection, req: Request) -> None:
        conn.reset()
    return handler


def endless_head(bytes_per_second: float | None = None, limit: int = 256 * 1024 * 1024) -> Handler:
    """A status line, then header lines forever (up to `limit` bytes or the deadline)."""
    def handler(conn: Connection, req: Request) -> None:
        conn.send(b"HTTP/1.1 200 OK\r\n")
        i = 0
        while conn.sent < limit:
            line = b"X-Filler-%d: %s\r\n" % (i, b"x" * 64)
            if bytes_per_second:
                conn.send_paced(line * 16, bytes_per_second)
            else:
                conn.send(line * 256)
            i += 1
    return handler


def garbage(nbytes: int = 4096, seed: int = 1, then_close: bool = True) -> Handler:
    """Replies with `nbytes` of deterministic non-HTTP bytes."""
    def handler(conn: Connection, req: Request) -> None:
        state = seed
        out = bytearray()
        while len(out) < nbytes:
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            out.append((state >> 16) & 0xFF)
        conn.send(b"\x16\xfe" + bytes(out))
        if then_close:
            conn.close()
    return handler


def icy(audio: bytes, metaint: int, titles: Sequence, content_type: str = "audio/mpeg",
        headers: Iterable[tuple[str, str]] = (), version: str = "ICY",
        bytes_per_second: float | None = 16000, only_if_asked: bool = True, **kwargs) -> Handler:
    """A Shoutcast-style stream: "ICY 200 OK" head, icy-metaint and interleaved titles.

    Sends plain audio without metaint when the client did not ask with Icy-MetaData: 1 (and
    `only_if_asked`). Extra keyword arguments go to icy_send.
    """
    def handler(conn: Connection, req: Request) -> None:
        asked = (req.header("Icy-MetaData", "") or "").strip() == "1"
        hdrs = [("Content-Type", content_type), *headers]
        if asked or not only_if_asked:
            conn.send(head(200, hdrs + [("icy-metaint", str(metaint))], version=version))
            icy_send(conn, audio, metaint, titles, bytes_per_second, **kwargs)
        else:
            conn.send(head(200, hdrs, version=version))
            while True:
                if bytes_per_second:
                    conn.send_paced(audio, bytes_per_second)
                else:
                    conn.send(audio)
    return handler


def _requests_route(conn: Connection, req: Request) -> None:
    body = b"".join(b"REQUEST %d\n" % len(r) + r + b"\n" for r in conn.server.requests())
    respond(conn, 200, body, "application/octet-stream")


# ---------------------------------------------------------------- request log

def parse_request_log(data: bytes) -> list[bytes]:
    """Splits "REQUEST <n>\\n<n bytes>\\n" records into the raw requests."""
    out = []
    pos = 0
    while pos < len(data):
        nl = data.index(b"\n", pos)
        tag, _, size = data[pos:nl].partition(b" ")
        if tag != b"REQUEST":
            raise ValueError(f"bad request log record at {pos}")
        n = int(size)
        out.append(data[nl + 1:nl + 1 + n])
        pos = nl + 1 + n + 1
    return out


def read_request_log(path: str) -> list[bytes]:
    try:
        with open(path, "rb") as f:
            return parse_request_log(f.read())
    except FileNotFoundError:
        return []


# ---------------------------------------------------------------- subprocess helpers

_started: list[subprocess.Popen] = []


def start_fixture_server(routes: Sequence[str] | str = (), host: str = "127.0.0.1",
                         tls: str | None = None, log: str | None = None,
                         options: Mapping[str, str] | None = None, conn_seconds: float = 60.0,
                         max_seconds: float = 1800.0, env: Mapping[str, str] | None = None,
                         startup_seconds: float = 10.0) -> tuple[subprocess.Popen, int]:
    """Starts `python3 -m servers.fixture_server` and returns (proc, port).

    The request log goes to `log`, or to a fresh temp file; its path is proc.fixture_log.
    Stop with stop_fixture_server(proc) (e.g. via TestCase.addCleanup); any left running are
    stopped at interpreter exit, and the server also ends when this process dies.
    """
    if isinstance(routes, str):
        routes = [routes]
    if log is None:
        fd, log = tempfile.mkstemp(prefix="fixture-log-")
        os.close(fd)
    cmd = [sys.executable, "-m", "servers.fixture_server", "--host", host, "--log", log,
           "--conn-seconds", str(conn_seconds), "--max-seconds", str(max_seconds)]
    if routes:
        cmd += ["--routes", ",".join(routes)]
    if tls:
        cmd += ["--tls", tls]
    for key, value in (options or {}).items():
        cmd += ["--set", f"{key}={value}"]
    child_env = dict(os.environ if env is None else env)
    tests_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    child_env["PYTHONPATH"] = tests_dir + (os.pathsep + child_env["PYTHONPATH"]
                                           if child_env.get("PYTHONPATH") else "")
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            env=child_env, start_new_session=True)
    _started.append(proc)
    ready, _, _ = select.select([proc.stdout], [], [], startup_seconds)
    line = proc.stdout.readline() if ready else b""
    if not line.startswith(b"PORT "):
        stop_fixture_server(proc)
        raise RuntimeError(f"fixture server did not start: {cmd!r} said {line!r}")
    proc.fixture_log = log
    return proc, int(line.split()[1])


def stop_fixture_server(proc: subprocess.Popen) -> None:
    """Kills the server's process group and reaps it. Safe to call twice."""
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError, PermissionError):
            os.killpg(proc.pid, signal.SIGKILL)
    with contextlib.suppress(subprocess.TimeoutExpired):
        proc.wait(timeout=5)
    for stream in (proc.stdin, proc.stdout):
        if stream:
            with contextlib.suppress(OSError):
                stream.close()
    if proc in _started:
        _started.remove(proc)


@atexit.register
def _stop_all() -> None:
    for proc in list(_started):
        stop_fixture_server(proc)


@dataclasses.dataclass
class RunningServer:
    proc: subprocess.Popen
    port: int
    host: str
    scheme: str
    log_path: str

    def url(self, path: str = "/") -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{self.scheme}://{host}:{self.port}{path}"

    def requests(self) -> list[bytes]:
        return read_request_log(self.log_path)


@contextlib.contextmanager
def running_fixture_server(routes: Sequence[str] | str = (), host: str = "127.0.0.1",
                           tls: str | None = None, **kwargs):
    """Context manager over start_fixture_server; yields a RunningServer."""
    proc, port = start_fixture_server(routes, host, tls, **kwargs)
    try:
        yield RunningServer(proc, port, host, "https" if tls else "http", proc.fixture_log)
    finally:
        stop_fixture_server(proc)
        if "log" not in kwargs:
            with contextlib.suppress(OSError):
                os.unlink(proc.fixture_log)


# ---------------------------------------------------------------- command line

def _watch_stdin() -> None:
    try:
        while os.read(0, 4096):
            pass
    except OSError:
        pass
    os._exit(0)


def main(argv: Sequence[str] | None = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m servers.fixture_server")
    parser.add_argument("--routes", action="append", default=[],
                        help="comma-separated route modules (repeatable)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--tls", metavar="CERTDIR")
    parser.add_argument("--log", metavar="FILE")
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    parser.add_argument("--conn-seconds", type=float, default=60.0)
    parser.add_argument("--max-seconds", type=float, default=1800.0)
    parser.add_argument("--no-stdin-watch", action="store_true")
    args = parser.parse_args(argv)
    options = dict(item.partition("=")[::2] for item in args.set)
    server = FixtureServer(args.host, args.port, args.tls, args.log, args.conn_seconds, options)
    for group in args.routes:
        for name in filter(None, (n.strip() for n in group.split(","))):
            server.add_routes(name)
    if not args.no_stdin_watch:
        threading.Thread(target=_watch_stdin, name="stdin-watch", daemon=True).start()
    lifetime = threading.Timer(args.max_seconds, lambda: os._exit(0))
    lifetime.daemon = True
    lifetime.start()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print(f"PORT {server.port}", flush=True)
    server.serve_forever()
    return 0


if __name__ == "__main__":
    sys.exit(main())
