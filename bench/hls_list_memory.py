#!/usr/bin/env python3
"""Memory of HLS stations whose media playlists are hostile, served from loopback:

    bench/hls_list_memory.py [--build DIR] [--before BINARY] [--jobs 16] [--skip-outlive]

For each list (built here, under the 4 MiB playlist cap) it runs quillarden-probe on one
station and on JOBS stations of that list at once (`--jobs JOBS`), and prints the peak
resident memory (the kernel's ru_maxrss, as `/usr/bin/time -v` shows it) over the same run
on a three-segment list, per station, with the report's status and error text. Segments
answer 404, so a station ends after one cycle of its download loop.

Then, for the lists whose download loop does start, how long the station's `hls-downloader`
thread outlives its report: the station's segments answer 503 (so its loop keeps reloading),
its check ends by --timeout, and a second station that never answers keeps the process
alive; /proc/PID/task is polled until the thread is gone.

Goal: at most 64 MiB per station over the baseline for any list under the cap; the
download thread gone within 1 s of the report. With --before BINARY (another build, e.g.
main's) every figure is measured for it too, in the same run.
"""

from __future__ import annotations

import argparse
import http.server
import json
import os
import re
import resource
import socketserver
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests"))
# The hostile lists are the end-to-end test's own.
from servers.routes_hls_lists import CAP, HEADER, map_list, titled_million  # noqa: E402


def distinct_uris() -> bytes:
    """As many segments as a list may hold (100,000), of distinct 41-byte lines: 4 MB."""
    return (HEADER + "".join(f"segment-{i:028d}.ts\n" for i in range(100_000))).encode()


LISTS = {
    "baseline (3 segments)": (HEADER + "x\nx\nx\n").encode(),
    "8 KiB map + 240,000 lines": map_list(8 * 1024, 477 * 1024),
    "256 KiB map, 283 KiB": map_list(256 * 1024, 283 * 1024),
    "4 MiB of 2-byte lines": (HEADER + "x\n" * ((CAP - len(HEADER)) // 2)).encode(),
    "1,000,000 lines of x": (HEADER + "x\n" * 1_000_000).encode(),
    "hostile: 1M lines, 90,000 titled": titled_million(),
    "100,000 distinct 41-byte URIs": distinct_uris(),
}
NAMES = {name: f"/l{i}.m3u8" for i, name in enumerate(LISTS)}


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    segment_status = 404

    def log_message(self, *args):  # quiet
        pass

    def handle(self):  # a client that drops a 256 KiB request line is no news
        try:
            super().handle()
        except ConnectionError:
            pass

    def do_GET(self):
        path = self.path.split("?")[0]
        if path == "/stall":
            time.sleep(30)
            return
        for name, list_path in NAMES.items():
            if path == list_path:
                body = LISTS[name]
                self.send_response(200)
                self.send_header("Content-Type", "application/vnd.apple.mpegurl")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
        self.send_response(Handler.segment_status)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


# A run whose resident memory passes this is killed: the machine is shared, and a build
# that multiplies lists into memory would take it all at --jobs 16.
KILL_KIB = 4 * 1024 * 1024


def watch_rss(pid: int, killed: list[bool]) -> None:
    while True:
        try:
            with open(f"/proc/{pid}/status") as f:
                rss = next((int(l.split()[1]) for l in f if l.startswith("VmRSS:")), 0)
        except (OSError, StopIteration):
            return
        if rss > KILL_KIB:
            killed.append(True)
            os.kill(pid, 9)
            return
        time.sleep(0.02)


def peak(binary: str, urls: list[str], jobs: int, timeout: int,
         address_space: int | None = None) -> tuple[str, int, float, list[dict]]:
    """Exit status (or "killed"), peak resident KiB, CPU seconds and the reports of one run."""
    def limit():
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
    with tempfile.TemporaryFile() as out:
        proc = subprocess.Popen([binary, "--json", "--listen", "1", "--timeout", str(timeout), "--jobs", str(jobs),
                                 *urls], stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                preexec_fn=limit)
        killed: list[bool] = []
        threading.Thread(target=watch_rss, args=(proc.pid, killed), daemon=True).start()
        _, status, usage = os.wait4(proc.pid, 0)
        out.seek(0)
        text = out.read().decode()
    try:
        parsed = json.loads(text) if text.strip() else []
    except json.JSONDecodeError:
        parsed = []
    reports = parsed if isinstance(parsed, list) else [parsed]
    code = os.waitstatus_to_exitcode(status)
    code = "killed" if killed else str(128 - code if code < 0 else code)  # as a shell shows a signal
    return code, usage.ru_maxrss, usage.ru_utime + usage.ru_stime, reports


def outlive(binary: str, url: str, stall: str, timeout: int) -> float | None:
    """Seconds the hls-downloader thread lives after the first station's report; None when none ran."""
    proc = subprocess.Popen([binary, "--ndjson", "--listen", "1", "--timeout", str(timeout), "--jobs", "1", url,
                             stall], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    reported: list[float] = []
    threading.Thread(target=lambda: (proc.stdout.readline(), reported.append(time.monotonic())),
                     daemon=True).start()
    seen = False
    gone = None
    deadline = time.monotonic() + timeout + 20
    try:
        while time.monotonic() < deadline and proc.poll() is None:
            names = []
            try:
                for task in os.listdir(f"/proc/{proc.pid}/task"):
                    try:
                        with open(f"/proc/{proc.pid}/task/{task}/comm") as f:
                            names.append(f.read().strip())
                    except OSError:
                        pass
            except OSError:
                break
            alive = "hls-downloader" in names
            seen = seen or alive
            if reported and not alive:
                gone = time.monotonic()
                break
            time.sleep(0.005)
    finally:
        proc.kill()
        proc.wait()
    if not seen or not reported:
        return None
    return max(0.0, (gone or time.monotonic()) - reported[0])


def shortened(text: str) -> str:
    """Runs of one character beyond 12 (the long map URIs) shown as their length."""
    return re.sub(r"(.)\1{12,}", lambda m: f"{m.group(1)}[x{len(m.group(0))}]", text)


def report_text(reports: list[dict]) -> str:
    if not reports:
        return "(no report)"
    r = reports[0]
    error = r.get("error") or {}
    return shortened(f"{r.get('status')}: {error.get('message', '')}")


def mib(kib: int, status: str) -> str:
    return f"> {KILL_KIB / 1024 ** 2:.0f} GiB" if status == "killed" else f"{kib / 1024:.1f}Mi"


def measure(label: str, binary: str, base: str, jobs: int, skip_outlive: bool) -> None:
    print(f"== {label}: {binary}")
    print(f"{'list':36} {'size':>9} {'1 station':>10} {'over base':>10} {f'{jobs} stations':>12} "
          f"{'per station':>12} {'CPU s':>7} {'status':>10}  report of the one station")
    base1 = base_n = 0
    for name, body in LISTS.items():
        url = base + NAMES[name]
        status1, rss1, cpu1, reports1 = peak(binary, [url], 1, 20)
        status_n, rss_n, _, _ = peak(binary, [f"{url}?n={i}" for i in range(jobs)], jobs, 40)
        if name.startswith("baseline"):
            base1, base_n = rss1, rss_n
        over1 = f"{(rss1 - base1) / 1024:.1f}Mi" if status1 != "killed" else "-"
        per = f"{(rss_n - base_n) / 1024 / jobs:.1f}Mi" if status_n != "killed" else "-"
        print(f"{name:36} {len(body) / 1024:7.0f}Ki {mib(rss1, status1):>10} {over1:>10} {mib(rss_n, status_n):>12} "
              f"{per:>12} {cpu1:7.2f} {status1:>3}/{status_n:<6}  {report_text(reports1)}", flush=True)
    urls = [base + NAMES["256 KiB map, 283 KiB"], base + NAMES["baseline (3 segments)"],
            base + NAMES["hostile: 1M lines, 90,000 titled"]]
    status, rss, _, reports = peak(binary, urls, 3, 20, address_space=2 * 1024 ** 3)
    print(f"-- under a 2 GiB address-space limit (ulimit -v 2097152), the 256 KiB map list beside two others: "
          f"exit status {status}, {len(reports)} of 3 reports, peak {mib(rss, status)}")
    for r in reports:
        print(f"   {r.get('url', '?')}: {report_text([r])}")
    if skip_outlive:
        return
    Handler.segment_status = 503
    try:
        print("-- how long hls-downloader outlives its report (segments 503, --timeout 4), three runs")
        for name in LISTS:
            if name.startswith("baseline"):
                continue
            lags = [outlive(binary, base + NAMES[name], base + "/stall", 4) for _ in range(3)]
            shown = "  ".join("no download thread" if lag is None else f"{lag:.2f} s" for lag in lags)
            print(f"{name:36} {shown}", flush=True)
    finally:
        Handler.segment_status = 404


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=os.path.join(ROOT, "build", "release"))
    ap.add_argument("--before", help="another quillarden-probe to measure in the same run")
    ap.add_argument("--jobs", type=int, default=16)
    ap.add_argument("--skip-outlive", action="store_true")
    args = ap.parse_args()
    binary = os.path.join(args.build, "checker", "quillarden-probe")
    if not os.access(binary, os.X_OK):
        sys.exit(f"no binary at {binary}: build first")
    server = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        if args.before:
            measure("before", args.before, base, args.jobs, args.skip_outlive)
        measure("after", binary, base, args.jobs, args.skip_outlive)
    finally:
        server.shutdown()


if __name__ == "__main__":
    main()
