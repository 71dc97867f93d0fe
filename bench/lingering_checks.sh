#!/usr/bin/env bash
# What a check leaves behind after its report, over 500 never-answering stations, or
# over stations whose name lookups hang, or by host name out of descriptors:
#   bench/lingering_checks.sh [BUILD_DIR] [--stations N] [--jobs J] [--timeout T]  (a Release tree)
#   bench/lingering_checks.sh BUILD_DIR --stations 256 --hanging-lookups BUILD_DIR/tests/libslow-lookup.so
#   bench/lingering_checks.sh BUILD_DIR --out-of-descriptors BUILD_DIR/tests/libslow-lookup.so
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
shift || true
"$root/scripts/build" "$build" -DCMAKE_BUILD_TYPE=Release
exec python3 "$root/bench/lingering_checks.py" "$build/checker/quillarden-probe" "$@"
