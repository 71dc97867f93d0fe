"""Routes for the direct-stream tests: ICY blocks good and bad, drops, outages, pages and
playlists in disguise (--routes servers.routes_direct).

Routes that behave differently from one connection to the next count connections per
"id" query value, so each test names its own. GET /direct/times?id=X lists the monotonic
arrival times of the requests with that id, one per line, for reconnect timing tests.
"""

from __future__ import annotations

import struct
import threading
import time

from servers import fixture_server as fs

# A stand-in for MPEG audio: frame headers the ID3 scanner accepts as audio after a tag.
FRAME = b"\xff\xfb\x90\x64" + bytes(i % 256 for i in range(4, 417))
AUDIO = FRAME * 40

_lock = threading.Lock()
_arrivals: dict[str, list[float]] = {}


def _arrive(req: fs.Request) -> int:
    """Notes the request's arrival under its id; returns how many came before it."""
    key = (req.query.get("id") or [""])[0]
    with _lock:
        times = _arrivals.setdefault(key, [])
        times.append(time.monotonic())
        return len(times) - 1


def _times(conn: fs.Connection, req: fs.Request) -> None:
    key = (req.query.get("id") or [""])[0]
    with _lock:
        times = list(_arrivals.get(key, []))
    fs.respond(conn, 200, "".join(f"{t:.3f}\n" for t in times), "text/plain")


def _int(req: fs.Request, name: str, default: int) -> int:
    return int((req.query.get(name) or [str(default)])[0])


def _live_head(conn: fs.Connection, metaint: int | None = None, content_type: str = "audio/mpeg",
               version: str = "HTTP/1.0", extra=()) -> None:
    headers = [("Content-Type", content_type), ("icy-name", "Direct Test"), ("icy-br", "128"), *extra]
    if metaint:
        headers.append(("icy-metaint", str(metaint)))
    conn.send(fs.head(200, headers, version=version))


def block(text: bytes) -> bytes:
    """A metadata block carrying `text` verbatim, NUL-padded to whole 16-byte units."""
    n = (len(text) + 15) // 16
    return bytes([n]) + text + b"\x00" * (n * 16 - len(text))


def _titles(conn: fs.Connection, req: fs.Request) -> None:
    """ICY dialect, metaint 1000: a fixed run of blocks (titles, repeats, clears), then stalls.

    Audio byte k of the stream is k % 251, so a test can check that no metadata byte
    leaked into the audio and where each record belongs.
    """
    metaint = 1000
    blocks = [
        block(b"StreamTitle='Artist - Song';"),
        block(b"StreamTitle='Artist - Song';"),          # the same: nothing new
        b"\x00",                                           # L = 0: nothing
        block(b"StreamTitle='Caf\xe9 Ol\xe9 - Chanson';"),  # Latin-1
        block(b"StreamUrl='http://x.example/';"),          # no title: cleared
        bytes([1]) + b"\x00" * 16,                         # only NULs: nothing (already clear)
        block(b"StreamTitle='One :: Two - Three';StreamUrl='';"),
    ]
    _live_head(conn, metaint, version="ICY")
    pos = 0
    for b in blocks:
        conn.send(bytes((pos + i) % 251 for i in range(metaint)))
        pos += metaint
        conn.send(b)
    conn.send(bytes((pos + i) % 251 for i in range(metaint)))
    conn.stall()


def _bad_blocks(conn: fs.Connection, req: fs.Request) -> None:
    """Blocks with stray quotes and semicolons, no quotes, junk; then a good title; then a
    block whose length byte promises more than comes before the connection closes."""
    metaint = 64
    blocks = [
        block(b"StreamTitle=Unquoted;"),
        block(b"StreamTitle='It's ; here';"),
        block(b"StreamTitle=''';"),
        block(b"StreamTitle='no end   '  "),
        block(b"StreamTitle='  ';StreamTitle='late';"),    # blank first value: cleared
        block(b";;;'''StreamTitle='"),
        block(b"StreamTitle='End';"),
    ]
    _live_head(conn, metaint, version="ICY")
    for b in blocks:
        conn.send(AUDIO[:metaint])
        conn.send(b)
    conn.send(AUDIO[:metaint])
    conn.send(b"\xff" + b"StreamTitle='cut")  # promises 4080 bytes
    conn.close()


def _drops(conn: fs.Connection, req: fs.Request) -> None:
    """Live stream that sends `bytes` of audio and closes, on every connection."""
    _arrive(req)
    _live_head(conn)
    conn.send(AUDIO[: _int(req, "bytes", 4096)])
    conn.close()


def _audio_then_503(conn: fs.Connection, req: fs.Request) -> None:
    """Audio on the first connection, then 503 for every later request."""
    if _arrive(req) == 0:
        _live_head(conn)
        conn.send(AUDIO[:4096])
        conn.close()
        return
    fs.respond(conn, 503, b"busy\n", "text/plain")


def _audio_then_page(conn: fs.Connection, req: fs.Request) -> None:
    """Audio on the first connection, then an HTML page for every later request."""
    if _arrive(req) == 0:
        _live_head(conn)
        conn.send(AUDIO[:4096])
        conn.close()
        return
    fs.respond(conn, 200, PAGE, "text/html; charset=utf-8")


def _metaint_change(conn: fs.Connection, req: fs.Request) -> None:
    """First connection: metaint 100 and title One, closed after three blocks. Later ones:
    metaint 37 and title Two, then a stall. (An HTTP status line: an ICY one would make
    the client's failed attempt count as the first connection.)"""
    if _arrive(req) == 0:
        _live_head(conn, 100)
        for _ in range(3):
            conn.send(AUDIO[:100])
            conn.send(block(b"StreamTitle='One';"))
        conn.close()
        return
    _live_head(conn, 37)
    for _ in range(3):
        conn.send(AUDIO[:37])
        conn.send(block(b"StreamTitle='Two';"))
    conn.send(AUDIO[:37])
    conn.stall()


def _close_before_audio(conn: fs.Connection, req: fs.Request) -> None:
    """A live head and at once the end, on every connection."""
    _arrive(req)
    _live_head(conn)
    conn.close()


def id3v2_tag(title: str, artist: str) -> bytes:
    """A minimal ID3v2.3 tag with TIT2 and TPE1 (Latin-1 text)."""
    def frame(fid: bytes, text: str) -> bytes:
        data = b"\x00" + text.encode("latin-1")
        return fid + struct.pack(">I", len(data)) + b"\x00\x00" + data
    body = frame(b"TIT2", title) + frame(b"TPE1", artist)
    size = len(body)
    synchsafe = bytes([(size >> 21) & 0x7F, (size >> 14) & 0x7F, (size >> 7) & 0x7F, size & 0x7F])
    return b"ID3\x03\x00\x00" + synchsafe + body


def _in_band_id3(conn: fs.Connection, req: fs.Request) -> None:
    """No metaint; an ID3v2 tag between MPEG frames. ?type= sets the Content-Type."""
    content_type = (req.query.get("type") or ["audio/mpeg"])[0]
    _live_head(conn, content_type=content_type)
    conn.send(AUDIO[:2000] + id3v2_tag("Tagged Song", "Tag Artist") + AUDIO[:2000])
    conn.stall()


# The audio of /direct/title-flood: an ID3v2 header whose 40000-byte tag the scanner
# cannot decide on before its end (it is no tag: no frame follows it), then frames.
FLOOD_TAG = 40000
FLOOD_AUDIO = (b"ID3\x03\x00\x00" + bytes([0, (FLOOD_TAG - 10) >> 14, ((FLOOD_TAG - 10) >> 7) & 0x7F,
                                            (FLOOD_TAG - 10) & 0x7F])
               + bytes(FLOOD_TAG - 10) + FRAME[4:104])


def _title_flood(conn: fs.Connection, req: fs.Request) -> None:
    """metaint 1 and a new title after every audio byte ("flood 0", "flood 1", ...), over
    FLOOD_AUDIO, then a stall: while the ID3 scanner holds the undecided start no audio goes
    out, and every block is a record for a checker that does not read yet."""
    _live_head(conn, 1, version="ICY")
    conn.send(b"".join(FLOOD_AUDIO[k:k + 1] + block(b"StreamTitle='flood %d';" % k)
                       for k in range(len(FLOOD_AUDIO))))
    conn.stall()


PLS = b"[playlist]\nNumberOfEntries=1\nFile1=http://127.0.0.1:9/stream\n"
M3U = b"#EXTM3U\n#EXTINF:-1,Radio\nhttp://127.0.0.1:9/stream\n"
HLS = b"#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n#EXTINF:6.0,\nseg1.ts\n"
PAGE = b"<!DOCTYPE html>\n<html><head><title>Radio</title></head><body>Listen</body></html>\n"


def _disguised(body: bytes, content_type: str | None, metaint: int | None = None):
    def handler(conn: fs.Connection, req: fs.Request) -> None:
        headers = [("Content-Type", content_type)] if content_type else []
        if metaint:
            headers.append(("icy-metaint", str(metaint)))
        conn.send(fs.head(200, headers, version="HTTP/1.0"))
        conn.send(body)
        conn.stall()
    return handler


FINITE = AUDIO[:10000]

ROUTES = {
    "/direct/times": _times,
    "/direct/titles": _titles,
    "/direct/bad-blocks": _bad_blocks,
    "/direct/drops": _drops,
    "/direct/audio-then-503": _audio_then_503,
    "/direct/audio-then-page": _audio_then_page,
    "/direct/metaint-change": _metaint_change,
    "/direct/close-before-audio": _close_before_audio,
    "/direct/id3": _in_band_id3,
    "/direct/title-flood": _title_flood,
    "/direct/finite": fs.static(FINITE, "audio/mpeg"),
    "/direct/finite-empty": fs.static(b"", "audio/mpeg"),
    "/direct/not-found": fs.status(404, b"gone\n"),
    "/direct/silent": fs.stall(fs.head(200, [("Content-Type", "audio/mpeg")], version="HTTP/1.0")),
    "/direct/pls": _disguised(PLS, None),
    "/direct/m3u": _disguised(M3U, "audio/mpeg"),
    "/direct/hls": _disguised(HLS, "application/octet-stream"),
    "/direct/page": _disguised(PAGE, "text/html; charset=utf-8", metaint=8192),
    "/direct/page-with-playlist": _disguised(M3U, "text/html"),
    "/direct/mp3": _disguised(AUDIO, "audio/mpeg", metaint=16000),
}
