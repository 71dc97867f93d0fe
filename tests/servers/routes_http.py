"""Routes for the HTTP client and raw ICY fallback tests (--routes servers.routes_http).

/http/*  ordinary HTTP answers for the client: repeated headers, redirect chains, big and
         live bodies, stalls, a head cut off, header lines longer than libcurl keeps, heads
         of many short lines.
/icy/*   answers in the ICY dialect, which the client cannot read and the raw HTTP/1.0
         fallback must: "ICY 200 OK" with a Latin-1 icy-name, ICY redirects, an endless
         status line, over-long heads, a close mid-head, a dripped head, a stalled body.
         Routes that must tell the client's first attempt from the fallback's repeat look
         at the request version: the client speaks HTTP/1.1, the fallback HTTP/1.0.
"""

from __future__ import annotations

from servers import fixture_server as fs

# Body bytes a test can recognise: position i holds i % 251.
PATTERN = bytes(i % 251 for i in range(65536))


def _int(req: fs.Request, name: str, default: int) -> int:
    return int((req.query.get(name) or [str(default)])[0])


def _text(req: fs.Request, name: str, default: str) -> str:
    return (req.query.get(name) or [default])[0]


# ---------------------------------------------------------------- plain HTTP

def _repeated_headers(conn: fs.Connection, req: fs.Request) -> None:
    fs.respond(conn, 200, b"ok", "text/plain",
               [("X-Multi", "first"), ("x-multi", "second"), ("X-Empty", ""),
                ("Bad Name", "skipped"), ("X-Latin", "caf\u00e9")])


def _chain(conn: fs.Connection, req: fs.Request) -> None:
    """302 to /http/chain?n=<n-1> until n is 0, then 200 with the body "end"."""
    n = _int(req, "n", 0)
    if n <= 0:
        fs.respond(conn, 200, b"end", "text/plain")
    else:
        fs.respond(conn, 302, b"", None, [("Location", f"chain?n={n - 1}")])


def _redirect_to(conn: fs.Connection, req: fs.Request) -> None:
    """302 to the query's `to` (with {base} replaced by this server's base URL)."""
    fs.respond(conn, _int(req, "code", 302), b"", None,
               [("Location", _text(req, "to", "/").replace("{base}", conn.server.base_url))])


def _big(conn: fs.Connection, req: fs.Request) -> None:
    """`size` pattern bytes with Content-Length (or chunk-free without it when len=0)."""
    size = _int(req, "size", 1 << 20)
    announce = _int(req, "len", 1)
    hdrs = [("Content-Type", "application/octet-stream"), ("Connection", "close")]
    if announce:
        hdrs.append(("Content-Length", str(size)))
    conn.send(fs.head(200, hdrs))
    sent = 0
    while sent < size:
        piece = PATTERN[: min(len(PATTERN), size - sent)]
        conn.send(piece)
        sent += len(piece)


def _live(conn: fs.Connection, req: fs.Request) -> None:
    """A live body: `rate` bytes per second for `seconds`, then a clean close."""
    rate = _int(req, "rate", 16000)
    seconds = float(_text(req, "seconds", "2"))
    conn.send(fs.head(200, [("Content-Type", "audio/mpeg"), ("Connection", "close")]))
    total = int(rate * seconds)
    data = (PATTERN * (total // len(PATTERN) + 1))[:total]
    conn.send_paced(data, rate)


def _keepalive(conn: fs.Connection, req: fs.Request):
    """A kept-alive answer whose body is the client's port: equal bodies, one connection."""
    body = str(conn.peer[1]).encode()
    conn.send(fs.head(200, [("Content-Type", "text/plain"), ("Content-Length", str(len(body)))]) + body)
    return True


def _long_header(conn: fs.Connection, req: fs.Request) -> None:
    """A header line of `kib` KiB (101 by default): longer than libcurl keeps."""
    conn.send(fs.head(200, [("Content-Type", "audio/mpeg"), ("X-Long", "x" * (_int(req, "kib", 101) * 1024))])
              + PATTERN[:1000])


def _many_headers(conn: fs.Connection, req: fs.Request) -> None:
    """About `kib` KiB of 60-byte header lines, each well below any line bound."""
    lines = [(f"X-Filler-{i:05d}", "x" * 42) for i in range(_int(req, "kib", 120) * 1024 // 60)]
    conn.send(fs.head(200, [("Content-Type", "audio/mpeg"), *lines]) + PATTERN[:1000])


def _long_location(conn: fs.Connection, req: fs.Request) -> None:
    """A redirect whose Location is 1 MiB long."""
    conn.send(fs.head(302, [("Location", "/" + "a" * (1024 * 1024))]))


def _stall_head(conn: fs.Connection, req: fs.Request) -> None:
    conn.stall()


def _stall_body(conn: fs.Connection, req: fs.Request) -> None:
    conn.send(fs.head(200, [("Content-Type", "audio/mpeg")]) + PATTERN[:1000])
    conn.stall()


# ---------------------------------------------------------------- ICY dialect

ICY_NAME = "Caf\u00e9 Radio"  # sent as Latin-1 bytes: not UTF-8


def _icy_ok(conn: fs.Connection, req: fs.Request) -> None:
    """ICY 200 OK with metaint, a Latin-1 name and audio/mpeg; then pattern bytes, paced."""
    conn.send(fs.head(200, [("icy-metaint", "16000"), ("icy-name", ICY_NAME),
                            ("content-type", "audio/mpeg"), ("icy-br", "128")], version="ICY")
              + PATTERN[:4096])
    conn.send_paced(PATTERN[4096:4096 * 4], 64000)


def _icy_status(conn: fs.Connection, req: fs.Request) -> None:
    """A bare ICY status line with the query's `code` and no reason phrase, then a body."""
    conn.send(f"ICY {_int(req, 'code', 404)}\r\ncontent-type: text/plain\r\n\r\nnot here".encode())


def _icy_redirect(conn: fs.Connection, req: fs.Request) -> None:
    """ICY 302 to the query's `to`, {base} replaced."""
    target = _text(req, "to", "/icy/ok").replace("{base}", conn.server.base_url)
    conn.send(fs.head(302, [("Location", target)], version="ICY"))


def _icy_chain(conn: fs.Connection, req: fs.Request) -> None:
    """ICY 302 to /icy/chain?n=<n+1>, forever; with bare=K the K-th answer lacks Location."""
    n = _int(req, "n", 1)
    bare = _int(req, "bare", 0)
    extra = f"&bare={bare}" if bare else ""
    if n == bare:
        conn.send(fs.head(302, [("X-Answer", str(n))], version="ICY"))
    else:
        conn.send(fs.head(302, [("Location", f"/icy/chain?n={n + 1}{extra}")], version="ICY"))


def _icy_then_http_redirect(conn: fs.Connection, req: fs.Request) -> None:
    """ICY to the client; to the fallback "HTTP/1.0 302 Found" towards the query's `to`."""
    if req.version == "HTTP/1.1":
        conn.send(fs.head(200, [("content-type", "audio/mpeg")], version="ICY"))
        return
    target = _text(req, "to", "/icy/ok").replace("{base}", conn.server.base_url)
    conn.send(fs.head(302, [("Location", target)], version="HTTP/1.0"))


def _icy_endless_status(conn: fs.Connection, req: fs.Request) -> None:
    conn.send(b"ICY 200 " + b"x" * 20000)
    conn.stall()


def _icy_long_head(conn: fs.Connection, req: fs.Request) -> None:
    """Short header lines adding up to more than 16384 bytes (or `total`)."""
    total = _int(req, "total", 17000)
    lines = b""
    i = 0
    while len(lines) < total:
        lines += b"x-pad-%05d: %s\r\n" % (i, b"p" * 40)
        i += 1
    conn.send(b"ICY 200 OK\r\n" + lines + b"\r\nbody")
    conn.stall()


def _icy_close_mid_head(conn: fs.Connection, req: fs.Request) -> None:
    conn.send(b"ICY 200 OK\r\nicy-name: cut")
    conn.close()


def _icy_stall_body(conn: fs.Connection, req: fs.Request) -> None:
    """An ICY head and 100 body bytes, then nothing."""
    conn.send(fs.head(200, [("content-type", "audio/mpeg")], version="ICY") + PATTERN[:100])
    conn.stall()


def _icy_drip(conn: fs.Connection, req: fs.Request) -> None:
    """The ICY head one byte every `interval` seconds."""
    conn.drip(b"ICY 200 OK\r\nicy-name: slow\r\n\r\n", float(_text(req, "interval", "0.2")))
    conn.stall()


ROUTES = {
    "/http/headers": _repeated_headers,
    "/http/chain": _chain,
    "/http/redirect": _redirect_to,
    "/http/big": _big,
    "/http/live": _live,
    "/http/keepalive": _keepalive,
    "/http/long-header": _long_header,
    "/http/long-location": _long_location,
    "/http/many-headers": _many_headers,
    "/http/stall-head": _stall_head,
    "/http/stall-body": _stall_body,
    "/http/cut-head": fs.close_mid_head(),
    "/http/not-found": fs.status(404, "missing"),
    "/http/endless-head": fs.endless_head(),
    "/icy/ok": _icy_ok,
    "/icy/status": _icy_status,
    "/icy/redirect": _icy_redirect,
    "/icy/chain": _icy_chain,
    "/icy/http-redirect": _icy_then_http_redirect,
    "/icy/endless-status": _icy_endless_status,
    "/icy/long-head": _icy_long_head,
    "/icy/close-mid-head": _icy_close_mid_head,
    "/icy/drip": _icy_drip,
    "/icy/stall-body": _icy_stall_body,
    "/icy/garbage": fs.garbage(),
}
