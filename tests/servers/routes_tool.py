"""Stations for the tool's end-to-end tests, served by a FixtureServer on loopback.

    from servers.routes_tool import ToolStations

    with ToolStations() as st:             # makes its MP3 with ffmpeg, serves on 127.0.0.1
        st.url("live.mp3")                  # http://127.0.0.1:<port>/tool/live.mp3
        st.refused_url()                    # an address on a port nobody listens on

Routes (all real MP3 audio, 128 kbit/s, 44.1 kHz stereo, a 440 Hz tone, -24.1 dBFS
mean level in stereo):
  live.mp3      HTTP/1.0 live stream: a 2 s burst, then real time, looped; icy-name, icy-br
  icy           the ICY 200 OK dialect with a Latin-1 icy-name ("Radio Café") and titles
  icy-titles    the ICY dialect with a new title every 2000 audio bytes (?metaint=N: every
                N), sent as fast as it is read
  slow.mp3      a 1.5 s burst, then half of real time
  lying-id3.mp3 live.mp3 behind an ID3v2 header that claims a 256 MiB tag
  file.mp3      a finite 3 s file with Content-Length, sent at once
  page          an HTML page          missing   404
  never         reads the request and never answers
  list.pls      PLS whose first entry refuses and whose second is live.mp3
  list.m3u      M3U naming live.mp3
Hostile ones for the reliability run:
  drip          a 200 head, then one byte a second
  head-drip     a status line, then one header byte a second
  icy-head-drip the same after an ICY 200 OK status line
  endless-head  header lines forever
  reset         a 200 head and 1 s of audio, then a TCP reset
  garbage       bytes that are no HTTP at all
"""

from __future__ import annotations

import os
import socket
import subprocess
import tempfile

from servers import fixture_server as fs

BYTES_PER_SECOND = 128_000 // 8
# lavfi's sine has an amplitude of 1/8 (-21.1 dBFS mean level in mono); made stereo, each
# channel carries it 3 dB lower.
TONE_DBFS = -24.1


def make_tone_mp3(path: str, seconds: float) -> bytes:
    """A CBR MP3 of lavfi's 440 Hz sine (amplitude 1/8), written to `path` and returned."""
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                    f"sine=frequency=440:sample_rate=44100:duration={seconds}", "-ac", "2",
                    "-c:a", "libmp3lame", "-b:a", "128k", "-f", "mp3", path],
                   check=True, timeout=60)
    with open(path, "rb") as f:
        return f.read()


def _paced_live(audio: bytes, burst_seconds: float, speed: float, name: str | None, prefix: bytes = b""):
    def handler(conn: fs.Connection, req: fs.Request) -> None:
        headers = [("Content-Type", "audio/mpeg"), ("icy-br", "128")]
        if name:
            headers.append(("icy-name", name))
        conn.send(fs.head(200, headers, version="HTTP/1.0") + prefix)
        burst = int(BYTES_PER_SECOND * burst_seconds)
        conn.send(audio[:burst])
        pos = burst
        while True:
            piece = audio[pos:pos + 4096]
            if not piece:
                pos = 0
                continue
            conn.send_paced(piece, BYTES_PER_SECOND * speed)
            pos += len(piece)
    return handler


def _icy_dialect(audio: bytes):
    def handler(conn: fs.Connection, req: fs.Request) -> None:
        conn.send(fs.head(200, [("Content-Type", "audio/mpeg"), ("icy-name", "Radio Café"),
                                ("icy-br", "128"), ("icy-metaint", "8000")], version="ICY"))
        fs.icy_send(conn, audio, 8000, ["Première - Chanson"], bytes_per_second=BYTES_PER_SECOND * 2)
    return handler


def _icy_frequent_titles(audio: bytes):
    # As fast as it is read: the relay holds the titles of all the queued audio.
    def handler(conn: fs.Connection, req: fs.Request) -> None:
        metaint = int((req.query.get("metaint") or ["2000"])[0])
        conn.send(fs.head(200, [("Content-Type", "audio/mpeg"), ("icy-metaint", str(metaint))], version="ICY"))
        fs.icy_send(conn, audio, metaint, [f"Title {i}" for i in range(100_000)])
    return handler


def _head_drip(status_line: bytes):
    def handler(conn: fs.Connection, req: fs.Request) -> None:
        conn.send(status_line)
        conn.drip(b"Content-Type: audio/mpeg\r\n" * 100, interval=1.0)
    return handler


def _pls(conn: fs.Connection, req: fs.Request) -> None:
    refused = (req.query.get("refused") or [""])[0]
    body = ("[playlist]\nNumberOfEntries=2\n"
            f"File1={refused}\nFile2={conn.server.base_url}/tool/live.mp3\nVersion=2\n")
    fs.respond(conn, 200, body, "audio/x-scpls")


def _m3u(conn: fs.Connection, req: fs.Request) -> None:
    fs.respond(conn, 200, f"#EXTM3U\n#EXTINF:-1,Live\n{conn.server.base_url}/tool/live.mp3\n",
               "audio/x-mpegurl")


class ToolStations:
    """A FixtureServer with the routes above; start with `with` or start()."""

    def __init__(self, host: str = "127.0.0.1", conn_seconds: float = 120.0):
        self._dir = tempfile.TemporaryDirectory(prefix="quillarden-tool-")
        long_audio = make_tone_mp3(os.path.join(self._dir.name, "tone.mp3"), 30)
        short_audio = make_tone_mp3(os.path.join(self._dir.name, "short.mp3"), 3)
        self.server = fs.FixtureServer(host=host, conn_seconds=conn_seconds)
        routes = {
            "/tool/live.mp3": _paced_live(long_audio, 2.0, 1.0, "Live Test"),
            "/tool/icy": _icy_dialect(long_audio),
            "/tool/icy-titles": _icy_frequent_titles(long_audio),
            "/tool/slow.mp3": _paced_live(long_audio, 1.5, 0.5, None),
            "/tool/lying-id3.mp3": _paced_live(long_audio, 2.0, 1.0, None,
                                               prefix=b"ID3\x03\x00\x00\x7f\x7f\x7f\x7f"),
            "/tool/file.mp3": fs.static(short_audio, "audio/mpeg"),
            "/tool/page": fs.html("<!DOCTYPE html><html><head><title>Radio</title></head>"
                                  "<body><p>Listen on our app!</p></body></html>\n" * 20),
            "/tool/never": fs.stall(),
            "/tool/list.pls": _pls,
            "/tool/list.m3u": _m3u,
            "/tool/drip": fs.drip(long_audio, interval=1.0,
                                  send_head=fs.head(200, [("Content-Type", "audio/mpeg")])),
            "/tool/head-drip": _head_drip(b"HTTP/1.1 200 OK\r\n"),
            "/tool/icy-head-drip": _head_drip(b"ICY 200 OK\r\n"),
            "/tool/endless-head": fs.endless_head(),
            "/tool/reset": fs.drop_after(BYTES_PER_SECOND, long_audio, reset=True),
            "/tool/garbage": fs.garbage(),
        }
        self.server.add_routes(routes)

    def start(self) -> "ToolStations":
        self.server.start()
        return self

    def stop(self) -> None:
        self.server.stop()
        self._dir.cleanup()

    def __enter__(self) -> "ToolStations":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def url(self, name: str) -> str:
        return self.server.url("/tool/" + name)

    def pls_url(self) -> str:
        return self.url("list.pls") + "?refused=" + self.refused_url()

    @staticmethod
    def refused_url() -> str:
        """An http address on a loopback port that was free a moment ago."""
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        return f"http://127.0.0.1:{port}/stream"
