"""Free loopback ports and guarded child processes for test peers."""

from __future__ import annotations

import atexit
import contextlib
import os
import select
import signal
import socket
import subprocess
import sys
import time
from typing import Mapping, Sequence

_TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port(host: str = "127.0.0.1") -> int:
    """A port free on `host` right now (another process may still take it: retry on bind errors)."""
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def wait_for_port(host: str, port: int, timeout: float) -> bool:
    """True once a TCP connect to host:port succeeds within `timeout` seconds."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        with contextlib.suppress(OSError):
            socket.create_connection((host, port), timeout=0.5).close()
            return True
        time.sleep(0.05)
    return False


class GuardedProcess:
    """A command run under servers.watchdog: it dies with us even if we are SIGKILLed.

    pid is the command's own pid (also its process group id). stop() ends it and reaps
    both; safe to call twice; also run at interpreter exit.
    """

    def __init__(self, cmd: Sequence[str], output: str | None = None, cwd: str | None = None,
                 env: Mapping[str, str] | None = None, max_seconds: float = 1800.0):
        child_env = dict(os.environ if env is None else env)
        child_env["PYTHONPATH"] = _TESTS_DIR + (os.pathsep + child_env["PYTHONPATH"]
                                                if child_env.get("PYTHONPATH") else "")
        self.cmd = list(cmd)
        self._watchdog = subprocess.Popen(
            [sys.executable, "-m", "servers.watchdog", "--max-seconds", str(max_seconds),
             "--output", output or os.devnull, *(["--cwd", cwd] if cwd else []), "--", *cmd],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=child_env,
            start_new_session=True)
        ready, _, _ = select.select([self._watchdog.stdout], [], [], 10)
        line = self._watchdog.stdout.readline() if ready else b""
        if not line.startswith(b"PID "):
            self.pid = None
            self.stop()
            raise RuntimeError(f"watchdog did not start {cmd!r}: {line!r}")
        self.pid = int(line.split()[1])
        _live.append(self)

    def poll(self) -> int | None:
        """None while the command runs, else the watchdog's exit status."""
        return self._watchdog.poll()

    def stop(self, sig: int = signal.SIGTERM, grace: float = 3.0) -> None:
        """Sends `sig` to the command's group, lets the watchdog finish it off, reaps both."""
        if self._watchdog.poll() is None and self.pid:
            with contextlib.suppress(ProcessLookupError, PermissionError):
                os.killpg(self.pid, sig)
        with contextlib.suppress(OSError):
            self._watchdog.stdin.close()
        try:
            self._watchdog.wait(timeout=grace + 2)
        except subprocess.TimeoutExpired:
            for pgid in (self.pid, self._watchdog.pid):
                if pgid:
                    with contextlib.suppress(ProcessLookupError, PermissionError):
                        os.killpg(pgid, signal.SIGKILL)
            with contextlib.suppress(subprocess.TimeoutExpired):
                self._watchdog.wait(timeout=5)
        with contextlib.suppress(OSError):
            self._watchdog.stdout.close()
        if self in _live:
            _live.remove(self)


_live: list[GuardedProcess] = []


def spawn_guarded(cmd: Sequence[str], **kwargs) -> GuardedProcess:
    """Starts `cmd` under a watchdog; kwargs: output (file for its stdout+stderr), cwd, env,
    max_seconds."""
    return GuardedProcess(cmd, **kwargs)


@atexit.register
def _stop_all() -> None:
    for proc in list(_live):
        proc.stop()
