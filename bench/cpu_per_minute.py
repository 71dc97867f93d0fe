#!/usr/bin/env python3
"""CPU per minute of a 128 kbit/s MP3 station (network, ICY parsing, decoding, metering)
through the station pipeline, beside `ffmpeg -i URL -t 60 -f null -` on the same mount.

    bench/cpu_per_minute.py [--build DIR] [--seconds 60]

Goal: at most half of ffmpeg's CPU. Both listen to the same live Icecast mount, which
sends at real-time pace, so both take about the same wall time.
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from servers.icecast import Icecast, Mount  # noqa: E402

# ffmpeg's HTTP output sends a chunked body by default, which Icecast 2.4.4
# stores as it came: the chunk-size lines would end up inside the audio.
PLAIN_SOURCE = ["-chunked_post", "0"]

GOAL_RATIO = 0.5


def cpu_seconds(cmd: list[str]) -> tuple[float, float, str]:
    """User + system CPU seconds of `cmd` and its wall time, and its standard output."""
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    out = proc.stdout.read()
    _, status, usage = os.wait4(proc.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{cmd[0]} failed: {out.strip()}")
    return usage.ru_utime + usage.ru_stime, time.monotonic() - start, out


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--seconds", type=int, default=60)
    args = parser.parse_args()
    subprocess.run([os.path.join(ROOT, "scripts", "build"), args.build, "-DCMAKE_BUILD_TYPE=Release"], check=True)
    driver = os.path.join(args.build, "bench", "bench_probe_events")

    mount = Mount("/station.mp3", codec="mp3", bitrate=128, extra_args=PLAIN_SOURCE)
    with Icecast([mount]) as ice:
        ice.wait_for_mounts([mount.name])
        url = ice.url(mount.name)
        mine, mine_wall, out = cpu_seconds([driver, url, "--listen", str(args.seconds)])
        decoded = next((f.split("=")[1] for f in out.split() if f.startswith("decoded_s=")), "?")
        theirs, theirs_wall, _ = cpu_seconds(
            ["ffmpeg", "-nostdin", "-v", "error", "-i", url, "-t", str(args.seconds), "-f", "null", "-"])
    per_minute = 60.0 / args.seconds
    ratio = mine / theirs if theirs > 0 else float("inf")
    print(f"CPU per minute of a 128 kbit/s MP3 station ({args.seconds} s listened)")
    print(f"quillarden: {mine * per_minute:.3f} s CPU/min (wall {mine_wall:.1f} s, decoded {decoded} s)")
    print(f"ffmpeg:     {theirs * per_minute:.3f} s CPU/min (wall {theirs_wall:.1f} s)")
    print(f"ratio:      {ratio:.2f} ({'meets' if ratio <= GOAL_RATIO else 'misses'} the goal of at most {GOAL_RATIO})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
