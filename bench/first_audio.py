#!/usr/bin/env python3
"""Time to first audio against the server's own first body byte, on an Icecast mount of
every codec, in the same run.

    bench/first_audio.py [--build DIR] [--rounds N]

Icecast holds a new listener's burst back 0.3-1.0 s after the response head and releases
it to every waiting listener at the same moment, so a fixed time says little. Each round
therefore starts one `quillarden-probe --json --listen 1 URL` and, at the same instant, a
raw socket that sends its own GET and notes when the first body byte arrives. Our moment
of first audio is the check's start (the report line's arrival minus `timing_ms.total`)
plus `timing_ms.first_audio`; the figure per mount is that moment minus the raw socket's
first body byte, the fastest of N rounds (a round whose request fell behind one of
Icecast's release moments waits for the next and is not the fastest). Also printed: the
fastest `timing_ms.first_audio` and the fastest raw first byte, each on its own.

Goal: at most +50 ms on every mount.
"""

from __future__ import annotations

import argparse
import json
import os
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from servers.icecast import Icecast, Mount  # noqa: E402

MOUNTS = [
    Mount("/sine.mp3", codec="mp3"),
    Mount("/sine.aac", codec="aac"),
    Mount("/sine.ogg", codec="vorbis"),
    Mount("/sine.opus", codec="opus"),
    Mount("/sine.flac", codec="flac"),
    Mount("/mono22.mp3", codec="mp3", sample_rate=22050, channels=1, bitrate=32),
]
GOAL_MS = 50.0


def raw_first_byte(url: str, result: dict) -> None:
    """Monotonic time of the first body byte of a plain GET, into result["at"]."""
    parts = urllib.parse.urlsplit(url)
    with socket.create_connection((parts.hostname, parts.port), timeout=10) as s:
        s.sendall(f"GET {parts.path} HTTP/1.0\r\nHost: {parts.netloc}\r\nIcy-MetaData: 1\r\n\r\n".encode())
        received = b""
        while b"\r\n\r\n" not in received:
            data = s.recv(65536)
            if not data:
                return
            received += data
        if not received.split(b"\r\n\r\n", 1)[1]:
            if not s.recv(1):
                return
        result["at"] = time.monotonic()


def one_round(probe: str, url: str) -> tuple[float, float, float, str]:
    """(our audio - server's first byte, our first_audio, the raw first byte), in ms, and the codec."""
    raw: dict = {}
    start = time.monotonic()
    proc = subprocess.Popen([probe, "--json", "--listen", "1", url], stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    watcher = threading.Thread(target=raw_first_byte, args=(url, raw))
    watcher.start()
    first = proc.stdout.read(1)  # the report is written whole at the end of the check
    report_at = time.monotonic()
    out = first + proc.stdout.read()
    proc.wait(timeout=30)
    watcher.join(timeout=30)
    report = json.loads(out)
    first_audio = report["timing_ms"]["first_audio"]
    if first_audio is None or "at" not in raw:
        raise RuntimeError(f"no audio from {url}: {report.get('summary')}")
    ours_at = report_at - report["timing_ms"]["total"] / 1000 + first_audio / 1000
    codec = report["audio"]["codec"] if report["audio"] else "-"
    return (ours_at - raw["at"]) * 1000, first_audio, (raw["at"] - start) * 1000, codec


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--rounds", type=int, default=7)
    args = parser.parse_args()
    subprocess.run([os.path.join(ROOT, "scripts", "build"), args.build, "-DCMAKE_BUILD_TYPE=Release"], check=True)
    probe = os.path.join(args.build, "checker", "quillarden-probe")

    with Icecast(MOUNTS) as ice:
        ice.wait_for_mounts([m.name for m in MOUNTS])
        time.sleep(5)  # let every mount's burst buffer fill, as on a station that has run a while
        print(f"first audio against the server's first body byte, fastest of {args.rounds} rounds; "
              f"goal <= +{GOAL_MS:.0f} ms")
        print(f"{'mount':<12} {'codec':<8} {'after first byte':>16} {'first_audio':>12} {'raw first byte':>15}")
        worst = 0.0
        for m in MOUNTS:
            rounds = [one_round(probe, ice.url(m.name)) for _ in range(args.rounds)]
            delay = min(r[0] for r in rounds)
            worst = max(worst, delay)
            print(f"{m.name:<12} {rounds[0][3]:<8} {delay:>+13.0f} ms {min(r[1] for r in rounds):>9.0f} ms"
                  f" {min(r[2] for r in rounds):>12.0f} ms")
        print(f"slowest: {worst:+.0f} ms ({'meets' if worst <= GOAL_MS else 'misses'} the goal)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
