#!/usr/bin/env bash
# What a check leaves behind after its report, over 500 never-answering stations:
#   bench/lingering_checks.sh [BUILD_DIR] [--stations N] [--jobs J] [--timeout T]  (a Release tree)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
shift || true
"$root/scripts/build" "$build" -DCMAKE_BUILD_TYPE=Release
exec python3 "$root/bench/lingering_checks.py" "$build/checker/quillarden-probe" "$@"
