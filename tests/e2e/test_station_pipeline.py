"""The station pipeline on a real Icecast mount of every codec, through the small driver
that runs probe_station and prints its events (bench/probe_events.cpp)."""

import os
import subprocess
import unittest

from servers.icecast import Icecast, Mount

# ffmpeg's HTTP output sends a chunked body by default, which Icecast 2.4.4
# stores as it came: the chunk-size lines would end up inside the audio.
PLAIN_SOURCE = ["-chunked_post", "0"]

# mount, codec, the codec name the pipeline reports, sample rate, channels
CASES = [
    ("/sine.mp3", "mp3", "MP3", 44100, 2),
    ("/sine.aac", "aac", "AAC", 44100, 2),
    ("/sine.ogg", "vorbis", "Vorbis", 44100, 2),
    ("/sine.opus", "opus", "Opus", 48000, 2),
    ("/sine.flac", "flac", "FLAC", 44100, 2),
]


def driver() -> str:
    return os.path.join(os.environ["QUILLARDEN_BUILD"], "bench", "bench_probe_events")


def run_driver(url: str, listen: float) -> list[list[str]]:
    out = subprocess.run([driver(), url, "--listen", str(listen)], capture_output=True, text=True, timeout=40)
    return [line.split(" ", 2) for line in out.stdout.splitlines()]


class StationPipelineOnIcecast(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ice = Icecast([Mount(name, codec=codec, extra_args=PLAIN_SOURCE) for name, codec, *_ in CASES])
        cls.ice.start()
        cls.ice.wait_for_mounts([name for name, *_ in CASES])

    @classmethod
    def tearDownClass(cls):
        cls.ice.stop()

    def test_every_codec_opens_and_decodes(self):
        for name, _, codec, rate, channels in CASES:
            with self.subTest(mount=name):
                events = run_driver(self.ice.url(name), 2)
                kinds = [e[1] for e in events]
                self.assertEqual(kinds, ["opened", "audio_started", "done"], events)
                self.assertEqual(events[0][2].split()[0], self.ice.url(name))
                self.assertEqual(events[1][2].split(), [codec, str(rate), str(channels)])
                stats = dict(f.split("=") for f in events[2][2].split())
                # Two seconds listened after the burst: at least that much audio decoded.
                self.assertGreaterEqual(float(stats["decoded_s"]), 1.5, events)
                self.assertGreater(int(stats["received_bytes"]), 0)
                self.assertEqual(stats["decode_errors"], "0", events)

    def test_a_mount_that_is_gone_fails_cleanly(self):
        events = run_driver(self.ice.url("/no-such-mount"), 1)
        self.assertEqual([e[1] for e in events], ["failed", "done"], events)
        self.assertIn("HTTP 404", events[0][2])


if __name__ == "__main__":
    unittest.main()
