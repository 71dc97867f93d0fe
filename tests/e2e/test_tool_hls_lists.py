"""quillarden-probe against HLS media playlists that multiply into memory (servers/
routes_hls_lists.py), beside a live station of ffmpeg's segments, all in one run under a
2 GiB address-space limit: a hostile list ends its own station with a stream error, never
the process, and every report is printed."""

from __future__ import annotations

import json
import os
import resource
import subprocess
import unittest

from servers import fixture_server as fs
from servers.tool_run import binary, clean_env

ADDRESS_SPACE = 2 * 1024 ** 3  # ulimit -v 2097152


def limit_address_space() -> None:
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_SPACE, ADDRESS_SPACE))


class HostileListsUnderAMemoryLimit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = fs.start_fixture_server(["servers.routes_hls", "servers.routes_hls_lists"],
                                             options={"fixtures": os.environ["QUILLARDEN_FIXTURES"]})
        cls.base = f"http://127.0.0.1:{cls.server[1]}"

    @classmethod
    def tearDownClass(cls):
        fs.stop_fixture_server(cls.server[0])

    def test_each_hostile_list_fails_its_own_station_and_every_report_is_printed(self):
        too_many = "HLS playlist has more than 100000 segments"
        stations = {
            "/hls/ts/live.m3u8?session=mem1": ("up", None),
            "/lists/map256k.m3u8": ("down", "HLS init segment " + self.base + "/lists/mmmm"),
            "/lists/map8k.m3u8": ("down", too_many),
            "/lists/lines4m.m3u8": ("down", too_many),
            "/lists/titled.m3u8": ("down", f"HLS segment {self.base}/lists/s89999: HTTP 404 Not Found"),
        }
        # Longer than the 12 s a station has to deliver its first segment, so the map list's
        # station ends with the download loop's own words.
        proc = subprocess.run([binary(), "--json", "--listen", "2", "--timeout", "14", "--jobs", "5",
                               *[self.base + path for path in stations]],
                              stdin=subprocess.DEVNULL, capture_output=True, env=clean_env(), timeout=60,
                              preexec_fn=limit_address_space)
        self.assertEqual(proc.returncode, 2, proc.stderr.decode(errors="replace")[-2000:])
        reports = json.loads(proc.stdout)
        self.assertEqual(len(reports), len(stations))
        for report, (path, (status, message)) in zip(reports, stations.items()):
            with self.subTest(station=path):
                self.assertEqual(report["url"], self.base + path)
                self.assertEqual(report["status"], status, report.get("error"))
                if message:
                    self.assertTrue(report["error"]["message"].startswith(message),
                                    report["error"]["message"][:300])


if __name__ == "__main__":
    unittest.main()
