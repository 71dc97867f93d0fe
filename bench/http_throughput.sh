#!/usr/bin/env bash
# Body throughput of the HTTP client's pull reader on loopback (MB/s, CPU
# seconds per GB) beside `curl -o /dev/null` on the same server in the same
# run (goal: at least 0.8 of curl's throughput).
#   bench/http_throughput.sh [BUILD_DIR] [MIB_PER_RUN] [RUNS]   (a Release tree; built if missing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
"$root/scripts/build" "$build" -DCMAKE_BUILD_TYPE=Release
"$build/bench/bench_http_throughput" "${2:-2048}" "${3:-3}"
