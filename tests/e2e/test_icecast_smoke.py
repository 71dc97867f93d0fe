"""A real Icecast fed by ffmpeg: ICY metadata on request, admin titles in the blocks."""

import os
import socket
import time
import unittest

from servers.icecast import Icecast, IcecastError, Mount


class IcyReader:
    """A plain-socket listener that splits an ICY body into audio and metadata blocks."""

    def __init__(self, port, mount, metadata=True, timeout=10.0):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        ask = b"Icy-MetaData: 1\r\n" if metadata else b""
        self.sock.sendall(b"GET " + mount.encode() + b" HTTP/1.0\r\nHost: x\r\n" + ask + b"\r\n")
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        self.status = lines[0]
        self.headers = {k.strip().lower(): v.strip()
                        for k, _, v in (line.partition(":") for line in lines[1:])}
        self.metaint = int(self.headers["icy-metaint"]) if "icy-metaint" in self.headers else None

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError("stream ended")
        self.buffer += chunk

    def _take(self, n):
        while len(self.buffer) < n:
            self._fill()
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def next_block(self):
        """Skips one metaint of audio and returns the following block's text (b"" if empty)."""
        self._take(self.metaint)
        length = self._take(1)[0] * 16
        return self._take(length).rstrip(b"\0")

    def close(self):
        self.sock.close()


class IcecastSmokeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ice = Icecast([
            Mount("/sine.mp3", bitrate=128, advertise_bitrate=True, ice_name="Smoke Radio",
                  ice_public=True),
            Mount("/plain.aac", codec="aac", bitrate=64),
            Mount("/tagged.ogg", codec="vorbis", metadata={"title": "In-band Title"}),
            Mount("/tone.opus", codec="opus"),
        ])
        cls.ice.start()

    @classmethod
    def tearDownClass(cls):
        pids = [p.pid for p in [cls.ice._server, *cls.ice._feeds.values()]]
        cls.ice.stop()
        for pid in pids:  # stopped by PID: nothing of ours survives
            assert_gone(pid)

    def test_metaint_only_when_asked_and_advertised_headers(self):
        asked = IcyReader(self.ice.port, "/sine.mp3")
        self.addCleanup(asked.close)
        self.assertEqual(asked.status, "HTTP/1.0 200 OK")
        self.assertEqual(asked.metaint, 16000)
        self.assertEqual(asked.headers.get("icy-br"), "128")
        self.assertEqual(asked.headers.get("icy-name"), "Smoke Radio")
        self.assertEqual(asked.headers.get("content-type"), "audio/mpeg")

        unasked = IcyReader(self.ice.port, "/sine.mp3", metadata=False)
        self.addCleanup(unasked.close)
        self.assertIsNone(unasked.metaint)

        # Without Ice-Audio-Info the source advertises no bitrate.
        plain = IcyReader(self.ice.port, "/plain.aac")
        self.addCleanup(plain.close)
        self.assertEqual(plain.headers.get("content-type"), "audio/aac")
        self.assertNotIn("icy-br", plain.headers)
        self.assertEqual(plain.metaint, 16000)

    def test_ogg_mounts_carry_titles_in_stream_not_icy_blocks(self):
        reader = IcyReader(self.ice.port, "/tagged.ogg")
        self.addCleanup(reader.close)
        self.assertEqual(reader.headers.get("content-type"), "application/ogg")
        self.assertIsNone(reader.metaint)
        while len(reader.buffer) < 8192:
            reader._fill()
        self.assertTrue(reader.buffer.startswith(b"OggS"))
        self.assertIn(b"In-band Title", reader.buffer)

        # Vorbis: the admin title comes as a new chained stream with its own comments.
        self.ice.set_title("/tagged.ogg", "Admin Vorbis Title")
        deadline = time.monotonic() + 15
        while b"Admin Vorbis Title" not in reader.buffer and time.monotonic() < deadline:
            reader._fill()
        self.assertIn(b"Admin Vorbis Title", reader.buffer)

        with self.assertRaises(IcecastError):
            self.ice.set_title("/tone.opus", "Not Applied", settle_seconds=0.5)

    def test_admin_title_arrives_in_metadata_blocks(self):
        title = "Smoke Artist \u2013 Caf\u00e9 Song"
        for mount in ("/sine.mp3", "/plain.aac"):
            with self.subTest(mount=mount):
                reader = IcyReader(self.ice.port, mount)
                self.addCleanup(reader.close)
                reader.next_block()
                self.ice.set_title(mount, title)
                want = b"StreamTitle='" + title.encode("utf-8") + b"';"
                seen = []
                deadline = time.monotonic() + 20
                while want not in seen and time.monotonic() < deadline:
                    seen.append(reader.next_block())
                self.assertIn(want, seen)

                # A listener that joins later starts inside the burst, whose blocks still
                # carry the title current when that audio arrived; the new one follows.
                late = IcyReader(self.ice.port, mount)
                self.addCleanup(late.close)
                late_seen = []
                while want not in late_seen and len(late_seen) < 8:
                    late_seen.append(late.next_block())
                self.assertIn(want, late_seen)


def assert_gone(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return
    raise AssertionError(f"process {pid} survived Icecast.stop()")


if __name__ == "__main__":
    unittest.main()
