"""quillarden-probe against fixture stations on loopback: the ICY dialect, playlists, pages,
errors, servers that never answer or send too slowly, finite files, several stations at
once, every output mode and the exit status; HTTPS checks its certificate against the
station's host name."""

from __future__ import annotations

import os
import re
import shutil
import tempfile
import unittest

from servers import fixture_server as fs
from servers.routes_tool import TONE_DBFS, ToolStations
from servers.tls import make_test_certs
from servers.tool_run import clean_env, ndjson, probe, reports


def comparable(report: dict) -> dict:
    """A report without what differs from run to run (times, measured figures)."""
    out = {k: v for k, v in report.items() if k not in ("checked_at", "timing_ms", "audio", "summary")}
    out["timing"] = {k: v is not None for k, v in report["timing_ms"].items()}
    if report["audio"] is not None:
        out["audio"] = {k: report["audio"][k] for k in ("codec", "sample_rate", "channels")}
    return out


class FixtureStations(unittest.TestCase):
    st: ToolStations

    @classmethod
    def setUpClass(cls):
        cls.st = ToolStations().start()

    @classmethod
    def tearDownClass(cls):
        cls.st.stop()

    def check(self, url: str, *options: str, timeout: float = 40) -> dict:
        r = probe(["--json", "--timeout", "20", *options, url], timeout=timeout)
        report = reports(r)
        self.assertEqual(r.status, {"up": 0, "degraded": 1, "down": 2}[report["status"]])
        return report

    def test_live_stream_is_up(self):
        report = self.check(self.st.url("live.mp3"), "--listen", "3")
        self.assertEqual(report["status"], "up", report)
        self.assertEqual(report["station"], {"name": "Live Test", "advertised_kbps": 128})
        self.assertEqual(report["stream"], {"type": "direct", "resolved_url": self.st.url("live.mp3"),
                                            "content_type": "audio/mpeg"})
        audio = report["audio"]
        self.assertEqual((audio["codec"], audio["sample_rate"], audio["channels"]), ("MP3", 44100, 2))
        self.assertAlmostEqual(audio["rms_dbfs"], TONE_DBFS, delta=1.0)
        # Real time while listening, plus whatever part of the 2 s burst came after the start.
        self.assertGreater(audio["measured_kbps"], 100)
        self.assertLess(audio["measured_kbps"], 128 * (2 + 3) / 3 + 20)
        self.assertIsNone(report["metadata"])

    def test_icy_dialect_with_latin1_texts(self):
        report = self.check(self.st.url("icy"), "--listen", "2")
        self.assertEqual(report["status"], "up", report)
        self.assertEqual(report["station"]["name"], "Radio Café")
        self.assertEqual(report["metadata"]["title"], "Chanson")
        self.assertEqual(report["metadata"]["artist"], "Première")
        self.assertEqual(report["metadata"]["source"], "icy")
        self.assertEqual(report["metadata"]["changes"], 0)

    def test_playlists_lead_to_the_stream(self):
        for url in (self.st.pls_url(), self.st.url("list.m3u")):
            with self.subTest(url=url):
                report = self.check(url, "--listen", "2")
                self.assertEqual(report["status"], "up", report)
                self.assertEqual(report["url"], url)
                self.assertEqual(report["stream"]["resolved_url"], self.st.url("live.mp3"))
        r = probe(["--listen", "2", self.st.url("list.m3u")], timeout=40)
        self.assertIn(f"  Stream   HTTP: {self.st.url('live.mp3')} (audio/mpeg)\n", r.out)

    def test_failures_before_the_audio(self):
        cases = {
            self.st.url("page"): ("web_page", None),
            self.st.url("missing"): ("http_status", 404),
            self.st.refused_url(): ("connect", None),
        }
        r = probe(["--json", "--jobs", "3", *cases], timeout=40)
        self.assertEqual(r.status, 2)
        for report, (code, status) in zip(reports(r), cases.values()):
            with self.subTest(url=report["url"]):
                self.assertEqual(report["error"]["code"], code, report["error"])
                self.assertEqual(report["error"]["http_status"], status)
                self.assertEqual(report["summary"], report["error"]["message"])
                self.assertIsNone(report["audio"])

    def test_a_bad_answer_head_is_named_for_what_went_wrong(self):
        # Header lines forever, each short: our own bound of the whole head, not the
        # HTTP library's. An ICY head a byte a second: the start-up limit runs out.
        endless, icy_drip = self.st.url("endless-head"), self.st.url("icy-head-drip")
        r = probe(["--json", "--jobs", "2", "--timeout", "20", endless, icy_drip], timeout=40)
        by_url = {report["url"]: report for report in reports(r)}
        too_large = by_url[endless]["error"]
        self.assertEqual(too_large["code"], "stream_failed", too_large)
        self.assertEqual(too_large["message"], f"Network error: error sending request for url ({endless}): "
                                               "response head too large: the head is longer than 100 KiB")
        self.assertLess(by_url[endless]["timing_ms"]["total"], 2000)
        slow = by_url[icy_drip]
        self.assertEqual(slow["error"], {"code": "timeout", "http_status": None, "message": "Connection timed out"})
        self.assertGreaterEqual(slow["timing_ms"]["total"], 11_500)
        self.assertLess(slow["timing_ms"]["total"], 13_000)

    def test_the_libraries_retry_is_logged_only_when_the_filter_asks(self):
        url = self.st.refused_url()
        quiet = probe(["-q", url], timeout=40)
        self.assertEqual((quiet.status, quiet.stderr), (2, b""))
        debug = probe(["-q", url], env=clean_env({"QUILLARDEN_LOG": "quillarden=debug"}), timeout=40)
        self.assertEqual(debug.status, 2)
        self.assertRegex(debug.err, r"^Could not connect to " + re.escape(url) + r" \(.+\), trying once more\n$")
        only_errors = probe(["-q", url], env=clean_env({"QUILLARDEN_LOG": ""}), timeout=40)
        self.assertEqual(only_errors.stderr, b"")

    def test_a_server_that_never_answers_ends_by_the_deadline(self):
        r = probe(["--json", "--timeout", "3", self.st.url("never")], timeout=20)
        report = reports(r)
        self.assertEqual(report["error"]["code"], "timeout", report["error"])
        self.assertLess(r.seconds, 3 + 1.0)
        self.assertGreaterEqual(report["timing_ms"]["total"], 3000)

    def test_a_header_claiming_a_huge_tag_holds_no_audio_back(self):
        report = self.check(self.st.url("lying-id3.mp3"), "--listen", "2")
        self.assertEqual(report["status"], "up", report)
        timing = report["timing_ms"]
        self.assertLess(timing["first_audio"] - timing["resolve"], 2000, timing)

    def test_slower_than_real_time_is_degraded(self):
        report = self.check(self.st.url("slow.mp3"), "--listen", "6")
        self.assertEqual(report["status"], "degraded", report)
        codes = [p["code"] for p in report["problems"]]
        self.assertTrue({"stalled", "slow"} & set(codes), codes)
        self.assertLess(report["audio"]["realtime_ratio"], 0.9)

    def test_a_finite_file_has_ended(self):
        report = self.check(self.st.url("file.mp3"), "--listen", "10")
        self.assertEqual(report["status"], "degraded", report)
        self.assertEqual([p["code"] for p in report["problems"]], ["ended"])
        self.assertLess(report["audio"]["listened_s"], 10)
        self.assertAlmostEqual(report["audio"]["decoded_s"], 3.0, delta=0.2)

    def test_many_stations_give_the_same_reports_with_one_or_eight_workers(self):
        urls = [self.st.url("live.mp3"), self.st.url("missing"), self.st.url("page"),
                self.st.url("file.mp3"), self.st.url("icy"), "ftp://x/"]
        serial = probe(["--json", "--listen", "2", "--jobs", "1", *urls], timeout=90)
        parallel = probe(["--json", "--listen", "2", "--jobs", "8", *urls], timeout=40)
        self.assertEqual(serial.status, parallel.status)
        self.assertEqual(serial.status, 2)
        self.assertEqual([comparable(x) for x in reports(serial)], [comparable(x) for x in reports(parallel)])
        # One worker checks them one after the other, in input order.
        starts = [x["checked_at"] for x in reports(serial)]
        self.assertEqual(starts, sorted(starts))

    def test_text_output_keeps_the_input_order_when_later_stations_finish_first(self):
        slow_first = [self.st.url("live.mp3"), self.st.url("missing"), "ftp://x/"]
        r = probe(["--listen", "3", "--jobs", "3", *slow_first], timeout=40)
        blocks = r.out.split("\n\n")
        self.assertEqual(len(blocks), 3, r.out)
        self.assertTrue(blocks[0].startswith("UP  Live Test\n"))
        self.assertEqual(blocks[1].splitlines()[0], f"DOWN  {self.st.url('missing')}")
        self.assertEqual(blocks[2], "DOWN  ftp://x/\n  Error    Only http and https addresses can be "
                                    "checked, not ftp\n")
        self.assertEqual(r.status, 2)
        quiet = probe(["-q", "--listen", "3", "--jobs", "3", *slow_first], timeout=40)
        lines = quiet.out.splitlines()
        self.assertEqual(len(lines), 3)
        self.assertRegex(lines[0], r"^UP Live Test: MP3 128 kbps, 44\.1 kHz stereo, -2\d dBFS$")
        self.assertTrue(lines[1].startswith(f"DOWN {self.st.url('missing')}: "))

    def test_ndjson_prints_each_report_when_it_is_done(self):
        urls = [self.st.url("live.mp3"), "ftp://x/"]
        r = probe(["--ndjson", "--listen", "3", "--jobs", "2", *urls], timeout=40)
        got = ndjson(r)
        self.assertEqual([x["url"] for x in got], ["ftp://x/", self.st.url("live.mp3")])

    def test_exit_status_is_the_worst_station(self):
        up, degraded, down = self.st.url("live.mp3"), self.st.url("file.mp3"), self.st.url("missing")
        for urls, status in (([up], 0), ([up, degraded], 1), ([degraded, up], 1), ([up, down, degraded], 2),
                             ([down], 2)):
            with self.subTest(urls=urls):
                r = probe(["-q", "--listen", "2", "--jobs", "4", *urls], timeout=40)
                self.assertEqual(r.status, status, r.out)

    def test_hostile_servers_end_by_the_timeout(self):
        names = ["never", "drip", "head-drip", "endless-head", "reset", "garbage"]
        for name in names:
            with self.subTest(name=name):
                r = probe(["--json", "--timeout", "3", "--listen", "10", self.st.url(name)], timeout=20)
                self.assertLess(r.seconds, 3 + 1.0, name)
                self.assertIn(r.status, (1, 2))
                report = reports(r)
                self.assertIsNotNone(re.match(r"\d{4}-", report["checked_at"]))


class SecureStationsByName(unittest.TestCase):
    def test_the_certificate_is_checked_against_the_host_name_not_the_address(self):
        # The certificate names 127.0.0.1 and localhost. A name that resolves to
        # 127.0.0.1 (by the preloaded resolver) but is not in it must fail the
        # handshake: the address the tool looked up itself is not what is verified.
        certs = make_test_certs(tempfile.mkdtemp(prefix="quillarden-tls-"))
        self.addCleanup(shutil.rmtree, certs["dir"], True)
        with fs.FixtureServer(tls_dir=certs["dir"], conn_seconds=10) as server:
            server.route("/", fs.html("<p>secure</p>"))
            asan = os.environ.get("ASAN_OPTIONS", "")
            env = clean_env({"SSL_CERT_FILE": certs["ca"], "LD_PRELOAD": os.environ["QUILLARDEN_SLOW_LOOKUP"],
                             "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"})
            for host, code in (("localhost", "web_page"), ("127.0.0.1", "web_page"),
                               ("station.fast-lookup.test", "tls")):
                with self.subTest(host):
                    run = probe(["--ndjson", "--timeout", "5", f"https://{host}:{server.port}/"], env=env)
                    (report,) = ndjson(run)
                    self.assertEqual(report["error"]["code"], code, report)


if __name__ == "__main__":
    unittest.main()
