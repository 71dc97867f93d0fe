#!/usr/bin/env python3
"""Time to first audio: from the start of the station pipeline to AudioStarted, on an
Icecast mount of every codec, beside `ffprobe URL` on the same mount in the same run.

    bench/first_audio.py [--build DIR] [--rounds N]

Goal: under 0.5 s on every mount on loopback. Prints one line per mount with the median
of N rounds (and the slowest) for both.
"""

from __future__ import annotations

import argparse
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from servers.icecast import Icecast, Mount  # noqa: E402

# ffmpeg's HTTP output sends a chunked body by default, which Icecast 2.4.4
# stores as it came: the chunk-size lines would end up inside the audio.
PLAIN_SOURCE = ["-chunked_post", "0"]

MOUNTS = [
    Mount("/sine.mp3", codec="mp3", extra_args=PLAIN_SOURCE),
    Mount("/sine.aac", codec="aac", extra_args=PLAIN_SOURCE),
    Mount("/sine.ogg", codec="vorbis", extra_args=PLAIN_SOURCE),
    Mount("/sine.opus", codec="opus", extra_args=PLAIN_SOURCE),
    Mount("/sine.flac", codec="flac", extra_args=PLAIN_SOURCE),
]
GOAL_SECONDS = 0.5


def ours(driver: str, url: str) -> tuple[float, str]:
    """Seconds to audio_started as the driver measured them, and the codec it named."""
    out = subprocess.run([driver, url, "--until-audio"], capture_output=True, text=True, timeout=30)
    for line in out.stdout.splitlines():
        fields = line.split()
        if len(fields) >= 3 and fields[1] == "audio_started":
            return float(fields[0]), fields[2]
    raise RuntimeError(f"no audio from {url}: {out.stdout.strip()} {out.stderr.strip()}")


def ffprobe(url: str, limit: float) -> float:
    """Seconds `ffprobe URL` needs; `limit` when it has not finished by then."""
    start = time.monotonic()
    try:
        subprocess.run(["ffprobe", "-hide_banner", url], capture_output=True, stdin=subprocess.DEVNULL,
                       timeout=limit)
    except subprocess.TimeoutExpired:
        return limit
    return time.monotonic() - start


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--ffprobe-limit", type=float, default=20.0,
                        help="seconds after which an unfinished ffprobe counts as that long")
    args = parser.parse_args()
    subprocess.run([os.path.join(ROOT, "scripts", "build"), args.build, "-DCMAKE_BUILD_TYPE=Release"], check=True)
    driver = os.path.join(args.build, "bench", "bench_probe_events")

    with Icecast(MOUNTS) as ice:
        ice.wait_for_mounts([m.name for m in MOUNTS])
        time.sleep(5)  # let every mount's burst buffer fill, as on a station that has run a while
        print(f"time to first audio, median (max) of {args.rounds} rounds; goal < {GOAL_SECONDS} s")
        print(f"{'mount':<12} {'codec':<8} {'quillarden':>18} {'ffprobe':>18}")
        worst = 0.0
        for m in MOUNTS:
            url = ice.url(m.name)
            mine, theirs, codec = [], [], "?"
            for _ in range(args.rounds):
                seconds, codec = ours(driver, url)
                mine.append(seconds)
                theirs.append(ffprobe(url, args.ffprobe_limit))
            worst = max(worst, max(mine))
            capped = " (>= limit: ffprobe had not finished)" if max(theirs) >= args.ffprobe_limit else ""
            print(f"{m.name:<12} {codec:<8} {statistics.median(mine):>9.3f} s ({max(mine):.3f})"
                  f" {statistics.median(theirs):>9.3f} s ({max(theirs):.3f}){capped}")
        print(f"slowest first audio: {worst:.3f} s ({'meets' if worst < GOAL_SECONDS else 'misses'} the goal)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
