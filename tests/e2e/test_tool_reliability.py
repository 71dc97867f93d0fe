"""Many stations at once against servers that misbehave, with 64 workers.

A long run over 200 stations, good ones mixed with hostile ones: a report for every
station, no crash, every check ended by its time-out, and threads and descriptors bounded
by the number of workers, not by the number of stations.

Once a report is out, its check holds nothing any more: every wait of its pipeline ends
at the cancel, so stations that never answer or stall, under a limit of 256 descriptors,
each get their time-out report (none is taken for a refused connection), and the process's threads and
descriptors are back at the level of a single check 1 s after the reports; of a name that
never resolves only the system's lookup thread remains, and of many such names no more
lookup threads than the process-wide bound. A process that does run out of descriptors
says so, for addresses and host names alike. A playlist entry that never answers its
request uses no more than the start-up limit."""

from __future__ import annotations

import dataclasses
import json
import os
import resource
import select
import subprocess
import time
import unittest
import urllib.parse

from servers.routes_tool import ToolStations
from servers.tool_run import binary, clean_env

TIMEOUT_S = 5
LISTEN_S = 3
STATIONS = 200
# System lookups the tool runs at once, hanging or not (kMaxLookupsInFlight).
LOOKUPS_IN_FLIGHT = 64


def slow_lookup_env(hang_s: int | None = None) -> dict[str, str]:
    """The environment that preloads the resolver of tests/tools/slow_lookup.c, whose
    *.slow-lookup.test names hang (for `hang_s` seconds) and *.fast-lookup.test names
    are 127.0.0.1."""
    asan = os.environ.get("ASAN_OPTIONS", "")
    env = {"LD_PRELOAD": os.environ["QUILLARDEN_SLOW_LOOKUP"],
           "ASAN_OPTIONS": (asan + ":" if asan else "") + "verify_asan_link_order=0"}
    if hang_s is not None:
        env["QUILLARDEN_SLOW_LOOKUP_SECONDS"] = str(hang_s)
    return env


def sanitized_build() -> bool:
    """True when the tool under test is built with the sanitizers."""
    with open(os.path.join(os.environ["QUILLARDEN_BUILD"], "CMakeCache.txt")) as f:
        return any(line.startswith("QUILLARDEN_SANITIZE:") and line.strip().split("=", 1)[1]
                   for line in f)


def proc_counts(pid: int) -> tuple[int, int] | None:
    """(threads, open descriptors) of a running process; None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            threads = next(int(line.split()[1]) for line in f if line.startswith("Threads:"))
        return threads, len(os.listdir(f"/proc/{pid}/fd"))
    except (FileNotFoundError, ProcessLookupError, StopIteration):
        return None


@dataclasses.dataclass
class SampledRun:
    status: int
    stderr: bytes
    reports: list[tuple[float, dict]]        # (monotonic arrival, NDJSON report)
    samples: list[tuple[float, int, int]]    # (monotonic time, threads, descriptors)
    elapsed: float


def run_sampled(testcase: unittest.TestCase, args: list[str], stations: list[str],
                descriptors: int | None = None, limit_s: float = 180,
                env: dict[str, str] | None = None) -> SampledRun:
    """Runs the tool with `--ndjson --input -` over `stations`, sampling its threads and
    descriptors every 10 ms; `descriptors` sets its soft and hard limit of open files,
    `env` adds to its environment."""
    def limit_files():
        resource.setrlimit(resource.RLIMIT_NOFILE, (descriptors, descriptors))

    proc = subprocess.Popen([binary(), "--ndjson", *args, "--input", "-"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=clean_env(env),
                            preexec_fn=limit_files if descriptors else None)
    proc.stdin.write("\n".join(stations).encode())
    proc.stdin.close()
    started = time.monotonic()
    reports: list[tuple[float, dict]] = []
    samples: list[tuple[float, int, int]] = []
    buffer = b""
    while True:
        if time.monotonic() - started > limit_s:
            proc.kill()
            testcase.fail(f"still running after {limit_s} s with {len(reports)} reports")
        ready, _, _ = select.select([proc.stdout], [], [], 0.01)
        counts = proc_counts(proc.pid)
        if counts is not None:
            samples.append((time.monotonic(), *counts))
        if ready:
            chunk = os.read(proc.stdout.fileno(), 65536)
            if not chunk:
                break
            buffer += chunk
            *lines, buffer = buffer.split(b"\n")
            now = time.monotonic()
            reports += [(now, json.loads(line)) for line in lines]
    elapsed = time.monotonic() - started
    status = proc.wait(timeout=30)
    stderr = proc.stderr.read()
    proc.stdout.close()
    proc.stderr.close()
    return SampledRun(status, stderr, reports, samples, elapsed)


class ManyHostileStations(unittest.TestCase):
    def test_two_hundred_mixed_stations_with_64_workers(self):
        with ToolStations() as st:
            mixed = ["live.mp3", "never", "drip", "page", "head-drip", "icy", "endless-head", "missing",
                     "reset", "file.mp3", "garbage", "slow.mp3"]
            stations = [st.url(mixed[i % len(mixed)]) + f"?n={i}" for i in range(STATIONS)]
            stations[5::25] = [st.refused_url()] * len(stations[5::25])
            run = run_sampled(self, ["--jobs", "64", "--timeout", str(TIMEOUT_S), "--listen", str(LISTEN_S)],
                              stations)

        self.assertEqual(run.status, 2, run.stderr)
        self.assertEqual(run.stderr, b"")
        reports = [r for _, r in run.reports]
        self.assertEqual(sorted(r["url"] for r in reports), sorted(stations))
        for r in reports:
            self.assertLessEqual(r["timing_ms"]["total"], (TIMEOUT_S + 1) * 1000, r)
            if "never" in r["url"] or "head-drip" in r["url"] or "endless-head" in r["url"]:
                self.assertEqual(r["status"], "down", r)
        # Each check ends by its time-out, so 64 workers get through in a few rounds.
        self.assertLess(run.elapsed, (STATIONS / 64 + 1) * (TIMEOUT_S + 1) + 5)
        # Threads and descriptors stay bounded by the number of workers, however many
        # stations pass through them.
        self.assertLess(max(t for _, t, _ in run.samples), 64 * 8 + 16)
        self.assertLess(max(f for _, _, f in run.samples), 64 * 6 + 16)


class NothingOutlivesItsReport(unittest.TestCase):
    ARGS = ["--jobs", "64", "--timeout", "2", "--listen", "1"]

    @classmethod
    def setUpClass(cls):
        cls.stations = ToolStations().start()

    @classmethod
    def tearDownClass(cls):
        cls.stations.stop()

    def baseline(self, args: list[str]) -> tuple[int, int]:
        """(threads, descriptors) of one never-answering check alone, from 1 s into its
        wait until its report: the level a run must come back to."""
        alone = run_sampled(self, args, [self.stations.url("never") + "?alone"], descriptors=256)
        self.assertEqual(len(alone.reports), 1, alone.stderr)
        waiting = [(t, f) for at, t, f in alone.samples if alone.samples[0][0] + 1 < at < alone.reports[0][0]]
        self.assertTrue(waiting)
        return max(t for t, _ in waiting), max(f for _, f in waiting)

    def test_stations_that_never_answer_or_stall_under_256_descriptors_time_out_and_leave_nothing(self):
        never = self.stations.url("never")
        baseline_threads, baseline_fds = self.baseline(self.ARGS)

        # Two full rounds of 64, then one check left alone while the rest have reported.
        # Every other station sends its head and then a byte a second: its network
        # thread sits in a body read when the report goes out.
        count = 2 * 64 + 1
        stations = [(never if i % 2 == 0 else self.stations.url("drip")) + f"?n={i}" for i in range(count)]
        run = run_sampled(self, self.ARGS, stations, descriptors=256)
        self.assertEqual(run.status, 2, run.stderr)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(len(run.reports), count)
        for _, r in run.reports:
            self.assertEqual(r["error"]["code"], "timeout", r)
            self.assertEqual(r["error"]["message"], "No audio within 2 s", r)
            self.assertLessEqual(r["timing_ms"]["total"], 3000, r)
        self.assert_back_to_one_check(run, baseline_threads, baseline_fds)

    def test_stations_sending_titles_faster_than_they_play_leave_nothing(self):
        # Each station sends audio as fast as it is read, a new title every 16000 bytes:
        # when its report goes out, the titles of the queued audio are still held for a
        # decoder that will never get there. Two rounds of 32, then one check alone.
        args = ["--jobs", "32", "--timeout", "4", "--listen", "1"]
        baseline_threads, baseline_fds = self.baseline(args)
        titles = self.stations.url("icy-titles") + "?metaint=16000"
        count = 2 * 32
        stations = [titles + f"&n={i}" for i in range(count)] + [self.stations.url("never") + "?last"]
        run = run_sampled(self, args, stations, descriptors=256)
        self.assertEqual(run.stderr, b"")
        self.assertEqual(len(run.reports), count + 1)
        # Under load a few may not get going in time; most must have shown titles.
        shown = [r for _, r in run.reports[:-1] if (r["metadata"] or {}).get("title", "").startswith("Title ")]
        self.assertGreaterEqual(len(shown), count // 2, [r["summary"] for _, r in run.reports])
        self.assertEqual(run.reports[-1][1]["error"]["message"], "No audio within 4 s")
        self.assert_back_to_one_check(run, baseline_threads, baseline_fds)

    def assert_back_to_one_check(self, run: SampledRun, baseline_threads: int, baseline_fds: int) -> None:
        """From 1 s after the last but one report until the last, while the last check is
        alone, no more threads and descriptors than a single check."""
        last_but_one, last = run.reports[-2][0], run.reports[-1][0]
        lone = [(t, f) for at, t, f in run.samples if last_but_one + 1.0 <= at < last]
        self.assertTrue(lone, "no sample while the last check was alone")
        self.assertLessEqual(max(t for t, _ in lone), baseline_threads,
                             f"threads 1 s after the others' reports: {sorted(set(lone))}")
        self.assertLessEqual(max(f for _, f in lone), baseline_fds,
                             f"descriptors 1 s after the others' reports: {sorted(set(lone))}")

    def test_a_name_that_never_resolves_leaves_only_the_systems_lookup_behind(self):
        # The system's lookup cannot be stopped: its thread, and the descriptor it
        # answers through, may remain until it returns; nothing else of the check may.
        args = ["--jobs", "1", "--timeout", "2", "--listen", "1"]
        baseline_threads, baseline_fds = self.baseline(args)
        never = self.stations.url("never")
        hanging = f"http://station.slow-lookup.test:{urllib.parse.urlsplit(never).port}/tool/never"
        run = run_sampled(self, args, [hanging, never + "?after"], limit_s=60, env=slow_lookup_env())
        self.assertEqual(run.stderr, b"")
        self.assertEqual([r["error"]["message"] for _, r in run.reports], ["No audio within 2 s"] * 2)
        first, second = run.reports[0][0], run.reports[1][0]
        after = [(t, f) for at, t, f in run.samples if first + 1.0 <= at < second]
        self.assertTrue(after, "no sample during the second check")
        self.assertLessEqual(max(t for t, _ in after), baseline_threads + 1, sorted(set(after)))
        self.assertLessEqual(max(f for _, f in after), baseline_fds + 1, sorted(set(after)))

    def test_many_names_that_never_resolve_leave_no_more_than_the_bounded_lookups_behind(self):
        # Four rounds of 64 stations whose lookups hang for 30 s, then one by address
        # alone: every report on time, and 1 s after the others' reports only the
        # lookups the system cannot stop remain, never more than the bound.
        baseline_threads, baseline_fds = self.baseline(self.ARGS)
        never = self.stations.url("never")
        port = urllib.parse.urlsplit(never).port
        count = 4 * 64
        hanging = [f"http://s{i}.slow-lookup.test:{port}/tool/never" for i in range(count)]
        run = run_sampled(self, self.ARGS, hanging + [never + "?after"], descriptors=256, limit_s=60,
                          env=slow_lookup_env(30))
        self.assertEqual(run.stderr, b"")
        self.assertEqual(len(run.reports), count + 1)
        for _, r in run.reports:
            self.assertEqual(r["status"], "down", r)
            self.assertLessEqual(r["timing_ms"]["total"], 3000, r)
            if "slow-lookup" in r["url"]:
                self.assertIn(r["error"]["code"], ("timeout", "dns"), r)
        self.assertEqual(run.reports[-1][1]["url"], never + "?after")
        last_hanging = run.reports[-2][0]
        after = [(t, f) for at, t, f in run.samples if last_hanging + 1.0 <= at < run.reports[-1][0]]
        self.assertTrue(after, "no sample while the station by address was alone")
        self.assertLessEqual(max(t for t, _ in after), baseline_threads + LOOKUPS_IN_FLIGHT, sorted(set(after)))
        self.assertLessEqual(max(f for _, f in after), baseline_fds, sorted(set(after)))
        self.assertLess(max(t for _, t, _ in run.samples), 64 * 8 + LOOKUPS_IN_FLIGHT)

    def test_a_process_out_of_descriptors_says_so_by_address_and_by_host_name(self):
        if sanitized_build():
            # UBSan tests memory with a pipe before it trusts a vtable: with no descriptor
            # left, it takes every virtual call for a broken object.
            self.skipTest("the sanitizers' own checks need free descriptors")
        never = self.stations.url("never")
        by_name = f"http://s{{}}.fast-lookup.test:{urllib.parse.urlsplit(never).port}/tool/never"
        for kind, station in (("address", never + "?n={}"), ("host name", by_name)):
            with self.subTest(kind):
                run = run_sampled(self, self.ARGS, [station.format(i) for i in range(64)], descriptors=64,
                                  env=slow_lookup_env())
                self.assertEqual(len(run.reports), 64, run.stderr)
                out_of_descriptors = 0
                for _, r in run.reports:
                    message = r["error"]["message"]
                    self.assertNotIn("Could not connect", message, r)
                    if message != "No audio within 2 s":
                        self.assertIn("could not open a socket: Too many open files (out of file descriptors)",
                                      message, r)
                        self.assertEqual(r["error"]["code"], "stream_failed", r)
                        out_of_descriptors += 1
                self.assertGreater(out_of_descriptors, 0, "64 checks at once fit in 64 descriptors?")

    def test_a_playlist_entry_that_never_answers_uses_no_more_than_the_start_up_limit(self):
        # The first entry accepts the request and never answers; the second plays. The
        # first holds the start-up limit of 12 s, after which no further entry is tried.
        playlist = self.stations.url("list.pls") + "?refused=" + urllib.parse.quote(
            self.stations.url("never"), safe="")
        run = run_sampled(self, ["--timeout", "20", "--listen", "2"], [playlist], limit_s=60)
        (_, report), = run.reports
        self.assertEqual(report["status"], "down", report)
        self.assertEqual(report["error"]["code"], "timeout", report)
        self.assertEqual(report["error"]["message"], "Connection timed out", report)
        self.assertGreaterEqual(report["timing_ms"]["total"], 11_500, report)
        self.assertLess(report["timing_ms"]["total"], 14_000, report)


if __name__ == "__main__":
    unittest.main()
