#!/usr/bin/env python3
"""Media fixtures for the tests, generated at test time with Debian's ffmpeg
and our heaac-encode tool (fdk-aac's encoder).

    python3 tests/servers/fixtures.py --out DIR --heaac PATH [--seconds S] [NAME ...]

Files already present are kept, so a second run costs nothing; each file is
written under a temporary name and renamed when complete. Unless noted, a
file is 2 s long; "sine" is a 440 Hz tone at lavfi's default amplitude (1/8
of full scale), "silence" is digital zero.

MP3 (MPEG-1 layer III, libmp3lame, 44.1 kHz stereo, 128 kbit/s):
    sine.mp3, silence.mp3; MPEG-2 layer III, 24 kHz mono, 32 kbit/s: sine_mono_24k.mp3
MPEG-1 layer II (44.1 kHz stereo):
    sine.mp2
AAC-LC in ADTS (FFmpeg's encoder, 44.1 kHz stereo):
    sine.aac, silence.aac
HE-AAC in ADTS (44.1 kHz stereo output, 22.05 kHz core):
    sine_he.aac, silence_he.aac
HE-AAC v2 in ADTS (44.1 kHz stereo output, 22.05 kHz mono core):
    sine_he_v2.aac
HE-AAC 5.1 in ADTS (48 kHz output, 24 kHz core, 6 channels):
    sine_he_51.aac
AAC in MP4 (moov first): sine_aac.m4a (AAC-LC 44.1 kHz stereo),
    sine_he.m4a (the HE-AAC of sine_he.aac, remuxed); fragmented MP4:
    sine_aac_frag.mp4
ALAC in MP4 (moov first): sine_alac.m4a
Ogg Vorbis (44.1 kHz stereo): sine.ogg, silence.ogg
Chained Ogg (two logical streams, one after the other): chained.ogg, Vorbis,
    1 s at 44.1 kHz stereo then 1 s at 22.05 kHz mono; chained.opus, Opus,
    1 s stereo then 1 s mono
Ogg Opus (48 kHz stereo): sine.opus, silence.opus; 6 channels: sine_6ch.opus
FLAC (44.1 kHz stereo, 16-bit): sine.flac, silence.flac; FLAC in Ogg:
    sine_flac.oga
WAV, 44.1 kHz stereo: sine_u8.wav, sine_s16.wav, sine_s24.wav, sine_s32.wav,
    sine_f32.wav, sine_f64.wav, sine_alaw.wav, sine_mulaw.wav, silence_s16.wav
HLS segments (a folder, 4 s in 1 s segments; see hls_material.py): hls
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import tempfile

import hls_material

RATE = 44100


def sine(seconds, rate=RATE):
    return ["-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={rate}:duration={seconds}"]


def silence(seconds, rate=RATE, layout="stereo"):
    return ["-f", "lavfi", "-i", f"anullsrc=channel_layout={layout}:sample_rate={rate}", "-t", str(seconds)]


def ffmpeg(args, out):
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", *args, out], check=True)


def encoded(source, codec_args, fmt):
    """A maker that encodes a lavfi source with ffmpeg."""
    def make(out, seconds, _heaac, _tmp):
        ffmpeg([*source(seconds), "-ac", "2", *codec_args, "-f", fmt], out)
    return make


def wav(codec):
    return encoded(sine, ["-c:a", codec], "wav")


def heaac(source, rate, channels_args, extra):
    """A maker that writes 16-bit WAV with ffmpeg, then HE-AAC with the tool."""
    def make(out, seconds, heaac_tool, tmp):
        pcm = os.path.join(tmp, os.path.basename(out) + ".wav")
        ffmpeg([*source(seconds, rate), *channels_args, "-c:a", "pcm_s16le"], pcm)
        subprocess.run([heaac_tool, *extra, pcm, out], check=True)
    return make


def he_m4a(out, seconds, heaac_tool, tmp):
    adts = os.path.join(tmp, "he.aac")
    heaac(sine, RATE, ["-ac", "2"], [])(adts, seconds, heaac_tool, tmp)
    ffmpeg(["-i", adts, "-c", "copy", "-movflags", "+faststart", "-f", "mp4"], out)


def chained(codec, first_rate, second_rate):
    """A maker of two Ogg streams back to back: stereo, then mono."""
    def make(out, seconds, _heaac, tmp):
        half = max(seconds / 2, 0.5)
        parts = [os.path.join(tmp, "first.ogg"), os.path.join(tmp, "second.ogg")]
        ffmpeg([*sine(half, first_rate), "-ac", "2", "-c:a", codec, "-f", "ogg"], parts[0])
        ffmpeg([*sine(half, second_rate), "-ac", "1", "-c:a", codec, "-f", "ogg"], parts[1])
        with open(out, "wb") as dst:
            for part in parts:
                with open(part, "rb") as src:
                    dst.write(src.read())
    return make


SIX = ["-af", "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0"]

FIXTURES = {
    "sine.mp3": encoded(sine, ["-c:a", "libmp3lame", "-b:a", "128k"], "mp3"),
    "silence.mp3": encoded(silence, ["-c:a", "libmp3lame", "-b:a", "128k"], "mp3"),
    "sine_mono_24k.mp3": lambda out, s, _h, _t: ffmpeg(
        [*sine(s, 24000), "-ac", "1", "-c:a", "libmp3lame", "-b:a", "32k", "-f", "mp3"], out),
    "sine.mp2": encoded(sine, ["-c:a", "mp2", "-b:a", "192k"], "mp2"),
    "sine.aac": encoded(sine, ["-c:a", "aac", "-b:a", "128k"], "adts"),
    "silence.aac": encoded(silence, ["-c:a", "aac", "-b:a", "128k"], "adts"),
    "sine_he.aac": heaac(sine, RATE, ["-ac", "2"], []),
    "silence_he.aac": heaac(silence, RATE, ["-ac", "2"], []),
    "sine_he_v2.aac": heaac(sine, RATE, ["-ac", "2"], ["--v2"]),
    "sine_he_51.aac": heaac(sine, 48000, SIX, []),
    "sine_aac.m4a": encoded(sine, ["-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"], "mp4"),
    "sine_he.m4a": he_m4a,
    "sine_aac_frag.mp4": encoded(sine, ["-c:a", "aac", "-b:a", "128k", "-movflags", "frag_keyframe+empty_moov"],
                                 "mp4"),
    "sine_alac.m4a": encoded(sine, ["-c:a", "alac", "-movflags", "+faststart"], "ipod"),
    "sine.ogg": encoded(sine, ["-c:a", "libvorbis"], "ogg"),
    "silence.ogg": encoded(silence, ["-c:a", "libvorbis"], "ogg"),
    "chained.ogg": chained("libvorbis", 44100, 22050),
    "chained.opus": chained("libopus", 48000, 48000),
    "sine.opus": encoded(lambda s: sine(s, 48000), ["-c:a", "libopus", "-b:a", "96k"], "ogg"),
    "silence.opus": encoded(lambda s: silence(s, 48000), ["-c:a", "libopus", "-b:a", "96k"], "ogg"),
    "sine_6ch.opus": lambda out, s, _h, _t: ffmpeg(
        [*sine(s, 48000), *SIX, "-c:a", "libopus", "-mapping_family", "1", "-f", "ogg"], out),
    "sine.flac": encoded(sine, ["-c:a", "flac"], "flac"),
    "silence.flac": encoded(silence, ["-c:a", "flac"], "flac"),
    "sine_flac.oga": encoded(sine, ["-c:a", "flac"], "ogg"),
    "sine_u8.wav": wav("pcm_u8"),
    "sine_s16.wav": wav("pcm_s16le"),
    "sine_s24.wav": wav("pcm_s24le"),
    "sine_s32.wav": wav("pcm_s32le"),
    "sine_f32.wav": wav("pcm_f32le"),
    "sine_f64.wav": wav("pcm_f64le"),
    "sine_alaw.wav": wav("pcm_alaw"),
    "sine_mulaw.wav": wav("pcm_mulaw"),
    "silence_s16.wav": encoded(silence, ["-c:a", "pcm_s16le"], "wav"),
    "hls": lambda out, _s, _h, _t: hls_material.make(out),
}


def make_one(name, out_dir, seconds, heaac_tool):
    path = os.path.join(out_dir, name)
    if os.path.exists(path):
        return
    with tempfile.TemporaryDirectory(dir=out_dir) as tmp:
        partial = os.path.join(tmp, "partial." + name)
        FIXTURES[name](partial, seconds, heaac_tool, tmp)
        os.replace(partial, path)


def generate(out_dir, heaac_tool, seconds=2, names=None):
    """Makes the named fixtures (all by default) in out_dir; returns their paths."""
    os.makedirs(out_dir, exist_ok=True)
    names = list(names or FIXTURES)
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        for job in [pool.submit(make_one, n, out_dir, seconds, heaac_tool) for n in names]:
            job.result()
    return [os.path.join(out_dir, n) for n in names]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--heaac", required=True, help="path of the heaac-encode tool")
    parser.add_argument("--seconds", type=float, default=2)
    parser.add_argument("names", nargs="*", help="fixtures to make (default: all)")
    args = parser.parse_args()
    unknown = [n for n in args.names if n not in FIXTURES]
    if unknown:
        sys.exit(f"unknown fixtures: {', '.join(unknown)}")
    generate(args.out, args.heaac, args.seconds, args.names)


if __name__ == "__main__":
    main()
