#!/usr/bin/env bash
# In-band ID3 stripping: MiB/s over a 100 MiB MP3 byte stream in 4 KiB
# pieces, on real MP3 audio made by ffmpeg (goal: at least 1 GiB/s).
#   bench/id3_strip.sh [BUILD_DIR]   (a Release tree; built if missing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
"$root/scripts/build" "$build" -DCMAKE_BUILD_TYPE=Release
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
ffmpeg -hide_banner -loglevel error -f lavfi -i "sine=frequency=440:duration=180" -ac 2 -ar 44100 \
  -c:a libmp3lame -b:a 128k -id3v2_version 0 -write_xing 0 -f mp3 "$work/song.mp3"
"$build/bench/bench_id3_strip" "$work/song.mp3"
