"""What a check leaves behind once its report is out: stations on a loopback server that
accepts every connection, reads the request and never answers.

    bench/lingering_checks.sh [BUILD_DIR]      (builds a Release tree, then runs this)
    python3 bench/lingering_checks.py PROBE [--stations 500] [--jobs 64] [--timeout 2]
                                            [--descriptors N]

One run of `PROBE --ndjson --jobs J --timeout T --listen 1` over the stations. Printed:
peak descriptors and threads of the process (sampled from /proc every 10 ms); per station,
the time from its report to the closing of the last connection it opened (seen by the
server; a connection still open when the process ends counts until then); and the reports
whose error is not the time-out. --descriptors sets
the tool's soft and hard limit of open files (the tool raises its soft limit to the hard).

Goal: every connection of a check closed within 1 s of its report.
"""

from __future__ import annotations

import argparse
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


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("probe")
    parser.add_argument("--stations", type=int, default=500)
    parser.add_argument("--jobs", type=int, default=64)
    parser.add_argument("--timeout", type=int, default=2)
    parser.add_argument("--descriptors", type=int, help="soft and hard descriptor limit of the tool")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    if args.descriptors:
        soft = hard = args.descriptors

    server = SilentServer()
    urls = [f"http://127.0.0.1:{server.port}/silent?n={i}" for i in range(args.stations)]
    proc = subprocess.Popen([args.probe, "--ndjson", "--jobs", str(args.jobs), "--timeout", str(args.timeout),
                             "--listen", "1", "--input", "-"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, preexec_fn=lambda: resource.setrlimit(
                                resource.RLIMIT_NOFILE, (soft, hard)))
    proc.stdin.write("\n".join(urls).encode())
    proc.stdin.close()
    reported_at: dict[int, float] = {}
    other_errors: dict[str, int] = {}  # report messages other than the time-out
    peak_fds = peak_threads = 0
    done = threading.Event()

    def read_reports() -> None:
        for line in proc.stdout:
            report = json.loads(line)
            reported_at[int(report["url"].split("?n=")[1])] = time.monotonic()
            message = (report.get("error") or {}).get("message", "")
            if message != f"No audio within {args.timeout} s":
                other_errors[message] = other_errors.get(message, 0) + 1
        done.set()

    reader = threading.Thread(target=read_reports, daemon=True)
    reader.start()
    started = time.monotonic()
    while not done.is_set():
        c = counts(proc.pid)
        if c is not None:
            peak_fds, peak_threads = max(peak_fds, c[0]), max(peak_threads, c[1])
        time.sleep(0.01)
    ended = time.monotonic()
    proc.wait(timeout=60)
    time.sleep(0.2)
    server.stop()

    lingers = []
    for n, at in reported_at.items():
        closed = server.closed_at.get(n, ended) if server.open.get(n, 0) == 0 else ended
        lingers.append(max(0.0, closed - at))
    lingers.sort()
    print(f"stations {args.stations}, --jobs {args.jobs} --timeout {args.timeout} --listen 1, "
          f"descriptor limit {soft}; wall {ended - started:.1f} s, exit status {proc.returncode}")
    print(f"peak: {peak_fds} descriptors, {peak_threads} threads; "
          f"the server saw at most {server.max_open} connections open at once")
    print(f"report to last socket closed: median {statistics.median(lingers):.3f} s, "
          f"p95 {lingers[int(len(lingers) * 0.95) - 1]:.3f} s, max {lingers[-1]:.3f} s "
          f"(a socket still open at exit counts until then)")
    print(f"reports: {len(reported_at)} of {args.stations}; other than \"No audio within {args.timeout} s\": "
          f"{other_errors or 'none'}")


if __name__ == "__main__":
    main()
