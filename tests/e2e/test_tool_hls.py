"""quillarden-probe against HLS stations: ffmpeg's HLS muxer served by nginx (live MPEG-TS
and fMP4 with deleted segments, a master of two variants, a finished list, AES-128), and the
rewriting fixture routes for what real muxers do not do (titles, odd text, failing and
hostile segments)."""

from __future__ import annotations

import os
import subprocess
import time
import unittest

from servers import fixture_server as fs
from servers.hls_origin import HlsOrigin
from servers.tool_run import binary, clean_env, probe, reports


class MuxedStations(unittest.TestCase):
    origin: HlsOrigin

    @classmethod
    def setUpClass(cls):
        cls.origin = HlsOrigin().start()
        cls.urls = {
            "ts": cls.origin.live("ts"),
            "fmp4": cls.origin.live("fmp4", segment_type="fmp4"),
            "master": cls.origin.live("multi", variants=2),
            "vod": cls.origin.recording("vod", seconds=6),
            "enc": cls.origin.recording("enc", encrypted=True),
        }
        for name in ("ts", "fmp4", "multi"):
            cls.origin.wait_for_segments(name, 3)

    @classmethod
    def tearDownClass(cls):
        cls.origin.stop()

    def test_live_finished_master_and_encrypted_lists(self):
        names = list(self.urls)
        began = time.time()
        r = probe(["--json", "--listen", "4", "--timeout", "15", "--jobs", "8",
                   *[self.urls[n] for n in names]], timeout=60)
        by_name = dict(zip(names, reports(r)))
        for name in ("ts", "fmp4", "master"):
            with self.subTest(station=name):
                report = by_name[name]
                self.assertEqual(report["status"], "up", report)
                self.assertEqual(report["stream"]["type"], "hls")
                self.assertEqual(report["audio"]["codec"], "AAC")
                self.assertEqual(report["audio"]["sample_rate"], 44100)
                self.assertTrue(report["live"])
        self.assertEqual(by_name["master"]["stream"]["resolved_url"], self.origin.url("multi/v0.m3u8"))
        vod = by_name["vod"]
        self.assertEqual(vod["audio"]["codec"], "AAC")
        self.assertFalse(vod["live"])
        enc = by_name["enc"]
        self.assertEqual(enc["status"], "down")
        self.assertEqual(enc["error"]["code"], "encrypted_hls")
        self.assertEqual(enc["error"]["message"], "Encrypted HLS streams (AES-128) are not supported")
        paths = [path for t, path, _ in self.origin.requests() if t >= began]
        self.assertEqual({p for p in paths if p.startswith("/enc/")}, {"/enc/index.m3u8"})
        fmp4_paths = [p for p in paths if p.startswith("/fmp4/")]
        self.assertEqual(fmp4_paths.count("/fmp4/init.mp4"), 1)

    def test_a_finished_station_makes_no_request_after_its_report_with_one_job(self):
        proc = subprocess.Popen([binary(), "--ndjson", "--listen", "2", "--timeout", "10", "--jobs", "1",
                                 self.urls["ts"], self.urls["fmp4"]],
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=clean_env())
        try:
            first = proc.stdout.readline()
            reported = time.time()
            proc.communicate(timeout=30)
        finally:
            proc.kill()
        self.assertIn(b'"status":"up"', first)
        late = [(t, path) for t, path, _ in self.origin.requests() if path.startswith("/ts/") and t > reported]
        self.assertEqual(late, [])


class RewrittenStations(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = fs.start_fixture_server(
            ["servers.routes_hls"], options={"fixtures": os.environ["QUILLARDEN_FIXTURES"]})
        cls.base = f"http://127.0.0.1:{cls.server[1]}"

    @classmethod
    def tearDownClass(cls):
        fs.stop_fixture_server(cls.server[0])

    def url(self, path: str) -> str:
        return self.base + path

    def test_titles_from_extinf_attributes_timed_id3_and_emsg(self):
        stations = {
            self.url("/hls/ts/live.m3u8?session=t1&titles=1&crlf=1&bom=1&every=1.5&target=1.5"): ("Song", "Band", "hls_playlist"),
            self.url("/hls/id3ts/live.m3u8?session=t2"): ("Tag", "Seed Band", "id3v2"),
            self.url("/hls/emsg/live.m3u8?session=t3"): ("Emsg", None, "id3v2"),
            self.url("/hls/raw/live.m3u8?session=t4"): ("Raw Song", "Raw Band", "id3v2"),
        }
        r = probe(["--json", "--listen", "3", "--timeout", "12", "--jobs", "8", *stations], timeout=60)
        for report, (address, (title, artist, source)) in zip(reports(r), stations.items()):
            with self.subTest(station=address):
                self.assertEqual(report["status"], "up", report)
                metadata = report["metadata"]
                self.assertIsNotNone(metadata, report)
                self.assertTrue(metadata["title"].startswith(title), metadata)
                self.assertEqual(metadata["source"], source)
                if artist:
                    self.assertEqual(metadata["artist"], artist)

    def test_failing_lists_and_segments_say_why(self):
        cases = {
            "/hls/ts/live.m3u8?session=f1&status=404": "HTTP 404 Not Found",
            "/hls/ts/live.m3u8?session=f2&status=503": "HTTP 503 Service Unavailable",
            "/hls/ts/live.m3u8?session=f3&window=0&stop=0": "Timeout waiting for first HLS segment",
            "/res/attributes_only.m3u8": "HLS playlist has no usable segment URIs",
            "/res/only_iframes.m3u8": "No variants in master playlist",
            "/res/self.m3u8": "HLS playlist nesting too deep",
            "/res/to_pls.m3u8": "Not an HLS playlist: ",
            "/res/file_segment.m3u8": "HLS segment file:///etc/passwd: ",
        }
        # Longer than the 12 s a station has to deliver its first segment.
        r = probe(["--json", "--listen", "2", "--timeout", "14", "--jobs", "8",
                   *[self.url(path) for path in cases]], timeout=60)
        self.assertLess(r.seconds, 14 + 1.5)
        for report, (path, text) in zip(reports(r), cases.items()):
            with self.subTest(path=path):
                self.assertEqual(report["status"], "down", report)
                self.assertIn(text, report["error"]["message"])

    def test_a_master_of_renditions_or_session_data_alone_is_down_at_once(self):
        paths = ["/res/renditions_only.m3u8", "/res/session_only.m3u8"]
        r = probe(["--json", "--timeout", "14", "--jobs", "2", *[self.url(p) for p in paths]], timeout=30)
        self.assertEqual(r.status, 2, r.err)
        self.assertLess(r.seconds, 3, r.err)
        for report in reports(r):
            with self.subTest(url=report["url"]):
                self.assertEqual(report["status"], "down", report)
                self.assertEqual(report["error"]["code"], "empty_playlist", report)
                self.assertEqual(report["error"]["message"], "No variants in master playlist")

    def test_a_key_after_audio_started_ends_the_stream_with_the_loops_own_words(self):
        r = probe(["--json", "--listen", "8", "--timeout", "12",
                   self.url("/hls/ts/live.m3u8?session=k1&key_after=3")], timeout=30)
        report = reports(r)
        self.assertEqual(report["status"], "degraded", report)
        messages = [p["message"] for p in report["problems"]]
        self.assertTrue(any(m.startswith("The stream stopped after ") and
                            m.endswith(": Encrypted HLS streams (AES-128) are not supported") for m in messages),
                        messages)

    def test_garbage_before_segments_is_skipped(self):
        r = probe(["-q", "--listen", "2", "--timeout", "10",
                   self.url("/hls/ts/live.m3u8?session=g1&garbage=900")], timeout=30)
        self.assertEqual(r.status, 0, r.out)

    def test_hostile_lists_end_within_the_timeout(self):
        paths = ["/hostile/million.m3u8", "/hostile/long_uri.m3u8", "/hostile/loop.m3u8",
                 "/hostile/oversize.m3u8", "/hostile/huge.m3u8",
                 "/hls/ts/live.m3u8?session=h1&hold=30"]
        r = probe(["--json", "--listen", "2", "--timeout", "6", "--jobs", "8",
                   *[self.url(p) for p in paths]], timeout=60)
        self.assertLess(r.seconds, 6 + 1.5, r.err)
        for report, path in zip(reports(r), paths):
            with self.subTest(path=path):
                self.assertEqual(report["status"], "down", report)
        huge = reports(r)[paths.index("/hostile/huge.m3u8")]
        self.assertIn("larger than 32 MB", huge["error"]["message"])


if __name__ == "__main__":
    unittest.main()
