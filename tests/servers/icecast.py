"""A real Icecast 2 on a free loopback port, fed by `ffmpeg -re` with generated audio.

    from servers.icecast import Icecast, Mount

    with Icecast([Mount("/sine.mp3"),
                  Mount("/aac", codec="aac", bitrate=64, advertise_bitrate=True,
                        ice_name="AAC Radio", ice_public=True)]) as ice:
        url = ice.url("/sine.mp3")                  # http://127.0.0.1:<port>/sine.mp3
        ice.set_title("/sine.mp3", "Artist - Song")  # admin/metadata?mode=updinfo
        ice.stop_feed("/aac")                       # the source leaves: the mount ends

Each run writes its config into a fresh temp dir with random source and admin passwords.
As root (CI), Icecast needs <changeowner> to user icecast2 / group icecast and a log dir
that user owns; this module does that and otherwise runs it as the calling user. Every
process (icecast2, one ffmpeg per mount) runs under servers.watchdog, so nothing survives
the test process even when that is killed; stop() (or leaving the `with`) ends them all by
PID and removes the temp dir (keep_dir=True keeps it for post-mortems).

Facts worth knowing (Debian Icecast 2.4.4, ffmpeg 5.1):
  - icy-metaint is 16000 unless a Mount sets metaint; ICY blocks exist only for MP3/AAC
    mounts. Ogg mounts send no icy-metaint and carry titles in the stream (Mount.metadata
    gives the first ones); the admin endpoint changes them on Vorbis mounts only.
  - icy-br appears only when the source sends Ice-Audio-Info (advertise_bitrate=True).
  - a new listener first gets a burst (burst_size, default 65535 bytes) that starts mid-frame;
    the burst's blocks carry the title that was current when that audio arrived, so a title
    just set reaches a new listener only after the burst (a few blocks in).
  - stats (admin/stats) lag seconds behind: readiness is checked with a listener's GET.
"""

from __future__ import annotations

import base64
import contextlib
import dataclasses
import os
import pwd
import secrets
import shutil
import signal
import socket
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import xml.etree.ElementTree as ET
from typing import Iterable, Sequence
from xml.sax.saxutils import escape

from servers.ports import GuardedProcess, free_port, spawn_guarded, wait_for_port

ICECAST_USER = "icecast2"
ICECAST_GROUP = "icecast"

# codec -> (ffmpeg encoder args, muxer, content type, default kbps, default sample rate)
CODECS = {
    "mp3": (["-c:a", "libmp3lame"], "mp3", "audio/mpeg", 128, 44100),
    "aac": (["-c:a", "aac"], "adts", "audio/aac", 96, 44100),
    "vorbis": (["-c:a", "libvorbis"], "ogg", "application/ogg", 96, 44100),
    "opus": (["-c:a", "libopus"], "ogg", "audio/ogg", 64, 48000),
    "flac": (["-c:a", "flac"], "ogg", "audio/ogg", None, 44100),
}


@dataclasses.dataclass
class Mount:
    """One mount point and the ffmpeg source that feeds it.

    name: mount path ("/x.mp3"). codec: mp3, aac, vorbis, opus or flac. signal: "sine" or
    "silence". bitrate: encoder kbps (codec default if None; FLAC has none).
    advertise_bitrate: send Ice-Audio-Info so listeners get icy-br (True = the encoder
    bitrate, an int = that figure). ice_*: the source's Ice-* headers (None = not sent).
    metaint: icy-metaint for this mount (Icecast's 16000 if None). metadata: ffmpeg
    -metadata KEY=VALUE pairs (titles inside Ogg streams). extra_args: more ffmpeg output args.
    """
    name: str
    codec: str = "mp3"
    signal: str = "sine"
    frequency: int = 440
    sample_rate: int | None = None
    channels: int = 2
    bitrate: int | None = None
    advertise_bitrate: bool | int = False
    ice_name: str | None = None
    ice_description: str | None = None
    ice_genre: str | None = None
    ice_url: str | None = None
    ice_public: bool | None = None
    content_type: str | None = None
    metaint: int | None = None
    metadata: dict = dataclasses.field(default_factory=dict)
    extra_args: list = dataclasses.field(default_factory=list)

    def __post_init__(self):
        if not self.name.startswith("/"):
            raise ValueError(f"mount name must start with '/': {self.name!r}")
        if self.codec not in CODECS:
            raise ValueError(f"unknown codec {self.codec!r}; known: {sorted(CODECS)}")
        if self.signal not in ("sine", "silence"):
            raise ValueError(f"unknown signal {self.signal!r}")


class IcecastError(RuntimeError):
    """Icecast or a feeder failed to start or to answer."""


class Icecast:
    """One Icecast server with its feeders. Start with start() or `with`."""

    def __init__(self, mounts: Sequence[Mount] = (), host: str = "127.0.0.1",
                 burst_size: int = 65535, startup_seconds: float = 30.0,
                 keep_dir: bool = False, max_seconds: float = 1800.0):
        self.mounts = {m.name: m for m in mounts}
        if len(self.mounts) != len(mounts):
            raise ValueError("duplicate mount names")
        self.host = host
        self.burst_size = burst_size
        self.startup_seconds = startup_seconds
        self.keep_dir = keep_dir
        self.max_seconds = max_seconds
        self.port: int | None = None
        self.dir: str | None = None
        self.admin_user = "admin"
        self.admin_password = secrets.token_urlsafe(12)
        self.source_password = secrets.token_urlsafe(12)
        self._relay_password = secrets.token_urlsafe(12)
        self._server: GuardedProcess | None = None
        self._feeds: dict[str, GuardedProcess] = {}
        self.startup_time: float | None = None

    # ------------------------------------------------------------ lifecycle

    def __enter__(self) -> "Icecast":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def start(self) -> "Icecast":
        """Starts Icecast, then every feeder; returns once all mounts are listed as live.

        Fails with IcecastError (stopping whatever it started) after startup_seconds.
        """
        began = time.monotonic()
        try:
            self._start_server()
            for mount in self.mounts.values():
                self.start_feed(mount.name)
            self.wait_for_mounts(self.mounts, self.startup_seconds)
        except BaseException:
            self.stop()
            raise
        self.startup_time = time.monotonic() - began
        return self

    def stop(self) -> None:
        """Ends every feeder, then Icecast, by PID; removes the temp dir. Safe to call twice."""
        for name in list(self._feeds):
            self.stop_feed(name)
        if self._server is not None:
            # Icecast spends a second on an orderly SIGTERM shutdown; nothing is worth keeping.
            self._server.stop(signal.SIGKILL)
            self._server = None
        if self.dir and not self.keep_dir:
            shutil.rmtree(self.dir, ignore_errors=True)
            self.dir = None

    def _start_server(self) -> None:
        self.dir = tempfile.mkdtemp(prefix="quillarden-icecast-")
        as_root = os.geteuid() == 0
        log_dir = os.path.join(self.dir, "log")
        os.mkdir(log_dir)
        if as_root:
            entry = pwd.getpwnam(ICECAST_USER)
            os.chown(log_dir, entry.pw_uid, entry.pw_gid)
            os.chmod(self.dir, 0o711)  # the icecast2 user must reach log/
        for attempt in range(3):
            self.port = free_port(self.host)
            config = os.path.join(self.dir, "icecast.xml")
            with open(os.open(config, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), "w") as f:
                f.write(self._config(log_dir, as_root))
            self._server = spawn_guarded(["icecast2", "-c", config],
                                         output=os.path.join(self.dir, "icecast.out"),
                                         max_seconds=self.max_seconds)
            if self._wait_status(min(10.0, self.startup_seconds)):
                return
            self._server.stop()
            self._server = None
        raise IcecastError("icecast2 did not come up:\n" + self._tail_logs())

    def _wait_status(self, timeout: float) -> bool:
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self._server.poll() is not None:
                return False
            if wait_for_port(self.host, self.port, 0.2):
                # Short timeout: the port may belong to someone else (Icecast then exits).
                with contextlib.suppress(OSError, urllib.error.URLError, ET.ParseError):
                    ET.fromstring(self._admin("/admin/stats", timeout=0.5))
                    return True
            time.sleep(0.05)
        return False

    # ------------------------------------------------------------ feeders

    def start_feed(self, name: str) -> None:
        """(Re)starts the ffmpeg source of mount `name`; does not wait for it to be live."""
        if name in self._feeds:
            raise IcecastError(f"{name} is already fed")
        mount = self.mounts[name]
        safe = name.strip("/").replace("/", "_") or "root"
        self._feeds[name] = spawn_guarded(self._ffmpeg_cmd(mount),
                                          output=os.path.join(self.dir, f"ffmpeg-{safe}.log"),
                                          max_seconds=self.max_seconds)

    def stop_feed(self, name: str) -> None:
        """Kills mount `name`'s source: Icecast drops the mount and its listeners."""
        feed = self._feeds.pop(name, None)
        if feed is not None:
            feed.stop()

    def _ffmpeg_cmd(self, m: Mount) -> list[str]:
        encoder, muxer, content_type, default_kbps, default_rate = CODECS[m.codec]
        rate = m.sample_rate or default_rate
        layout = "mono" if m.channels == 1 else "stereo"
        if m.signal == "sine":
            source = f"sine=frequency={m.frequency}:sample_rate={rate}"
        else:
            source = f"anullsrc=channel_layout={layout}:sample_rate={rate}"
        kbps = m.bitrate or default_kbps
        headers = []
        if m.advertise_bitrate:
            shown = kbps if m.advertise_bitrate is True else int(m.advertise_bitrate)
            headers.append(("Ice-Audio-Info",
                            f"ice-bitrate={shown};ice-channels={m.channels};ice-samplerate={rate}"))
        for header, value in (("Ice-Name", m.ice_name), ("Ice-Description", m.ice_description),
                              ("Ice-Genre", m.ice_genre), ("Ice-Url", m.ice_url)):
            if value is not None:
                headers.append((header, value))
        if m.ice_public is not None:
            headers.append(("Ice-Public", "1" if m.ice_public else "0"))
        cmd = ["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "warning", "-re",
               "-f", "lavfi", "-i", source, "-ac", str(m.channels), *encoder]
        if kbps and m.codec != "flac":
            cmd += ["-b:a", f"{kbps}k"]
        for key, value in m.metadata.items():
            cmd += ["-metadata", f"{key}={value}"]
        cmd += [*m.extra_args, "-f", muxer, "-content_type", m.content_type or content_type,
                "-method", "PUT",
                # Icecast 2.4 does not decode a chunked source body: the chunk
                # lines would end up inside the audio.
                "-chunked_post", "0"]
        if headers:
            cmd += ["-headers", "".join(f"{k}: {v}\r\n" for k, v in headers)]
        password = urllib.parse.quote(self.source_password, safe="")
        cmd.append(f"http://source:{password}@{self._netloc()}{m.name}")
        return cmd

    # ------------------------------------------------------------ queries and admin

    def _netloc(self) -> str:
        host = f"[{self.host}]" if ":" in self.host else self.host
        return f"{host}:{self.port}"

    def url(self, mount: str = "/") -> str:
        """http://host:port + mount."""
        return f"http://{self._netloc()}{mount}"

    def _admin(self, path: str, params: dict | None = None, timeout: float = 5.0) -> bytes:
        query = ("?" + urllib.parse.urlencode(params)) if params else ""
        request = urllib.request.Request(self.url(path) + query)
        token = base64.b64encode(f"{self.admin_user}:{self.admin_password}".encode()).decode()
        request.add_header("Authorization", f"Basic {token}")
        with urllib.request.urlopen(request, timeout=timeout) as reply:
            return reply.read()

    def stats(self) -> ET.Element:
        """The admin stats XML (root <icestats>). Fails with urllib/OSError errors."""
        return ET.fromstring(self._admin("/admin/stats"))

    def live_mounts(self) -> dict[str, ET.Element]:
        """Mounts with a connected source, each with its <source> stats element."""
        return {s.get("mount"): s for s in self.stats().findall("source")}

    def mount_answers(self, name: str, timeout: float = 2.0) -> bool:
        """True if a listener asking for mount `name` gets "200 OK" right now.

        Icecast answers 404 until a source has logged in and its first data is parsed; its
        stats lag behind by seconds, so readiness is judged the way a listener sees it (the
        probe counts as a listener for a moment).
        """
        family = socket.AF_INET6 if ":" in self.host else socket.AF_INET
        with contextlib.suppress(OSError):
            with socket.socket(family, socket.SOCK_STREAM) as sock:
                sock.settimeout(timeout)
                sock.connect((self.host, self.port))
                sock.sendall(f"GET {name} HTTP/1.0\r\nHost: {self._netloc()}\r\n\r\n".encode())
                head = b""
                while b"\r\n" not in head and len(head) < 4096:
                    chunk = sock.recv(4096)
                    if not chunk:
                        break
                    head += chunk
                return head.startswith(b"HTTP/1.0 200") or head.startswith(b"HTTP/1.1 200")
        return False

    def wait_for_mounts(self, names: Iterable[str], timeout: float = 20.0) -> None:
        """Waits until a listener gets every named mount.

        Fails with IcecastError (with the logs) if a feeder dies or time runs out.
        """
        waiting = set(names)
        end = time.monotonic() + timeout
        while waiting:
            for name in sorted(waiting):
                feed = self._feeds.get(name)
                if feed is not None and feed.poll() is not None:
                    raise IcecastError(f"ffmpeg feeding {name} exited:\n" + self._tail_logs())
                if self.mount_answers(name):
                    waiting.discard(name)
            if waiting and time.monotonic() > end:
                raise IcecastError(f"mounts {sorted(waiting)} not live after {timeout} s:\n"
                                   + self._tail_logs())
            if waiting:
                time.sleep(0.05)

    def set_title(self, mount: str, title: str, charset: str | None = None,
                  settle_seconds: float = 3.0) -> None:
        """Sets the mount's now-playing title via admin/metadata?mode=updinfo.

        MP3 and AAC mounts carry it in their ICY blocks; an Ogg Vorbis mount gets it as a
        new chained Ogg stream with fresh Vorbis comments. Ogg Opus and Ogg FLAC mounts
        refuse ("Mountpoint will not accept URL updates", yet <return>1</return>), and so
        does a Vorbis mount whose headers Icecast has not parsed yet: such a refusal is
        retried for `settle_seconds`, then fails with IcecastError.
        """
        params = {"mount": mount, "mode": "updinfo", "song": title}
        if charset:
            params["charset"] = charset
        end = time.monotonic() + settle_seconds
        while True:
            reply = self._admin("/admin/metadata", params)
            if b"Metadata update successful" in reply:
                return
            if time.monotonic() > end:
                raise IcecastError(f"metadata update of {mount} refused: {reply!r}")
            time.sleep(0.2)

    def _tail_logs(self, lines: int = 20) -> str:
        out = []
        if not self.dir:
            return ""
        for root, _, files in os.walk(self.dir):
            for name in sorted(files):
                if name.endswith((".log", ".out")):
                    with contextlib.suppress(OSError):
                        with open(os.path.join(root, name), errors="replace") as f:
                            tail = f.read().splitlines()[-lines:]
                        out.append(f"--- {name}\n" + "\n".join(tail))
        return "\n".join(out)

    # ------------------------------------------------------------ config

    def _config(self, log_dir: str, as_root: bool) -> str:
        mounts = ""
        for m in self.mounts.values():
            if m.metaint:
                mounts += (f"  <mount type=\"normal\"><mount-name>{escape(m.name)}</mount-name>"
                           f"<mp3-metadata-interval>{m.metaint}</mp3-metadata-interval></mount>\n")
        owner = (f"<changeowner><user>{ICECAST_USER}</user><group>{ICECAST_GROUP}</group>"
                 f"</changeowner>") if as_root else ""
        return f"""<icecast>
  <location>loopback</location>
  <admin>test@localhost</admin>
  <limits>
    <clients>200</clients>
    <sources>{len(self.mounts) + 8}</sources>
    <queue-size>1048576</queue-size>
    <client-timeout>30</client-timeout>
    <header-timeout>15</header-timeout>
    <source-timeout>10</source-timeout>
    <burst-on-connect>{1 if self.burst_size else 0}</burst-on-connect>
    <burst-size>{self.burst_size}</burst-size>
  </limits>
  <authentication>
    <source-password>{escape(self.source_password)}</source-password>
    <relay-password>{escape(self._relay_password)}</relay-password>
    <admin-user>{escape(self.admin_user)}</admin-user>
    <admin-password>{escape(self.admin_password)}</admin-password>
  </authentication>
  <hostname>{escape(self.host)}</hostname>
  <listen-socket>
    <port>{self.port}</port>
    <bind-address>{escape(self.host)}</bind-address>
  </listen-socket>
{mounts}  <fileserve>1</fileserve>
  <paths>
    <basedir>/usr/share/icecast2</basedir>
    <logdir>{escape(log_dir)}</logdir>
    <webroot>/usr/share/icecast2/web</webroot>
    <adminroot>/usr/share/icecast2/admin</adminroot>
  </paths>
  <logging>
    <accesslog>access.log</accesslog>
    <errorlog>error.log</errorlog>
    <loglevel>3</loglevel>
  </logging>
  <security>
    <chroot>0</chroot>
    {owner}
  </security>
</icecast>
"""


@contextlib.contextmanager
def running_icecast(mounts: Sequence[Mount], **kwargs):
    """Context manager: a started Icecast, stopped (all PIDs) on exit, also on failure."""
    ice = Icecast(mounts, **kwargs).start()
    try:
        yield ice
    finally:
        ice.stop()


# ---------------------------------------------------------------- command line (C++ tests)

_MOUNT_FIELDS = {f.name: f.type for f in dataclasses.fields(Mount)}


def parse_mount_option(text: str) -> Mount:
    """"/name" or "/name:key=value,key=value" -> Mount.

    Keys are Mount fields (codec, signal, frequency, sample_rate, channels, bitrate,
    advertise_bitrate, ice_name, ice_description, ice_genre, ice_url, ice_public,
    content_type, metaint) plus title (the stream's own title tag). Values may not contain
    ","; booleans are 0/1.
    """
    name, _, rest = text.partition(":")
    kwargs: dict = {}
    metadata = {}
    for item in filter(None, rest.split(",")):
        key, sep, value = item.partition("=")
        if not sep:
            raise ValueError(f"mount option without '=': {item!r}")
        if key == "title":
            metadata["title"] = value
        elif key in ("frequency", "sample_rate", "channels", "bitrate", "metaint"):
            kwargs[key] = int(value)
        elif key == "ice_public":
            kwargs[key] = value == "1"
        elif key == "advertise_bitrate":
            kwargs[key] = True if value == "1" else (False if value == "0" else int(value))
        elif key in _MOUNT_FIELDS and key not in ("name", "metadata", "extra_args"):
            kwargs[key] = value
        else:
            raise ValueError(f"unknown mount option {key!r}")
    return Mount(name, metadata=metadata, **kwargs)


def main(argv: Sequence[str] | None = None) -> int:
    """Runs Icecast until stdin closes; prints "PORT <n>" once every mount is live.

    Then reads commands on stdin, one per line, answering "OK" or "ERROR <text>":
      TITLE <mount> <text>   set the now-playing title (admin updinfo)
      STOP <mount>           kill the mount's source
      START <mount>          start it again and wait until it is live
    """
    import argparse
    import sys
    parser = argparse.ArgumentParser(prog="python3 -m servers.icecast")
    parser.add_argument("--mount", action="append", default=[], metavar="MOUNT",
                        help="/name[:key=value,...] (repeatable)")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--burst-size", type=int, default=65535)
    parser.add_argument("--max-seconds", type=float, default=1800.0)
    args = parser.parse_args(argv)
    ice = Icecast([parse_mount_option(s) for s in args.mount], host=args.host,
                  burst_size=args.burst_size, max_seconds=args.max_seconds)
    try:
        ice.start()
        print(f"PORT {ice.port}", flush=True)
        for line in sys.stdin:
            verb, _, rest = line.rstrip("\r\n").partition(" ")
            try:
                if verb == "TITLE":
                    mount, _, text = rest.partition(" ")
                    ice.set_title(mount, text)
                elif verb == "STOP":
                    ice.stop_feed(rest)
                elif verb == "START":
                    ice.start_feed(rest)
                    ice.wait_for_mounts([rest])
                else:
                    raise ValueError(f"unknown command {verb!r}")
                print("OK", flush=True)
            except Exception as e:  # reported to the test, which decides
                print("ERROR " + str(e).replace("\n", " | "), flush=True)
    finally:
        ice.stop()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
