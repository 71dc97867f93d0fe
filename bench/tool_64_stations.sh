#!/usr/bin/env bash
# 64 stations at once against a real Icecast, beside 64 ffmpeg processes, and the time to
# first audio beside ffprobe:  bench/tool_64_stations.sh [BUILD_DIR]  (a Release tree)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
"$root/scripts/build" "$build" -DCMAKE_BUILD_TYPE=Release
PYTHONPATH="$root/tests" exec python3 "$root/bench/tool_64_stations.py" "$build/checker/quillarden-probe"
