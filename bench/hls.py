#!/usr/bin/env python3
"""HLS stations against ffmpeg's HLS muxer served by nginx on loopback, in one run:

    bench/hls.py [--build DIR] [--rounds 5] [--seconds 60] [--stations 64]

1. Time to first audio (the station pipeline's start to AudioStarted) on a live MPEG-TS and
   a live fMP4 list, beside `ffprobe URL` on the same list, and the segment requests (init
   included) that began within that time by nginx's log. Goal: below ffprobe's time, with
   one segment fetch after the playlist: open_hls waits for the first segment only, while
   the loop goes on with the other two of the last three back to back, so on loopback the
   log's millisecond stamps show those too.
2. CPU per station-minute on the live TS list beside `ffmpeg -i URL -t SECONDS -f null -`.
   Goal: at most half of ffmpeg's.
3. Peak resident memory of one quillarden-probe run over STATIONS HLS stations (four live
   lists, each named STATIONS/4 times) with --jobs 64 --listen 10.
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))

from servers.hls_origin import HlsOrigin  # noqa: E402


def first_audio(driver: str, url: str) -> tuple[float, float]:
    """(unix time the pipeline started, seconds to audio_started)."""
    began = time.time()
    out = subprocess.run([driver, url, "--until-audio"], capture_output=True, text=True, timeout=30)
    for line in out.stdout.splitlines():
        fields = line.split()
        if len(fields) >= 2 and fields[1] == "audio_started":
            return began, float(fields[0])
    raise RuntimeError(f"no audio from {url}: {out.stdout.strip()} {out.stderr.strip()}")


def ffprobe(url: str) -> float:
    start = time.monotonic()
    subprocess.run(["ffprobe", "-hide_banner", url], capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
    return time.monotonic() - start


def measured(cmd: list[str]) -> tuple[float, float, int, str]:
    """CPU seconds, wall seconds, peak resident KiB and standard output of `cmd`."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(proc.pid, 0)
        if os.waitstatus_to_exitcode(status) not in (0, 1, 2):
            raise RuntimeError(f"{cmd[0]} failed with {status}")
        out.seek(0)
        text = out.read().decode()
    return usage.ru_utime + usage.ru_stime, time.monotonic() - start, usage.ru_maxrss, text


def segment_fetches(origin: HlsOrigin, folder: str, after: float, seconds: float) -> int:
    """Segment requests of the round that began within `seconds` of its first request (the
    pipeline's start, as close as nginx's clock tells it)."""
    mine = [(t, path) for t, path, _ in origin.requests() if t >= after and path.startswith(f"/{folder}/")]
    if not mine:
        return 0
    start = min(t for t, _ in mine)
    return sum(1 for t, path in mine if t <= start + seconds and not path.endswith(".m3u8"))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--stations", type=int, default=64)
    args = parser.parse_args()
    subprocess.run([os.path.join(ROOT, "scripts", "build"), args.build, "-DCMAKE_BUILD_TYPE=Release"], check=True)
    driver = os.path.join(args.build, "bench", "bench_probe_events")
    probe = os.path.join(args.build, "checker", "quillarden-probe")

    with HlsOrigin() as origin:
        lists = {"ts": origin.live("ts"), "fmp4": origin.live("fmp4", segment_type="fmp4"),
                 "ts2": origin.live("ts2", window=6), "fmp42": origin.live("fmp42", segment_type="fmp4", window=6)}
        for name in lists:
            origin.wait_for_segments(name, 4)

        print(f"== time to first audio, median (max) of {args.rounds} rounds")
        print(f"{'list':<6} {'quillarden':>18} {'ffprobe':>18}  segment requests begun by then (max)")
        for name in ("ts", "fmp4"):
            mine, theirs, fetches = [], [], []
            for _ in range(args.rounds):
                began, seconds = first_audio(driver, lists[name])
                mine.append(seconds)
                time.sleep(0.2)  # nginx logs a request once its answer is out
                fetches.append(segment_fetches(origin, name, began, seconds))
                theirs.append(ffprobe(lists[name]))
            verdict = "meets" if statistics.median(mine) < statistics.median(theirs) else "misses"
            print(f"{name:<6} {statistics.median(mine):>9.3f} s ({max(mine):.3f}) "
                  f"{statistics.median(theirs):>9.3f} s ({max(theirs):.3f})  {max(fetches)}   {verdict} the goal")

        print(f"== CPU per station-minute on the live TS list ({args.seconds} s)")
        mine, mine_wall, _, out = measured([driver, lists["ts"], "--listen", str(args.seconds)])
        decoded = next((f.split("=")[1] for f in out.split() if f.startswith("decoded_s=")), "?")
        theirs, theirs_wall, _, _ = measured(["ffmpeg", "-nostdin", "-v", "error", "-i", lists["ts"],
                                              "-t", str(args.seconds), "-f", "null", "-"])
        per_minute = 60.0 / args.seconds
        ratio = mine / theirs if theirs else float("inf")
        print(f"quillarden: {mine * per_minute:.3f} s CPU/min (wall {mine_wall:.1f} s, decoded {decoded} s)")
        print(f"ffmpeg:     {theirs * per_minute:.3f} s CPU/min (wall {theirs_wall:.1f} s)")
        print(f"ratio:      {ratio:.2f} ({'meets' if ratio <= 0.5 else 'misses'} the goal of at most 0.5)")

        print(f"== {args.stations} HLS stations in one run, --jobs 64 --listen 10")
        urls = [list(lists.values())[i % len(lists)] for i in range(args.stations)]
        cpu, wall, rss, out = measured([probe, "--ndjson", "--listen", "10", "--jobs", "64", *urls])
        reports = [json.loads(line) for line in out.splitlines()]
        up = sum(1 for r in reports if r["status"] == "up")
        print(f"reports {len(reports)}, up {up}; wall {wall:.2f} s; CPU {cpu:.2f} s; "
              f"peak resident {rss / 1024:.1f} MiB ({rss / 1024 / max(1, args.stations):.2f} MiB a station)")
        for r in reports:
            if r["status"] != "up":
                print(f"  not up: {r['url']}: {r['summary']}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
