"""Runs one command so it cannot outlive the test that started it.

    python3 -m servers.watchdog [--max-seconds N] [--output FILE] [--cwd DIR] -- CMD ARGS...

Starts CMD (stdout and stderr to FILE, default /dev/null) in its own process group and prints "PID <n>" (flushed). Kills that whole
group (SIGTERM, then SIGKILL after 3 s) when its own stdin reaches end of file (the
test process closed it or died), when --max-seconds pass, or on SIGTERM. Exits with
CMD's exit status, or 1 if it had to kill it. Used through servers.ports.spawn_guarded.
"""

from __future__ import annotations

import argparse
import os
import signal
import subprocess
import sys
import threading
import time


def _kill_group(pgid: int, proc: subprocess.Popen) -> None:
    for sig, grace in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(pgid, sig)
        except ProcessLookupError:
            return
        end = time.monotonic() + grace
        while time.monotonic() < end:
            if proc.poll() is not None:
                # The leader is gone; make sure nothing else of its group lingers.
                try:
                    os.killpg(pgid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                return
            time.sleep(0.05)


def main() -> int:
    parser = argparse.ArgumentParser(prog="python3 -m servers.watchdog")
    parser.add_argument("--max-seconds", type=float, default=1800.0)
    parser.add_argument("--output", default=os.devnull)
    parser.add_argument("--cwd")
    parser.add_argument("cmd", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    cmd = args.cmd[1:] if args.cmd[:1] == ["--"] else args.cmd
    if not cmd:
        parser.error("no command")
    with open(args.output, "ab") as out:
        proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=out, stderr=out,
                                cwd=args.cwd, start_new_session=True)
    print(f"PID {proc.pid}", flush=True)
    killed = threading.Event()

    def end(*_):
        if not killed.is_set():
            killed.set()
            _kill_group(proc.pid, proc)

    def watch_stdin():
        # os.read, not sys.stdin: a buffered reader blocked in a daemon thread aborts
        # interpreter shutdown.
        try:
            while os.read(0, 4096):
                pass
        except OSError:
            pass
        end()

    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=end, daemon=True).start())
    threading.Thread(target=watch_stdin, daemon=True).start()
    timer = threading.Timer(args.max_seconds, end)
    timer.daemon = True
    timer.start()
    code = proc.wait()
    # Clear the group whichever way the leader ended (children it left behind).
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    return 1 if killed.is_set() else (code if code >= 0 else 1)


if __name__ == "__main__":
    status = main()
    sys.stdout.flush()
    os._exit(status)
