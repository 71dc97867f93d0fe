"""64 stations at once, and the time to first audio, against a real Icecast on loopback.

    bench/tool_64_stations.sh [BUILD_DIR]      (builds a Release tree, then runs this)
    PYTHONPATH=tests python3 bench/tool_64_stations.py PROBE [--listen 10] [--stations 64]

Part 1: one quillarden-probe run over 64 stations (the Icecast mounts, listened to over
and over) with --listen 10 --jobs 64: wall time, total CPU seconds and peak resident memory
of our one process; then, in the same run, 64 parallel `ffmpeg -i URL -t 10 -f null -` on
the same addresses: wall time, their CPU seconds in all, and resident memory each.
Part 2: time to first audio of every codec, ours (timing_ms.first_audio) beside the wall
time of `ffprobe` on the same mount.

Goals: wall at most listen + 1.5 s; our CPU at most a quarter of the ffmpeg processes';
peak memory under 200 MiB; first audio under 0.5 s for every codec.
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

from servers.icecast import Icecast, Mount

MOUNTS = [
    Mount("/b.mp3", codec="mp3"),
    Mount("/b.aac", codec="aac"),
    Mount("/b.ogg", codec="vorbis"),
    Mount("/b.opus", codec="opus"),
    Mount("/b.flac", codec="flac"),
    Mount("/b2.mp3", codec="mp3", bitrate=192),
    Mount("/b2.aac", codec="aac", bitrate=128),
    Mount("/b2.ogg", codec="vorbis", bitrate=160),
]


def spawn_measured(cmd: list[str], stdout=subprocess.DEVNULL) -> subprocess.Popen:
    return subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.DEVNULL)


def wait_measured(proc: subprocess.Popen) -> tuple[int, float, int]:
    """(exit status, CPU seconds, peak resident KiB) of one child, from wait4."""
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = os.waitstatus_to_exitcode(status)
    return proc.returncode, usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def ours(probe: str, urls: list[str], listen: int) -> dict:
    with tempfile.TemporaryFile() as out:
        start = time.monotonic()
        proc = spawn_measured([probe, "--ndjson", "--listen", str(listen), "--jobs", "64", *urls], stdout=out)
        status, cpu, rss = wait_measured(proc)
        wall = time.monotonic() - start
        out.seek(0)
        reports = [json.loads(line) for line in out.read().splitlines()]
    return {"status": status, "wall": wall, "cpu": cpu, "rss_mib": rss / 1024, "reports": reports}


def ffmpeg_all(urls: list[str], listen: int) -> dict:
    start = time.monotonic()
    procs = [spawn_measured(["ffmpeg", "-nostdin", "-loglevel", "error", "-i", url, "-t", str(listen),
                             "-f", "null", "-"]) for url in urls]
    results = [wait_measured(p) for p in procs]
    wall = time.monotonic() - start
    return {"wall": wall, "cpu": sum(r[1] for r in results), "rss_mib": [r[2] / 1024 for r in results],
            "failed": sum(1 for r in results if r[0] != 0)}


def ffprobe_seconds(url: str) -> float:
    start = time.monotonic()
    subprocess.run(["ffprobe", "-v", "error", "-show_streams", url], stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
    return time.monotonic() - start


def verdict(ok: bool) -> str:
    return "met" if ok else "MISSED"


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("--listen", type=int, default=10)
    parser.add_argument("--stations", type=int, default=64)
    args = parser.parse_args()

    with Icecast(MOUNTS) as ice:
        urls = [ice.url(MOUNTS[i % len(MOUNTS)].name) for i in range(args.stations)]
        # Let every mount fill Icecast's burst buffer first.
        time.sleep(3)
        us = ours(args.probe, urls, args.listen)
        them = ffmpeg_all(urls, args.listen)

        print(f"== {args.stations} stations at once, --listen {args.listen} --jobs 64 ({len(MOUNTS)} mounts)")
        up = sum(1 for r in us["reports"] if r["status"] == "up")
        print(f"quillarden-probe: {len(us['reports'])} reports, {up} up, exit status {us['status']}")
        for r in us["reports"]:
            if r["status"] != "up":
                print(f"  not up: {r['url']}: {r['summary']}")
        first = sorted(r["timing_ms"]["first_audio"] or 0 for r in us["reports"])
        print(f"  first audio     median {first[len(first) // 2] / 1000:.2f} s, slowest {first[-1] / 1000:.2f} s")
        print(f"  wall            {us['wall']:.2f} s   (goal <= {args.listen + 1.5:.1f} s: "
              f"{verdict(us['wall'] <= args.listen + 1.5)})")
        print(f"  CPU in all      {us['cpu']:.2f} s")
        print(f"  peak resident   {us['rss_mib']:.1f} MiB   (goal < 200 MiB: {verdict(us['rss_mib'] < 200)})")
        print(f"{args.stations} x ffmpeg -t {args.listen} -f null: {them['failed']} failed")
        print(f"  wall            {them['wall']:.2f} s")
        print(f"  CPU in all      {them['cpu']:.2f} s")
        print(f"  resident each   {statistics.mean(them['rss_mib']):.1f} MiB mean, "
              f"{max(them['rss_mib']):.1f} MiB max, {sum(them['rss_mib']):.0f} MiB in all")
        ratio = us["cpu"] / them["cpu"] if them["cpu"] else float("inf")
        print(f"  our CPU / theirs {ratio:.3f}   (goal <= 0.25: {verdict(ratio <= 0.25)})")
        per_station = us["cpu"] / max(1, args.stations)
        print(f"  CPU per station  ours {per_station * 1000:.1f} ms, ffmpeg "
              f"{them['cpu'] / max(1, args.stations) * 1000:.1f} ms")
        # Icecast's burst on connect makes us decode more than the listening time, while
        # ffmpeg stops after --listen seconds of audio: compare per second of audio too.
        decoded = sum(r["audio"]["decoded_s"] for r in us["reports"] if r["audio"])
        theirs = args.listen * (args.stations - them["failed"])
        print(f"  audio decoded    ours {decoded:.0f} s, ffmpeg {theirs} s")
        if decoded and theirs:
            print(f"  CPU per audio s  ours {us['cpu'] / decoded * 1000:.2f} ms, ffmpeg "
                  f"{them['cpu'] / theirs * 1000:.2f} ms (ratio {us['cpu'] / decoded / (them['cpu'] / theirs):.3f})")

        print("== time to first audio, ours (one check per mount) beside ffprobe on the same mount")
        worst = 0.0
        for mount in MOUNTS:
            url = ice.url(mount.name)
            r = subprocess.run([args.probe, "--json", "--listen", "1", url], capture_output=True, timeout=60)
            report = json.loads(r.stdout)
            first = report["timing_ms"]["first_audio"]
            first_s = first / 1000 if first is not None else float("nan")
            worst = max(worst, first_s)
            codec = report["audio"]["codec"] if report["audio"] else "-"
            print(f"  {mount.name:<9} {codec:<7} ours {first_s:.3f} s   ffprobe {ffprobe_seconds(url):.3f} s")
        print(f"  slowest first audio {worst:.3f} s   (goal < 0.5 s: {verdict(worst < 0.5)})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
