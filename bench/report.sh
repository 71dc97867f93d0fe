#!/usr/bin/env bash
# Report figures: NDJSON rendering speed.
#   bench/report.sh [BUILD_DIR]   (a Release tree; built if missing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
"$root/scripts/build" "$build" -DCMAKE_BUILD_TYPE=Release
"$build/bench/bench_report_ndjson"
