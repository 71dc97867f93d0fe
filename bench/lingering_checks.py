"""What a check leaves behind once its report is out: stations on a loopback server that
accepts every connection, reads the request and never answers.

    bench/lingering_checks.sh [BUILD_DIR] [options]   (builds a Release tree, then runs this)
    python3 bench/lingering_checks.py PROBE [--stations 500] [--jobs 64] [--timeout 2]
                                            [--descriptors N]
                                            [--hanging-lookups SLOW_LOOKUP_SO [--hang 30]]
                                            [--out-of-descriptors SLOW_LOOKUP_SO]

One run of `PROBE --ndjson --jobs J --timeout T --listen 1` over the stations. Printed:
peak descriptors and threads of the process (sampled from /proc every 10 ms); per station,
the time from its report to the closing of the last connection it opened (seen by the
server; a connection still open when the process ends counts until then); and the reports
whose error is not the time-out. --descriptors sets
the tool's soft and hard limit of open files (the tool raises its soft limit to the hard).

--hanging-lookups: the stations are named by host names whose lookups hang for --hang
seconds (the preloaded resolver of tests/tools/slow_lookup.c), followed by one station
by address that is left alone once the others have reported. Printed: the threads and
descriptors of the process from 1 s after the last of the others' reports until the
lone one's, against those of one check alone; and the texts of the reports.

--out-of-descriptors: 30 stations by host name (resolved at once to the loopback server
by the same preloaded resolver) under a limit of 24 descriptors, --jobs 30; printed:
how many reports read which code and text.

Goal: every connection of a check closed within 1 s of its report; with hanging lookups,
threads and descriptors back at one check's level (plus the lookups the system cannot
stop, a fixed number) 1 s after the reports.
"""

from __future__ import annotations

import argparse
import dataclasses
import json
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse


class SilentServer:
    """Accepts, reads and never answers; notes per station (?n=) when its last connection closed."""

    def __init__(self) -> None:
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(4096)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.lock = threading.Lock()
        self.open: dict[int, int] = {}       # station -> connections open now
        self.closed_at: dict[int, float] = {}  # station -> last close
        self.max_open = 0
        self._sel = selectors.DefaultSelector()
        self._sel.register(self.listener, selectors.EVENT_READ, None)
        self._stop = False
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self) -> None:
        while not self._stop:
            for key, _ in self._sel.select(0.05):
                if key.data is None:
                    try:
                        conn, _ = self.listener.accept()
                    except BlockingIOError:
                        continue
                    conn.setblocking(False)
                    self._sel.register(conn, selectors.EVENT_READ, [b"", None])
                    continue
                conn, state = key.fileobj, key.data
                try:
                    data = conn.recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if data:
                    if state[1] is None:
                        state[0] += data
                        line = state[0].split(b"\r\n", 1)[0]
                        if b"?n=" in line:
                            state[1] = int(line.split(b"?n=")[1].split()[0])
                            with self.lock:
                                self.open[state[1]] = self.open.get(state[1], 0) + 1
                                self.max_open = max(self.max_open, sum(self.open.values()))
                    continue
                self._sel.unregister(conn)
                conn.close()
                if state[1] is not None:
                    with self.lock:
                        self.open[state[1]] -= 1
                        if self.open[state[1]] == 0:
                            self.closed_at[state[1]] = time.monotonic()

    def stop(self) -> None:
        self._stop = True
        self._thread.join(timeout=2)


def counts(pid: int) -> tuple[int, int] | None:
    """(descriptors, threads) of a running process; None once it is gone."""
    try:
        return len(os.listdir(f"/proc/{pid}/fd")), len(os.listdir(f"/proc/{pid}/task"))
    except (FileNotFoundError, ProcessLookupError):
        return None


@dataclasses.dataclass
class Run:
    reports: list[tuple[float, dict]]        # (monotonic arrival, report), in arrival order
    samples: list[tuple[float, int, int]]    # (monotonic time, descriptors, threads)
    started: float
    ended: float
    status: int


def run_probe(probe: str, urls: list[str], jobs: int, timeout: int, descriptors: tuple[int, int],
              env: dict[str, str] | None = None) -> Run:
    """One run of the tool over `urls` with the soft and hard descriptor limit `descriptors`,
    sampling its descriptors and threads every 10 ms until its last report."""
    proc = subprocess.Popen([probe, "--ndjson", "--jobs", str(jobs), "--timeout", str(timeout),
                             "--listen", "1", "--input", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env={**os.environ, **(env or {})},
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, descriptors))
    proc.stdin.write("\n".join(urls).encode())
    proc.stdin.close()
    reports: list[tuple[float, dict]] = []
    samples: list[tuple[float, int, int]] = []
    done = threading.Event()

    def read_reports() -> None:
        for line in proc.stdout:
            reports.append((time.monotonic(), json.loads(line)))
        done.set()

    reader = threading.Thread(target=read_reports, daemon=True)
    reader.start()
    started = time.monotonic()
    while not done.is_set():
        c = counts(proc.pid)
        if c is not None:
            samples.append((time.monotonic(), *c))
        time.sleep(0.01)
    ended = time.monotonic()
    proc.wait(timeout=60)
    return Run(reports, samples, started, ended, proc.returncode)


def message_of(report: dict) -> str:
    return (report.get("error") or {}).get("message", "")


def tally(reports: list[dict]) -> str:
    """`count x code "text"` per distinct code and text; in the text, the station's address
    is shown as URL and its host as HOST."""
    seen: dict[tuple[str, str], int] = {}
    for r in reports:
        error = r.get("error") or {}
        host = urllib.parse.urlsplit(r["url"]).hostname
        text = error.get("message", "").replace(r["url"], "URL").replace(host, "HOST")
        key = (error.get("code", r["status"]), text)
        seen[key] = seen.get(key, 0) + 1
    return "; ".join(f'{n} x {code} "{text}"' for (code, text), n in sorted(seen.items(), key=lambda kv: -kv[1]))


def silent_stations(args: argparse.Namespace, limits: tuple[int, int]) -> None:
    server = SilentServer()
    urls = [f"http://127.0.0.1:{server.port}/silent?n={i}" for i in range(args.stations)]
    run = run_probe(args.probe, urls, args.jobs, args.timeout, limits)
    time.sleep(0.2)
    server.stop()

    reported_at = {int(r["url"].split("?n=")[1]): at for at, r in run.reports}
    other_errors: dict[str, int] = {}  # report messages other than the time-out
    for _, r in run.reports:
        if message_of(r) != f"No audio within {args.timeout} s":
            other_errors[message_of(r)] = other_errors.get(message_of(r), 0) + 1
    lingers = []
    for n, at in reported_at.items():
        closed = server.closed_at.get(n, run.ended) if server.open.get(n, 0) == 0 else run.ended
        lingers.append(max(0.0, closed - at))
    lingers.sort()
    print(f"stations {args.stations}, --jobs {args.jobs} --timeout {args.timeout} --listen 1, "
          f"descriptor limit {limits[0]}; wall {run.ended - run.started:.1f} s, exit status {run.status}")
    print(f"peak: {max(f for _, f, _ in run.samples)} descriptors, {max(t for _, _, t in run.samples)} threads; "
          f"the server saw at most {server.max_open} connections open at once")
    print(f"report to last socket closed: median {statistics.median(lingers):.3f} s, "
          f"p95 {lingers[int(len(lingers) * 0.95) - 1]:.3f} s, max {lingers[-1]:.3f} s "
          f"(a socket still open at exit counts until then)")
    print(f"reports: {len(reported_at)} of {args.stations}; other than \"No audio within {args.timeout} s\": "
          f"{other_errors or 'none'}")


def hanging_lookups(args: argparse.Namespace, limits: tuple[int, int]) -> None:
    server = SilentServer()
    env = {"LD_PRELOAD": args.hanging_lookups, "QUILLARDEN_SLOW_LOOKUP_SECONDS": str(args.hang)}
    lone = f"http://127.0.0.1:{server.port}/silent?n={args.stations}"
    alone = run_probe(args.probe, [lone], 1, args.timeout, limits, env)
    (reported, _), = alone.reports
    waiting = [(f, t) for at, f, t in alone.samples if alone.started + 1 < at < reported]
    base_fds, base_threads = max(f for f, _ in waiting), max(t for _, t in waiting)

    # Whole rounds of hanging lookups, then the lone station by address: it starts as
    # the last round ends and runs alone once the others have reported.
    hanging = [f"http://s{i}.slow-lookup.test:{server.port}/silent?n={i}" for i in range(args.stations)]
    run = run_probe(args.probe, hanging + [lone], args.jobs, args.timeout, limits, env)
    server.stop()
    others = [at for at, r in run.reports if "slow-lookup" in r["url"]]
    lone_at = next(at for at, r in run.reports if r["url"] == lone)
    after = [(f, t) for at, f, t in run.samples if max(others) + 1 <= at < lone_at]
    late = [r for at, r in run.reports if r["timing_ms"]["total"] > (args.timeout + 1) * 1000]
    print(f"hanging lookups ({args.hang} s): {args.stations} stations by host name + 1 by address, "
          f"--jobs {args.jobs} --timeout {args.timeout} --listen 1, descriptor limit {limits[0]}; "
          f"wall {run.ended - run.started:.1f} s, exit status {run.status}")
    print(f"one check alone: {base_threads} threads, {base_fds} descriptors")
    print(f"peak: {max(t for _, _, t in run.samples)} threads, {max(f for _, f, _ in run.samples)} descriptors")
    if after:
        print(f"1 s after the last report by host name, until the lone report: at most "
              f"{max(t for _, t in after)} threads, {max(f for f, _ in after)} descriptors")
    else:
        print("1 s after the last report by host name: no sample (the lone station reported first)")
    print(f"reports: {len(run.reports)} of {args.stations + 1}, {len(late)} later than --timeout + 1 s; "
          f"{tally([r for _, r in run.reports])}")


def out_of_descriptors(args: argparse.Namespace) -> None:
    server = SilentServer()
    env = {"LD_PRELOAD": args.out_of_descriptors}
    urls = [f"http://e{i}.fast-lookup.test:{server.port}/silent?n={i}" for i in range(30)]
    run = run_probe(args.probe, urls, 30, args.timeout, (24, 24), env)
    server.stop()
    print(f"out of descriptors: 30 stations by host name, --jobs 30 --timeout {args.timeout} --listen 1, "
          f"descriptor limit 24; exit status {run.status}")
    print(f"reports: {len(run.reports)} of 30; "
          f"{tally([r for _, r in run.reports])}")


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("--stations", type=int, default=500)
    parser.add_argument("--jobs", type=int, default=64)
    parser.add_argument("--timeout", type=int, default=2)
    parser.add_argument("--descriptors", type=int, help="soft and hard descriptor limit of the tool")
    parser.add_argument("--hanging-lookups", metavar="SLOW_LOOKUP_SO", help="stations by hanging host names")
    parser.add_argument("--hang", type=int, default=30, help="seconds each hanging lookup takes")
    parser.add_argument("--out-of-descriptors", metavar="SLOW_LOOKUP_SO", help="host names under 24 descriptors")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if args.descriptors:
        soft = hard = args.descriptors
    if args.hanging_lookups:
        hanging_lookups(args, (soft, hard))
    elif args.out_of_descriptors:
        out_of_descriptors(args)
    else:
        silent_stations(args, (soft, hard))


if __name__ == "__main__":
    main()
