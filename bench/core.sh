#!/usr/bin/env bash
# Core figures: level meter cost per sample and channel hand-over.
#   bench/core.sh [BUILD_DIR]   (a Release tree; built if missing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
"$root/scripts/build" "$build" -DCMAKE_BUILD_TYPE=Release
"$build/bench/bench_level_meter"
"$build/bench/bench_channel_handover"
