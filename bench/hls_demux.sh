#!/usr/bin/env bash
# HLS segment demultiplexing per byte beside ffmpeg on the same files in the
# same run: a 10-minute AAC transport stream segment against
# `ffmpeg -i seg.ts -map 0:a -c copy -f adts -`, and a fragmented MP4 of the
# same audio (1 s fragments, an emsg box with an ID3 tag before each moof)
# against the same ffmpeg copy. Goal: at least 10x ffmpeg's
# bytes per second (ours is one pass with no decoding; ffmpeg's time includes
# its start, which a long file keeps small).
#   bench/hls_demux.sh [BUILD_DIR]   (a Release tree; built if missing)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build/release}"
"$root/scripts/build" "$build" -DCMAKE_BUILD_TYPE=Release
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

tone=(-f lavfi -i "sine=frequency=440:sample_rate=44100:duration=600")
ffmpeg -nostdin -v error "${tone[@]}" -c:a aac -b:a 128k -f mpegts "$work/seg.ts"
ffmpeg -nostdin -v error "${tone[@]}" -c:a aac -b:a 128k -frag_duration 1000000 \
  -movflags frag_keyframe+empty_moov+default_base_moof -f mp4 "$work/frag.mp4"
# One emsg box with an ID3 tag in front of every moof, as a timed-metadata
# stream would carry them.
PYTHONPATH="$root/tests/servers" python3 - "$work/frag.mp4" "$work/seg.m4s" <<'PY'
import sys
import hls_material as m
data = open(sys.argv[1], "rb").read()
out = bytearray()
for pos, size, kind in m.top_level_boxes(data):
    if kind == b"moof":
        out += m.emsg_box(1, m.AOM_ID3, m.id3_tag(f"Title {pos}", "Bench Band"))
    out += data[pos:pos + size]
open(sys.argv[2], "wb").write(out)
PY

# ffmpeg's best of 3 wall times, in MiB/s of the file.
ffmpeg_rate() {
  local file="$1" best=""
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    ffmpeg -nostdin -v error -i "$file" -map 0:a -c copy -f adts - >/dev/null
    t1=$(date +%s.%N)
    best=$(python3 -c "import sys; t=$t1-$t0; b='$best'; print(min(t, float(b)) if b else t)")
  done
  python3 -c "import os; print(f'{os.path.getsize(\"$file\") / 1048576 / $best:.0f}')"
}

ours="$("$build/bench/bench_hls_demux" "$work/seg.ts" "$work/seg.m4s")"
echo "$ours"
ts_ffmpeg="$(ffmpeg_rate "$work/seg.ts")"
m4s_ffmpeg="$(ffmpeg_rate "$work/seg.m4s")"
ts_ours="$(sed -n 's/^ts demux:.*median \([0-9]*\) MiB.*/\1/p' <<<"$ours")"
m4s_ours="$(sed -n 's/^fmp4 walk:.*median \([0-9]*\) MiB.*/\1/p' <<<"$ours")"
echo "ffmpeg -c copy -f adts: ts ${ts_ffmpeg} MiB/s, fmp4 ${m4s_ffmpeg} MiB/s (best of 3, process start included)"
python3 -c "print(f'ratio ours/ffmpeg: ts {$ts_ours / $ts_ffmpeg:.1f}x, fmp4 {$m4s_ours / $m4s_ffmpeg:.1f}x (goal >= 10x)')"
