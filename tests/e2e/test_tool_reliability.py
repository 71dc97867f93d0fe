"""A long run over 200 stations, good ones mixed with servers that misbehave, with 64
workers: a report for every station, no crash, every check ended by its time-out, and
threads and descriptors bounded by the number of workers, not by the number of stations.

A check stops its pipeline and goes on at once; a pipeline thread blocked in a network
wait ends when that wait does (at the latest by the library's 12 s start-up limit), so
for a while after each hostile station a thread and its sockets remain."""

from __future__ import annotations

import json
import os
import select
import subprocess
import time
import unittest

from servers.routes_tool import ToolStations
from servers.tool_run import binary, clean_env

TIMEOUT_S = 5
LISTEN_S = 3
STATIONS = 200


def proc_counts(pid: int) -> tuple[int, int] | None:
    """(threads, open descriptors) of a running process; None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
        return threads, len(os.listdir(f"/proc/{pid}/fd"))
    except (FileNotFoundError, ProcessLookupError, StopIteration):
        return None


class ManyHostileStations(unittest.TestCase):
    def test_two_hundred_mixed_stations_with_64_workers(self):
        with ToolStations() as st:
            mixed = ["live.mp3", "never", "drip", "page", "head-drip", "icy", "endless-head", "missing",
                     "reset", "file.mp3", "garbage", "slow.mp3"]
            stations = [st.url(mixed[i % len(mixed)]) + f"?n={i}" for i in range(STATIONS)]
            stations[5::25] = [st.refused_url()] * len(stations[5::25])
            proc = subprocess.Popen([binary(), "--ndjson", "--jobs", "64", "--timeout", str(TIMEOUT_S),
                                     "--listen", str(LISTEN_S), "--input", "-"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    env=clean_env())
            proc.stdin.write("\n".join(stations).encode())
            proc.stdin.close()
            started = time.monotonic()
            reports: list[dict] = []
            samples: list[tuple[int, int]] = []  # (threads, fds) while it runs
            buffer = b""
            while True:
                if time.monotonic() - started > 180:
                    proc.kill()
                    self.fail(f"still running after 180 s with {len(reports)} reports")
                ready, _, _ = select.select([proc.stdout], [], [], 0.1)
                counts = proc_counts(proc.pid)
                if counts is not None:
                    samples.append(counts)
                if ready:
                    chunk = os.read(proc.stdout.fileno(), 65536)
                    if not chunk:
                        break
                    buffer += chunk
                    *lines, buffer = buffer.split(b"\n")
                    reports += [json.loads(line) for line in lines]
            elapsed = time.monotonic() - started
            status = proc.wait(timeout=30)
            stderr = proc.stderr.read()
            proc.stdout.close()
            proc.stderr.close()

        self.assertEqual(status, 2, stderr)
        self.assertEqual(stderr, b"")
        self.assertEqual(sorted(r["url"] for r in reports), sorted(stations))
        for r in reports:
            self.assertLessEqual(r["timing_ms"]["total"], (TIMEOUT_S + 1) * 1000, r)
            if "never" in r["url"] or "head-drip" in r["url"] or "endless-head" in r["url"]:
                self.assertEqual(r["status"], "down", r)
        # Each check ends by its time-out, so 64 workers get through in a few rounds.
        self.assertLess(elapsed, (STATIONS / 64 + 1) * (TIMEOUT_S + 1) + 5)
        # Threads and descriptors stay bounded by the number of workers, however many
        # stations pass through them.
        self.assertLess(max(t for t, _ in samples), 64 * 8 + 16)
        self.assertLess(max(f for _, f in samples), 64 * 6 + 16)


if __name__ == "__main__":
    unittest.main()
