"""quillarden-probe against a real Icecast 2 fed by ffmpeg: every codec, digital silence,
--silence-db, and titles that change while the check listens."""

from __future__ import annotations

import re
import threading
import time
import unittest

from servers.icecast import Icecast, Mount
from servers.tool_run import ndjson, probe, reports

# lavfi's sine has an amplitude of 1/8: a peak of -18.1 dBFS and a mean level 3 dB lower;
# ffmpeg makes it stereo 3 dB lower still in each channel.
MONO_RMS_DBFS = -21.1
TONE_RMS_DBFS = MONO_RMS_DBFS - 3.0
TONE_PEAK_DBFS = -18.1 - 3.0


TONES = {
    "/tone.mp3": ("mp3", "MP3", 44100),
    "/tone.ogg": ("vorbis", "Vorbis", 44100),
    "/tone.opus": ("opus", "Opus", 48000),
    "/tone.flac": ("flac", "FLAC", 44100),
}


class IcecastStations(unittest.TestCase):
    ice: Icecast

    @classmethod
    def setUpClass(cls):
        mounts = [Mount(name, codec=codec) for name, (codec, _, _) in TONES.items()]
        mounts += [
            Mount("/tone.aac", codec="aac"),
            Mount("/named.mp3", codec="mp3", bitrate=128, advertise_bitrate=True, ice_name="Tone Radio"),
            Mount("/mono.mp3", codec="mp3", channels=1, sample_rate=22050, bitrate=64),
            Mount("/silence.mp3", codec="mp3", signal="silence"),
            Mount("/titles.mp3", codec="mp3"),
        ]
        cls.ice = Icecast(mounts).start()

    @classmethod
    def tearDownClass(cls):
        cls.ice.stop()

    def test_every_codec_is_up_with_its_format_and_level(self):
        urls = [self.ice.url(name) for name in TONES]
        r = probe(["--timeout", "15", "--json", "--listen", "4", "--jobs", "8", *urls], timeout=60)
        self.assertEqual(r.status, 0, r.out)
        for report, (name, (_, codec, rate)) in zip(reports(r), TONES.items()):
            with self.subTest(mount=name):
                self.assertEqual(report["url"], self.ice.url(name))
                self.assertEqual(report["status"], "up")
                self.assertTrue(report["live"])
                self.assertIsNone(report["error"])
                self.assertEqual(report["problems"], [])
                audio = report["audio"]
                self.assertEqual(audio["codec"], codec)
                self.assertEqual(audio["sample_rate"], rate)
                self.assertEqual(audio["channels"], 2)
                self.assertAlmostEqual(audio["rms_dbfs"], TONE_RMS_DBFS, delta=1.5)
                self.assertAlmostEqual(audio["peak_dbfs"], TONE_PEAK_DBFS, delta=1.5)
                self.assertEqual(audio["silent_s"], 0.0)
                self.assertGreaterEqual(audio["listened_s"], 3.9)
                self.assertLess(audio["listened_s"], 4.5)
                # Icecast's burst comes on top of real time.
                self.assertGreaterEqual(audio["realtime_ratio"], 0.95)
                self.assertEqual(audio["stalls"], 0)
                self.assertEqual(audio["decode_errors"], 0)
                self.assertGreater(audio["frames"], 0)
                self.assertIsNotNone(audio["measured_kbps"])
                self.assertEqual(report["stream"]["type"], "direct")
                self.assertEqual(report["stream"]["resolved_url"], self.ice.url(name))
                timing = report["timing_ms"]
                self.assertLessEqual(timing["resolve"], timing["first_audio"])
                self.assertLessEqual(timing["first_audio"], timing["total"])
                self.assertTrue(report["summary"].startswith(codec + ", "), report["summary"])

    def test_aac_joined_anywhere_in_the_stream(self):
        # Icecast starts each listener wherever its burst begins, mostly inside a frame.
        url = self.ice.url("/tone.aac")
        r = probe(["--timeout", "15", "--json", "--listen", "2", "--jobs", "8", *[url] * 8], timeout=40)
        for report in reports(r):
            self.assertEqual(report["status"], "up", report["summary"])
            self.assertEqual((report["audio"]["codec"], report["audio"]["sample_rate"]), ("AAC", 44100))
            self.assertAlmostEqual(report["audio"]["rms_dbfs"], TONE_RMS_DBFS, delta=1.5)

    def test_named_station_in_text_and_quiet_form(self):
        url = self.ice.url("/named.mp3")
        text = probe(["--timeout", "15", "--listen", "2", url], timeout=30)
        self.assertEqual(text.status, 0, text.out)
        lines = text.out.splitlines()
        self.assertEqual(lines[0], "UP  Tone Radio")
        self.assertEqual(lines[1], f"  URL      {url}")
        self.assertEqual(lines[2], "  Stream   HTTP (audio/mpeg)")
        self.assertRegex(lines[3], r"^  Format   MP3 128 kbps, 44\.1 kHz stereo \(received \d+ kbps\)$")
        self.assertRegex(lines[4], r"^  Audio    \d+\.\d s of audio in 2\.\d s, level -2\d dBFS \(peak -2\d\)$")
        self.assertRegex(lines[5], r"^  Now      ")
        self.assertRegex(lines[-1], r"^  Timing   stream found in \d+\.\d\d s, first audio in \d+\.\d\d s$")
        quiet = probe(["--timeout", "15", "-q", "--listen", "2", url], timeout=30)
        self.assertRegex(quiet.out, r"^UP Tone Radio: MP3 128 kbps, 44\.1 kHz stereo, -2\d dBFS(, \"[^\"]*\")?\n$")

    def test_mono_at_22050_hz(self):
        r = probe(["--timeout", "15", "--json", "--listen", "2", self.ice.url("/mono.mp3")], timeout=30)
        audio = reports(r)["audio"]
        self.assertEqual((audio["sample_rate"], audio["channels"]), (22050, 1))
        self.assertAlmostEqual(audio["rms_dbfs"], MONO_RMS_DBFS, delta=1.5)
        self.assertTrue(reports(r)["summary"].startswith("MP3, 22.1 kHz mono, "), reports(r)["summary"])

    def test_digital_silence_is_degraded_as_silent(self):
        r = probe(["--timeout", "15", "--json", "--listen", "3", self.ice.url("/silence.mp3")], timeout=30)
        self.assertEqual(r.status, 1, r.out)
        report = reports(r)
        self.assertEqual(report["status"], "degraded")
        self.assertFalse(report["live"])
        self.assertEqual([p["code"] for p in report["problems"]], ["silent"])
        blocks = int(report["audio"]["silent_s"])
        self.assertGreaterEqual(blocks, 3)
        self.assertEqual(report["problems"][0]["message"],
                         f"No sound above -50 dBFS for the whole {blocks} s")
        self.assertEqual(report["audio"]["rms_dbfs"], -120.0)

    def test_silence_level_moves_the_verdict(self):
        tone, silence = self.ice.url("/tone.mp3"), self.ice.url("/silence.mp3")
        r = probe(["--timeout", "15", "--ndjson", "--listen", "2", "--silence-db", "-10", tone], timeout=30)
        self.assertEqual(r.status, 1)
        self.assertEqual([p["code"] for p in ndjson(r)[0]["problems"]], ["silent"])
        self.assertIn("No sound above -10 dBFS", ndjson(r)[0]["problems"][0]["message"])
        r = probe(["--timeout", "15", "--ndjson", "--listen", "2", "--silence-db=-130", silence], timeout=30)
        self.assertEqual(r.status, 0, r.out)
        self.assertEqual(ndjson(r)[0]["status"], "up")

    def test_titles_that_change_while_listening(self):
        mount = "/titles.mp3"
        self.ice.set_title(mount, "Alpha")
        time.sleep(1.5)  # a block with the first title has gone out
        timers = [threading.Timer(2.5, self.ice.set_title, (mount, "Bravo")),
                  threading.Timer(5.0, self.ice.set_title, (mount, "Charlie"))]
        for t in timers:
            t.start()
        try:
            r = probe(["--timeout", "15", "--json", "--listen", "9", self.ice.url(mount)], timeout=40)
        finally:
            for t in timers:
                t.cancel()
        report = reports(r)
        self.assertEqual(r.status, 0, r.out)
        self.assertEqual(report["metadata"], {"title": "Charlie", "artist": None, "source": "icy",
                                              "changes": 2})


if __name__ == "__main__":
    unittest.main()
