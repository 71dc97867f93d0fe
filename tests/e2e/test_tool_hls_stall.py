"""quillarden-probe against an HLS station whose list stops growing after the first three
segments: two minutes later the station gives up with the stall text. Its own file, so that
its long listen runs beside the other tests."""

from __future__ import annotations

import os
import unittest

from servers import fixture_server as fs
from servers.tool_run import probe, reports


class StalledStation(unittest.TestCase):
    def test_a_list_that_stops_growing_ends_after_two_minutes(self):
        with fs.running_fixture_server(["servers.routes_hls"],
                                       options={"fixtures": os.environ["QUILLARDEN_FIXTURES"]},
                                       conn_seconds=200) as server:
            r = probe(["--json", "--listen", "150", "--timeout", "160",
                       server.url("/hls/ts/live.m3u8?session=stall&stop=0&target=4")], timeout=200)
        report = reports(r)
        self.assertIn("No audio for 2 min: the playlist stopped adding segments", r.out)
        # Three 1 s segments, then 120 s of nothing: the check ends long before its listen.
        self.assertLess(r.seconds, 135)
        self.assertGreater(r.seconds, 118)
        self.assertNotEqual(report["status"], "up")


if __name__ == "__main__":
    unittest.main()
