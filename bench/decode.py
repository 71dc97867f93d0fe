#!/usr/bin/env python3
"""CPU seconds to probe and decode 60 s of MP3, AAC, HE-AAC, Vorbis, Opus and
FLAC through our path (bench_decode), beside `ffmpeg -i FILE -f null -` on
the same file in the same run, and the ratio (goal: at most 1.1).

    python3 bench/decode.py [BUILD_DIR]   (a Release tree; built if missing)

Each figure is the least CPU time (user + system) of 5 runs of a fresh
process, start-up included for both. The media are pink noise with a tone,
made once into BUILD_DIR/bench-media."""

import os
import resource
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
from servers import fixtures  # noqa: E402

SECONDS = 60
RUNS = 5


def music(seconds, rate=44100):
    """Pink noise under a tone: busier than a bare sine, as music is."""
    return ["-f", "lavfi", "-i",
            f"anoisesrc=color=pink:amplitude=0.2:sample_rate={rate}:duration={seconds},"
            f"volume=1[n];sine=frequency=440:sample_rate={rate}:duration={seconds}[s];[n][s]amix=inputs=2"]


MEDIA = {
    "MP3": ("music.mp3", fixtures.encoded(music, ["-c:a", "libmp3lame", "-b:a", "128k"], "mp3")),
    "AAC": ("music.aac", fixtures.encoded(music, ["-c:a", "aac", "-b:a", "128k"], "adts")),
    "HE-AAC": ("music_he.aac", fixtures.heaac(music, 44100, ["-ac", "2"], ["--bitrate", "64000"])),
    "Vorbis": ("music.ogg", fixtures.encoded(music, ["-c:a", "libvorbis", "-q:a", "4"], "ogg")),
    "Opus": ("music.opus", fixtures.encoded(lambda s: music(s, 48000), ["-c:a", "libopus", "-b:a", "96k"], "ogg")),
    "FLAC": ("music.flac", fixtures.encoded(music, ["-c:a", "flac"], "flac")),
}


def cpu_of(argv):
    """CPU seconds (user + system) of one run of argv, its output discarded."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "release")
    subprocess.run([os.path.join(ROOT, "scripts", "build"), build, "-DCMAKE_BUILD_TYPE=Release"], check=True)
    subprocess.run(["ninja", "-C", build, "bench_decode", "heaac-encode"], check=True, stdout=subprocess.DEVNULL)
    bench = os.path.join(build, "bench", "bench_decode")
    heaac = os.path.join(build, "tests", "heaac-encode")
    media_dir = os.path.join(build, "bench-media")
    os.makedirs(media_dir, exist_ok=True)
    for name, (file, make) in MEDIA.items():
        fixtures.FIXTURES.setdefault(file, make)
    fixtures.generate(media_dir, heaac, SECONDS, [file for file, _ in MEDIA.values()])

    print(f"CPU seconds to probe and decode {SECONDS} s (least of {RUNS} runs)")
    print(f"{'codec':<8} {'ours':>7} {'ffmpeg':>7} {'ratio':>6}")
    worst = 0.0
    for name, (file, _) in MEDIA.items():
        path = os.path.join(media_dir, file)
        out = subprocess.run([bench, path], check=True, capture_output=True, text=True).stdout.split()
        frames = int(out[1])
        if abs(frames - SECONDS * (48000 if name == "Opus" else 44100)) > 48000:
            sys.exit(f"{name}: decoded {frames} frames, not {SECONDS} s")
        ours = min(cpu_of([bench, path]) for _ in range(RUNS))
        theirs = min(cpu_of(["ffmpeg", "-nostdin", "-v", "error", "-i", path, "-f", "null", "-"])
                     for _ in range(RUNS))
        ratio = ours / theirs if theirs > 0 else float("inf")
        worst = max(worst, ratio)
        print(f"{name:<8} {ours:7.3f} {theirs:7.3f} {ratio:6.2f}")
    print(f"worst ratio {worst:.2f} (goal <= 1.10)")
    ours_start = min(cpu_of([bench]) for _ in range(RUNS))
    theirs_start = min(cpu_of(["ffmpeg", "-nostdin", "-v", "error", "-version"]) for _ in range(RUNS))
    print(f"of which process start-up: ours {ours_start:.3f}, ffmpeg {theirs_start:.3f}")


if __name__ == "__main__":
    main()
