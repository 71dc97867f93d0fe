"""Runs the built quillarden-probe for the tool's end-to-end tests.

    from servers.tool_run import probe, probe_in_pty, reports

    r = probe(["--json", url], timeout=30)   # the binary from $QUILLARDEN_PROBE
    r.status, r.stdout, r.stderr, r.seconds   # exit status, bytes, bytes, wall time
    reports(r)                                # the parsed JSON (one object or a list)

Every run is bounded: a run still going after `timeout` seconds is killed and the test
fails with the output so far. probe_in_pty() gives the program a terminal as standard
output (a pseudo-terminal from the standard library), for the colour rules.
"""

from __future__ import annotations

import dataclasses
import json
import os
import pty
import select
import subprocess
import time


def binary() -> str:
    path = os.environ.get("QUILLARDEN_PROBE")
    if not path:
        raise RuntimeError("QUILLARDEN_PROBE is not set (run through ctest)")
    return path


@dataclasses.dataclass
class Run:
    status: int
    stdout: bytes
    stderr: bytes
    seconds: float

    @property
    def out(self) -> str:
        return self.stdout.decode("utf-8")

    @property
    def err(self) -> str:
        return self.stderr.decode("utf-8", "replace")


def clean_env(extra: dict[str, str] | None = None, drop: tuple[str, ...] = ()) -> dict[str, str]:
    """The test's environment without the variables that steer the program's output."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("NO_COLOR", "QUILLARDEN_LOG", "QUILLARDEN_LOG_STYLE") + drop}
    env.update(extra or {})
    return env


def probe(args: list[str | bytes], stdin: bytes | None = None, env: dict[str, str] | None = None,
          timeout: float = 60.0, argv0: str | None = None) -> Run:
    """Runs the binary to its end; stdin is closed-empty unless given."""
    start = time.monotonic()
    proc = subprocess.run([argv0 or binary(), *args], executable=binary(),
                          input=stdin if stdin is not None else b"", capture_output=True,
                          env=env if env is not None else clean_env(), timeout=timeout)
    return Run(proc.returncode, proc.stdout, proc.stderr, time.monotonic() - start)


def probe_in_pty(args: list[str], env: dict[str, str] | None = None, timeout: float = 60.0) -> Run:
    """Runs the binary with a pseudo-terminal as standard output; stderr is a pipe."""
    master, slave = pty.openpty()
    start = time.monotonic()
    proc = subprocess.Popen([binary(), *args], stdin=subprocess.DEVNULL, stdout=slave,
                            stderr=subprocess.PIPE, env=env if env is not None else clean_env())
    os.close(slave)
    out = b""
    deadline = start + timeout
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                proc.kill()
                raise TimeoutError(f"quillarden-probe still running after {timeout} s: {out!r}")
            ready, _, _ = select.select([master], [], [], min(left, 0.5))
            if not ready:
                if proc.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(master, 65536)
            except OSError:  # the terminal closed with the program
                break
            if not chunk:
                break
            out += chunk
        err = proc.stderr.read()
        proc.wait(timeout=max(1.0, deadline - time.monotonic()))
    finally:
        os.close(master)
        proc.stderr.close()
    # The terminal turns each line feed into CR LF.
    return Run(proc.returncode, out.replace(b"\r\n", b"\n"), err, time.monotonic() - start)


def reports(run: Run):
    """The JSON document of a --json run."""
    return json.loads(run.stdout)


def ndjson(run: Run) -> list[dict]:
    lines = run.stdout.decode("utf-8").splitlines()
    return [json.loads(line) for line in lines]
