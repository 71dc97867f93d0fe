#!/usr/bin/env python3
"""HLS test material: segments written by Debian's ffmpeg, with the timed
metadata ffmpeg cannot make from nothing added by two small generators of ours.

    python3 tests/servers/hls_material.py OUT_DIR

writes into OUT_DIR (about 4 s of a 440 Hz tone, 1 s segments):
    ts/      live.m3u8 and seg*.ts: AAC in MPEG-TS; seg*.adts: ffmpeg's own
             extraction of each segment's audio (-map 0:a -c copy -f adts)
    id3ts/   live.m3u8 and seg*.ts: the same with a timed-ID3 stream copied
             from a seed transport stream (one tag a second, titles
             "Tag 0" to "Tag 3", artist "Seed Band"); seed.ts itself
    fmp4/    live.m3u8, init.mp4, seg*.m4s as ffmpeg wrote them (they begin
             with styp)
    emsg/    init.mp4 and seg*.m4s with one emsg box each right after styp:
             even segments version 0 with the AOM scheme, odd ones version 1
             with Apple's; titles "Emsg 0", "Emsg 1", ...
    raw/     seg*.aac: ADTS segments each with an ID3v2 tag in front (title
             "Raw Song", artist "Raw Band"); seg*.adts: ffmpeg's extraction
    mp3aac.ts, mp3aac.adts: one TS whose PMT lists MP3 before AAC, and the
             AAC stream as ffmpeg extracts it

The generators are importable: seed_ts(tags) and insert_emsg(segment, ...).
"""

import os
import struct
import subprocess
import sys

SECONDS = 4
AOM_ID3 = b"https://aomedia.org/emsg/ID3"
APPLE_ID3 = b"https://developer.apple.com/streaming/emsg-id3"

PMT_PID = 0x1000
METADATA_PID = 0x0100
# ffmpeg 5.1 drops the first 5 bytes of each timed-ID3 PES payload when it
# stream-copies one; the filler keeps the tag whole.
FILLER = b"\x00" * 5


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args], check=True)


def tone(seconds=SECONDS):
    return ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate=44100:duration={seconds}"]


def crc32_mpeg2(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def synchsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def id3_tag(title, artist):
    """An ID3v2.4 tag with UTF-8 TIT2 and TPE1 frames."""
    def frame(frame_id, text):
        body = b"\x03" + text.encode()
        return frame_id + synchsafe(len(body)) + b"\x00\x00" + body
    body = frame(b"TIT2", title) + frame(b"TPE1", artist)
    return b"ID3\x04\x00\x00" + synchsafe(len(body)) + body


def ts_packets(pid, payload, unit_start):
    """The payload in 188-byte packets; the last one padded with an
    adaptation field of stuffing bytes."""
    packets = []
    first = True
    counter = 0
    while True:
        chunk = payload[:184]
        payload = payload[184:]
        header = bytes([0x47, (0x40 if first and unit_start else 0) | (pid >> 8), pid & 0xFF])
        if len(chunk) == 184:
            packets.append(header + bytes([0x10 | counter]) + chunk)
        else:
            stuffing = 184 - len(chunk) - 1
            adaptation = bytes([stuffing]) + (b"\x00" + b"\xff" * (stuffing - 1) if stuffing > 0 else b"")
            packets.append(header + bytes([0x30 | counter]) + adaptation + chunk)
        counter = (counter + 1) & 0x0F
        first = False
        if not payload:
            return packets


def section(table_id, table_id_extension, body):
    """A PSI section with its CRC_32."""
    length = 5 + len(body) + 4
    head = bytes([table_id, 0xB0 | (length >> 8), length & 0xFF]) + struct.pack(">H", table_id_extension)
    head += b"\xC1\x00\x00"  # version 0, current, section 0 of 0
    data = head + body
    return data + struct.pack(">I", crc32_mpeg2(data))


def pes(stream_id, pts, data):
    pts_bytes = bytes([0x21 | ((pts >> 29) & 0x0E), (pts >> 22) & 0xFF, 0x01 | ((pts >> 14) & 0xFE),
                       (pts >> 7) & 0xFF, 0x01 | ((pts << 1) & 0xFE)])
    optional = b"\x80\x80\x05" + pts_bytes
    return b"\x00\x00\x01" + bytes([stream_id]) + struct.pack(">H", len(optional) + len(data)) + optional + data


def seed_ts(tags):
    """A transport stream of one timed-ID3 stream: PAT, PMT with one stream
    of type 0x15 and the ID3 metadata descriptor, one PES packet (stream id
    0xBD) per (seconds, tag bytes)."""
    pat = section(0x00, 1, struct.pack(">HH", 1, 0xE000 | PMT_PID))
    descriptor = b"\x26\x0D\xFF\xFFID3 \xFFID3 \x00\x0F"
    stream = bytes([0x15]) + struct.pack(">HH", 0xE000 | METADATA_PID, 0xF000 | len(descriptor)) + descriptor
    pmt = section(0x02, 1, struct.pack(">HH", 0xE000 | METADATA_PID, 0xF000) + stream)
    out = b""
    for at, tag in tags:
        out += b"".join(ts_packets(0, b"\x00" + pat, True) + ts_packets(PMT_PID, b"\x00" + pmt, True))
        out += b"".join(ts_packets(METADATA_PID, pes(0xBD, int(at * 90000), FILLER + tag), True))
    return out


def top_level_boxes(data):
    pos = 0
    while pos + 8 <= len(data):
        size, kind = struct.unpack(">I4s", data[pos:pos + 8])
        if size == 1:
            size = struct.unpack(">Q", data[pos + 8:pos + 16])[0]
        elif size == 0:
            size = len(data) - pos
        yield pos, size, kind
        pos += size


def emsg_box(version, scheme, message):
    value = b"\x00"
    if version == 0:
        body = scheme + b"\x00" + value + struct.pack(">IIII", 1000, 0, 0xFFFFFFFF, 1)
    else:
        body = struct.pack(">IQII", 1000, 0, 0xFFFFFFFF, 1) + scheme + b"\x00" + value
    body = bytes([version, 0, 0, 0]) + body + message
    return struct.pack(">I", 8 + len(body)) + b"emsg" + body


def insert_emsg(segment, version, scheme, message):
    """The segment with an emsg box right after its styp box, before sidx,
    whose offsets count from its own end and so stay valid."""
    for pos, size, kind in top_level_boxes(segment):
        if kind == b"styp":
            return segment[:pos + size] + emsg_box(version, scheme, message) + segment[pos + size:]
    raise ValueError("no styp box")


def check_decodes(parts, joined):
    """The parts, joined as the download loop joins them, still decode."""
    with open(joined, "wb") as dst:
        for part in parts:
            with open(part, "rb") as src:
                dst.write(src.read())
    ffmpeg("-xerror", "-i", joined, "-f", "null", "-")
    os.remove(joined)


def hls(out_dir, inputs, extra):
    os.makedirs(out_dir, exist_ok=True)
    ffmpeg(*inputs, *extra, "-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
           "-hls_segment_filename", os.path.join(out_dir, "seg%d." + ("m4s" if "fmp4" in extra else "ts")),
           os.path.join(out_dir, "live.m3u8"))


def segments(folder, extension):
    names = sorted((n for n in os.listdir(folder) if n.startswith("seg") and n.endswith(extension)),
                   key=lambda n: int(n[3:-len(extension)]))
    return [os.path.join(folder, n) for n in names]


def extract_adts(ts_path, out_path, stream="0:a"):
    ffmpeg("-i", ts_path, "-map", stream, "-c", "copy", "-f", "adts", out_path)


def make(out_dir):
    aac = ["-c:a", "aac", "-b:a", "64k"]
    ts = os.path.join(out_dir, "ts")
    hls(ts, tone(), ["-map", "0:a", *aac])
    for seg in segments(ts, ".ts"):
        extract_adts(seg, seg[:-3] + ".adts")

    id3ts = os.path.join(out_dir, "id3ts")
    os.makedirs(id3ts, exist_ok=True)
    seed = os.path.join(id3ts, "seed.ts")
    with open(seed, "wb") as f:
        f.write(seed_ts([(n + 0.5, id3_tag(f"Tag {n}", "Seed Band")) for n in range(SECONDS)]))
    hls(id3ts, [*tone(), "-i", seed], ["-map", "0:a", "-map", "1:d", *aac, "-c:d", "copy"])

    fmp4 = os.path.join(out_dir, "fmp4")
    hls(fmp4, tone(), ["-map", "0:a", *aac, "-hls_segment_type", "fmp4", "-hls_fmp4_init_filename", "init.mp4"])
    emsg = os.path.join(out_dir, "emsg")
    os.makedirs(emsg, exist_ok=True)
    with open(os.path.join(fmp4, "init.mp4"), "rb") as src, open(os.path.join(emsg, "init.mp4"), "wb") as dst:
        dst.write(src.read())
    for n, seg in enumerate(segments(fmp4, ".m4s")):
        version, scheme = (0, AOM_ID3) if n % 2 == 0 else (1, APPLE_ID3)
        with open(seg, "rb") as f:
            data = insert_emsg(f.read(), version, scheme, id3_tag(f"Emsg {n}", "Emsg Band"))
        with open(os.path.join(emsg, os.path.basename(seg)), "wb") as f:
            f.write(data)
    check_decodes([os.path.join(emsg, "init.mp4"), *segments(emsg, ".m4s")], os.path.join(emsg, "whole.mp4"))

    raw = os.path.join(out_dir, "raw")
    os.makedirs(raw, exist_ok=True)
    ffmpeg(*tone(), *aac, "-metadata", "title=Raw Song", "-metadata", "artist=Raw Band", "-f", "segment",
           "-segment_time", "1", "-segment_format", "adts", "-segment_format_options", "write_id3v2=1",
           os.path.join(raw, "seg%d.aac"))
    for seg in segments(raw, ".aac"):
        extract_adts(seg, seg[:-4] + ".adts")

    mp3aac = os.path.join(out_dir, "mp3aac.ts")
    ffmpeg(*tone(2), "-map", "0:a", "-map", "0:a", "-c:a:0", "libmp3lame", "-c:a:1", "aac", "-b:a:1", "64k",
           "-f", "mpegts", mp3aac)
    extract_adts(mp3aac, os.path.join(out_dir, "mp3aac.adts"), "0:a:1")


if __name__ == "__main__":
    make(sys.argv[1])
