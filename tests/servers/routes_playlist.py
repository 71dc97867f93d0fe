"""Routes for address resolution and the station pipeline: PLS and M3U playlists (good,
dead, nested, redirected, too large, endless, empty, HTML, junk) and small WAV audio.

Use:  python3 -m servers.fixture_server --routes servers.routes_playlist

Every playlist names its entries with the server's own base address; "{refused}" entries
point at a loopback port that was free a moment ago, so connecting to it is refused.
"""

from __future__ import annotations

import math
import socket
import struct

from servers import fixture_server as fs

RATE = 8000


def wav(seconds: float, rate: int = RATE, data_size: int | None = None) -> bytes:
    """A mono 16-bit sine WAV; `data_size` overrides the size written in the header."""
    frames = int(seconds * rate)
    samples = b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / rate)))
                       for i in range(frames))
    size = len(samples) if data_size is None else data_size
    header = (b"RIFF" + struct.pack("<I", min(0xFFFFFFFF, 36 + size)) + b"WAVE" +
              b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16) +
              b"data" + struct.pack("<I", size))
    return header + samples


def refused_port() -> int:
    """A loopback port nobody listens on (bound and closed again)."""
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


TONE = wav(1.0)
SECOND_OF_SAMPLES = wav(1.0)[44:]


def live_wav(conn: fs.Connection, req: fs.Request) -> None:
    """An endless WAV (no length): a burst of ten seconds at once, as streaming servers
    send a new listener, then real-time pace."""
    conn.send(fs.head(200, [("Content-Type", "audio/wav")]))
    conn.send(wav(0, data_size=0x7FFFFFF0) + SECOND_OF_SAMPLES * 10)
    while True:
        conn.send_paced(SECOND_OF_SAMPLES, RATE * 2)


def endless_playlist(conn: fs.Connection, req: fs.Request) -> None:
    """A PLS body that never ends: one more entry line every 50 ms."""
    conn.send(fs.head(200, [("Content-Type", "audio/x-scpls")]))
    conn.send(b"[playlist]\n")
    i = 0
    while True:
        i += 1
        conn.send(b"Title%d=still coming\n" % i)
        conn.sleep(0.05)


def endless_fast_playlist(conn: fs.Connection, req: fs.Request) -> None:
    """A PLS body without a length that grows as fast as the client reads."""
    conn.send(fs.head(200, [("Content-Type", "audio/x-scpls")]))
    line = b"Title=" + b"x" * 1017 + b"\n"
    while True:
        conn.send(line * 64)


def junk(nbytes: int) -> bytes:
    state = 7
    out = bytearray()
    while len(out) < nbytes:
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        out.append((state >> 16) & 0xFF)
    return bytes(out)


def register(server: fs.FixtureServer) -> None:
    base = server.base_url
    refused = f"http://127.0.0.1:{refused_port()}/live"

    def pls(*entries: str) -> bytes:
        lines = ["[playlist]"] + [f"File{i + 1}={e}" for i, e in enumerate(entries)]
        lines.append(f"NumberOfEntries={len(entries)}")
        return ("\n".join(lines) + "\n").encode()

    def m3u(*entries: str) -> bytes:
        return ("#EXTM3U\n" + "".join(f"#EXTINF:-1,Radio\n{e}\n" for e in entries)).encode()

    routes = {
        # Audio.
        "/audio/tone.wav": fs.static(TONE, "audio/wav"),
        "/audio/two_batches.wav": fs.static(wav(8192 / RATE), "audio/wav"),
        "/audio/live.wav": live_wav,
        "/audio/stall": fs.stall(fs.head(200, [("Content-Type", "audio/mpeg")])),
        # Opens (its first byte comes at once) but never gives the probe enough.
        "/audio/drip.wav": fs.drip(TONE, interval=1.0, send_head=fs.head(200, [("Content-Type", "audio/wav")])),
        "/audio/nothing": fs.static(b"", "audio/mpeg"),
        "/audio/junk": fs.static(junk(64 * 1024), "application/octet-stream"),
        # A direct address whose first bytes are a playlist.
        "/direct/disguised": fs.static(pls(f"{base}/audio/tone.wav"), "audio/mpeg"),
        # PLS.
        "/pls/one.pls": fs.static(pls(f"{base}/audio/tone.wav"), "audio/x-scpls"),
        "/pls/dead_first.pls": fs.static(
            pls(refused, f"{base}/missing", f"{base}/audio/tone.wav"), "audio/x-scpls"),
        "/pls/all_dead.pls": fs.static(
            pls(refused, f"{base}/missing", f"{base}/missing2"), "audio/x-scpls"),
        "/pls/slow_first.pls": fs.static(
            pls(f"{base}/audio/stall", f"{base}/audio/tone.wav", f"{base}/audio/live.wav"),
            "audio/x-scpls"),
        "/pls/refused_then_stall.pls": fs.static(
            pls(refused, f"{base}/audio/stall", f"{base}/audio/tone.wav"), "audio/x-scpls"),
        "/pls/m3u_inside.pls": fs.static(m3u(f"{base}/audio/tone.wav"), "audio/x-scpls"),
        "/pls/empty.pls": fs.static(b"", "audio/x-scpls"),
        "/pls/html.pls": fs.html("<!DOCTYPE html>\n<html><body><p>Listen here</p></body></html>\n"),
        "/pls/junk.pls": fs.static(junk(8192), "audio/x-scpls"),
        "/pls/large.pls": fs.static(b"[playlist]\n" + b"Title=" + b"x" * (5 * 1024 * 1024) + b"\n",
                                    "audio/x-scpls"),
        "/pls/large_unannounced.pls": endless_fast_playlist,
        "/pls/endless.pls": endless_playlist,
        "/pls/hls_inside.pls": fs.static(
            b"#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\nseg1.ts\n", "audio/x-scpls"),
        # M3U, also upper case with a query.
        "/m3u/live.m3u": fs.static(m3u(f"{base}/audio/live.wav"), "audio/x-mpegurl"),
        "/UP/LIST.M3U": fs.static(m3u(f"{base}/audio/tone.wav"), "text/plain"),
        # Relative entries after a redirect: the entry must be read against /lists/.
        "/go/radio.m3u": fs.redirect("{base}/lists/radio.m3u?id=7"),
        "/lists/radio.m3u": fs.static(b"#EXTM3U\nstream.wav\n", "audio/x-mpegurl"),
        "/lists/stream.wav": fs.static(TONE, "audio/wav"),
    }
    # /chain/N.m3u leads through N more playlists to the tone; /nest/N.pls never ends.
    for n in range(0, 8):
        nxt = f"{base}/chain/{n - 1}.m3u" if n > 0 else f"{base}/audio/tone.wav"
        routes[f"/chain/{n}.m3u"] = fs.static(m3u(nxt), "audio/x-mpegurl")
        routes[f"/nest/{n}.pls"] = fs.static(pls(f"{base}/nest/{n + 1}.pls"), "audio/x-scpls")
    for path, handler in routes.items():
        server.route(path, handler)
