"""HLS as stations serve it: ffmpeg's HLS muxer writing lists and segments into a temp
folder that Debian's nginx serves on a free loopback port.

    from servers.hls_origin import HlsOrigin

    with HlsOrigin() as origin:
        url = origin.live("ts")                    # a live MPEG-TS list, sliding, old segments deleted
        url = origin.live("fmp4", segment_type="fmp4")
        url = origin.live("multi", variants=2)     # a master playlist of two audio variants
        url = origin.recording("vod")              # a finished list (EXT-X-ENDLIST), written at once
        url = origin.recording("enc", encrypted=True)  # AES-128 with -hls_enc, key.bin beside it
        origin.wait_for_segments("ts", 3)          # a live list names at least 3 segments
        origin.requests()                          # [(unix time it began, path, status)], nginx's log

Live muxers run with -re under servers.watchdog, 1 s segments, a window of 4 (set with
`window`); stop() (or leaving the `with`) ends nginx and every muxer by PID and removes the
folder. As root, nginx's workers run as root: the temp folder is private to its creator.
"""

from __future__ import annotations

import contextlib
import os
import shutil
import tempfile
import time

from servers.ports import free_port, spawn_guarded, wait_for_port

NGINX_CONF = """\
{user}worker_processes 1;
error_log {root}/error.log;
pid {root}/nginx.pid;
events {{ worker_connections 512; }}
http {{
    types {{ application/vnd.apple.mpegurl m3u8; video/mp2t ts; video/mp4 mp4 m4s; }}
    default_type application/octet-stream;
    log_format stamped '$msec $request_time $uri $status';
    access_log {root}/access.log stamped;
    client_body_temp_path {root}/tmp/body;
    proxy_temp_path {root}/tmp/proxy;
    fastcgi_temp_path {root}/tmp/fastcgi;
    uwsgi_temp_path {root}/tmp/uwsgi;
    scgi_temp_path {root}/tmp/scgi;
    server {{
        listen 127.0.0.1:{port};
        root {root}/www;
        location / {{ add_header Cache-Control no-cache; }}
    }}
}}
"""

TONE = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"]
AAC = ["-ac", "2", "-c:a", "aac", "-b:a", "64k"]
KEY_HEX = "00112233445566778899aabbccddeeff"


class HlsOrigin:
    def __init__(self) -> None:
        self.root = tempfile.mkdtemp(prefix="quillarden-hls-")
        self.port = 0
        self._nginx = None
        self._muxers = []

    def start(self) -> "HlsOrigin":
        os.makedirs(os.path.join(self.root, "www"))
        os.makedirs(os.path.join(self.root, "tmp"))
        self.port = free_port()
        conf = os.path.join(self.root, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(root=self.root, port=self.port,
                                      user="user root root;\n" if os.geteuid() == 0 else ""))
        self._nginx = spawn_guarded(["nginx", "-p", self.root, "-c", conf, "-g", "daemon off;"],
                                    output=os.path.join(self.root, "nginx.out"))
        if not wait_for_port("127.0.0.1", self.port, 10):
            self.stop()
            raise RuntimeError("nginx did not come up")
        return self

    def url(self, path: str) -> str:
        return f"http://127.0.0.1:{self.port}/{path.lstrip('/')}"

    def _folder(self, name: str) -> str:
        folder = os.path.join(self.root, "www", name)
        os.makedirs(folder)
        return folder

    @staticmethod
    def _muxer_args(folder: str, segment_type: str, variants: int) -> tuple[list[str], str]:
        """Output arguments and the list a station names."""
        ext = "m4s" if segment_type == "fmp4" else "ts"
        args = ["-hls_time", "1", "-hls_segment_type", segment_type]
        if segment_type == "fmp4":
            args += ["-hls_fmp4_init_filename", "init.mp4"]
        if variants == 1:
            args += ["-hls_segment_filename", os.path.join(folder, f"seg%05d.{ext}")]
            return ["-map", "0:a", *AAC, "-f", "hls", *args, os.path.join(folder, "index.m3u8")], "index.m3u8"
        maps = [a for i in range(variants) for a in ("-map", "0:a", f"-b:a:{i}", f"{64 // (i + 1)}k")]
        streams = " ".join(f"a:{i}" for i in range(variants))
        args += ["-var_stream_map", streams, "-master_pl_name", "master.m3u8",
                 "-hls_segment_filename", os.path.join(folder, f"v%v_%05d.{ext}")]
        return ([*maps, "-ac", "2", "-c:a", "aac", "-f", "hls", *args, os.path.join(folder, "v%v.m3u8")],
                "master.m3u8")

    def live(self, name: str, segment_type: str = "mpegts", variants: int = 1, window: int = 4) -> str:
        """Starts a live muxer (real-time pace, old segments deleted); returns the list's address."""
        folder = self._folder(name)
        out, listed = self._muxer_args(folder, segment_type, variants)
        cmd = ["ffmpeg", "-nostdin", "-v", "error", "-re", *TONE, *out[:-1],
               "-hls_list_size", str(window), "-hls_flags", "delete_segments", out[-1]]
        self._muxers.append(spawn_guarded(cmd, output=os.path.join(self.root, name + ".log")))
        return self.url(f"{name}/{listed}")

    def recording(self, name: str, seconds: int = 6, encrypted: bool = False) -> str:
        """Writes a finished list of `seconds` at once; returns its address."""
        folder = self._folder(name)
        out, listed = self._muxer_args(folder, "mpegts", 1)
        extra = ["-hls_playlist_type", "vod"]
        if encrypted:
            extra += ["-hls_enc", "1", "-hls_enc_key", KEY_HEX, "-hls_enc_key_url", "key.bin"]
        proc = spawn_guarded(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                              f"sine=frequency=440:sample_rate=44100:duration={seconds}",
                              *out[:-1], *extra, out[-1]], cwd=folder, max_seconds=60)
        end = time.monotonic() + 60
        while proc.poll() is None and time.monotonic() < end:
            time.sleep(0.05)
        proc.stop()
        return self.url(f"{name}/{listed}")

    def wait_for_segments(self, name: str, count: int, timeout: float = 20.0) -> None:
        """Waits until the list `name` (its index.m3u8, or its first variant) names `count` segments."""
        folder = os.path.join(self.root, "www", name)
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for listed in ("index.m3u8", "v0.m3u8"):
                with contextlib.suppress(OSError):
                    with open(os.path.join(folder, listed)) as f:
                        if sum(1 for line in f if line.startswith("#EXTINF")) >= count:
                            return
            time.sleep(0.1)
        raise TimeoutError(f"{name}: fewer than {count} segments after {timeout} s")

    def requests(self) -> list[tuple[float, str, int]]:
        """(unix time the request began, path, status) of every request nginx has logged so
        far (it logs a request when its answer is done)."""
        out = []
        with contextlib.suppress(OSError):
            with open(os.path.join(self.root, "access.log")) as f:
                for line in f:
                    done, took, path, status = line.split()
                    out.append((float(done) - float(took), path, int(status)))
        return out

    def stop(self) -> None:
        for proc in self._muxers:
            proc.stop()
        self._muxers = []
        if self._nginx:
            self._nginx.stop()
            self._nginx = None
        shutil.rmtree(self.root, ignore_errors=True)

    def __enter__(self) -> "HlsOrigin":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()
