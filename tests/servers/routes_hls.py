"""Routes for HLS: live, stopped and finished media playlists made of the segments of the
"hls" fixture (servers/hls_material.py), rewritten per request by query parameters, and a
log of every HLS request with a millisecond time stamp and its headers.

Use:  python3 -m servers.fixture_server --routes servers.routes_hls --set fixtures=DIR

Paths (KIND is ts, id3ts, fmp4, emsg or raw, the material's folders; EXT its segments' own):
    /hls/KIND/live.m3u8?...   a media playlist (the parameters below shape it)
    /hls/KIND/master.m3u8?... a master playlist whose one variant is live.m3u8 with the same query
    /hls/KIND/seg/N.EXT?...   segment N of the stream (the material's N mod its count)
    /hls/KIND/init.mp4        the initialisation segment of fmp4 and emsg
    /hls/KIND/backup/...      the four paths above for a backup copy of the same stream at
                              another directory, whose list ignores list_status
    /fetch/bytes/N            N bytes with their length; /fetch/unannounced/N without it
    /fetch/announced/N        a head announcing N bytes, then silence
    /fetch/status/C           status C; /fetch/redirect: a redirect to /fetch/bytes/10
    /res/...                  lists for the resolution: see register()
    /hostile/...              lists and segments meant to break a player: see register()
    /__hls_log                the log: one line per request, "MS PATH?QUERY" then each
                              header as a tab and "Name: value" (MS since the server started)

Parameters of a list (all optional; the segments take the query along, so segment options
go on the list's address):
    session=S   the time origin of a list is its first request within session S (default "")
    mode=live   the window slides: one more segment every `every` seconds (default)
    mode=vod    all `count` segments (default 5) and EXT-X-ENDLIST
    stop=T      live, but the list stops growing T seconds after the first request
    window=W    segments in a live list (default 3)
    every=E     seconds per new segment (default 1); target=D target duration (default 1)
    key_after=T after T seconds the list carries #EXT-X-KEY:METHOD=AES-128 (0: from the start)
    titles=1    EXTINF lines carry title="Song N",artist="Band" after the duration
    crlf=1, bom=1  CR LF line ends, a byte-order mark in front
    status=C, status_after=K  segment requests after the K-th (default 0) answer status C
    init_status=C, init_failures=K  the first K (default: all) init.mp4 requests answer status C
    hold=T      every segment answer is held T seconds before its head
    garbage=N   N bytes of junk in front of every segment
    repeat=R    every segment is its material R times over (large raw segments)
    list_status=C, list_status_after=K  list requests after the K-th (default 0) answer status C
    stale=N     list requests 2 to N+1 answer the list without its last segment, as a
                lagging edge server would (its media sequence plus segment count falls back)
"""

from __future__ import annotations

import os
import threading
import time

from servers import fixture_server as fs

_lock = threading.Lock()
_origins: dict[tuple, float] = {}
_segment_requests: dict[tuple, int] = {}
_list_requests: dict[tuple, int] = {}
_init_requests: dict[tuple, int] = {}
_log: list[str] = []
_started = time.monotonic()
_recordings: dict[str, list[bytes]] = {}
_init: dict[str, bytes] = {}

EXT = {"ts": "ts", "id3ts": "ts", "fmp4": "m4s", "emsg": "m4s", "raw": "aac"}


def _param(req: fs.Request, name: str, default: str = "") -> str:
    values = req.query.get(name)
    return values[0] if values else default


def _query(req: fs.Request) -> str:
    target = req.target
    return target[target.index("?"):] if "?" in target else ""


def _load(server, kind: str) -> list[bytes]:
    with _lock:
        if kind not in _recordings:
            folder = os.path.join(server.options["fixtures"], "hls", kind)
            names = sorted((n for n in os.listdir(folder) if n.startswith("seg") and n.endswith("." + EXT[kind])),
                           key=lambda n: int(n[3:].split(".")[0]))
            _recordings[kind] = [open(os.path.join(folder, n), "rb").read() for n in names]
            init = os.path.join(folder, "init.mp4")
            if os.path.exists(init):
                _init[kind] = open(init, "rb").read()
        return _recordings[kind]


def _count(counts: dict[tuple, int], req: fs.Request, kind: str) -> int:
    """The number of this request among those of its session and kind counted in `counts`."""
    key = (_param(req, "session"), kind)
    with _lock:
        counts[key] = counts.get(key, 0) + 1
        return counts[key]


def _elapsed(req: fs.Request, kind: str) -> float:
    key = (_param(req, "session"), kind)
    now = time.monotonic()
    with _lock:
        origin = _origins.setdefault(key, now)
    return now - origin


def _record(req: fs.Request) -> None:
    stamp = int((time.monotonic() - _started) * 1000)
    line = f"{stamp} {req.target}" + "".join(f"\t{k}: {v}" for k, v in req.headers)
    with _lock:
        _log.append(line)


def media_playlist(req: fs.Request, kind: str, elapsed: float, stale: bool = False) -> bytes:
    """The list as it stands `elapsed` seconds after its first request; a stale one lacks its
    last segment."""
    query = _query(req)
    mode = _param(req, "mode", "live")
    every = float(_param(req, "every", "1"))
    if mode == "vod":
        first, last = 0, int(_param(req, "count", "5")) - 1
    else:
        window = int(_param(req, "window", "3"))
        if _param(req, "stop"):
            elapsed = min(elapsed, float(_param(req, "stop")))
        last = window - 1 + int(elapsed / every)
        first = max(0, last - window + 1)
    if stale:
        last -= 1
    lines = ["#EXTM3U", "#EXT-X-VERSION:7", f"#EXT-X-TARGETDURATION:{_param(req, 'target', '1')}",
             f"#EXT-X-MEDIA-SEQUENCE:{first}"]
    if EXT[kind] == "m4s":
        lines.append(f'#EXT-X-MAP:URI="init.mp4{query}"')
    key_after = _param(req, "key_after")
    if key_after and elapsed >= float(key_after):
        lines.append('#EXT-X-KEY:METHOD=AES-128,URI="key.bin"')
    for n in range(first, last + 1):
        title = f',title="Song {n}",artist="Band"' if _param(req, "titles") else ""
        lines += [f"#EXTINF:{every:.3f}{title},", f"seg/{n}.{EXT[kind]}{query}"]
    if mode == "vod":
        lines.append("#EXT-X-ENDLIST")
    text = ("\r\n" if _param(req, "crlf") else "\n").join(lines) + "\n"
    return ("\ufeff" if _param(req, "bom") else "").encode() + text.encode()


def _list(conn: fs.Connection, req: fs.Request, kind: str, backup: bool) -> None:
    elapsed = _elapsed(req, kind)
    count = _count(_list_requests, req, kind)
    if _param(req, "list_status") and not backup and count > int(_param(req, "list_status_after", "0")):
        fs.respond(conn, int(_param(req, "list_status")), b"")
        return
    stale = 2 <= count <= 1 + int(_param(req, "stale", "0"))
    fs.respond(conn, 200, media_playlist(req, kind, elapsed, stale), content_type="application/vnd.apple.mpegurl")


def _master(conn: fs.Connection, req: fs.Request) -> None:
    body = ("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000,CODECS=\"mp4a.40.2\"\n"
            f"live.m3u8{_query(req)}\n").encode()
    fs.respond(conn, 200, body, content_type="application/vnd.apple.mpegurl")


def _segment(conn: fs.Connection, req: fs.Request, kind: str, n: int) -> None:
    recording = _load(conn.server, kind)
    count = _count(_segment_requests, req, kind)
    status = _param(req, "status")
    if status and count > int(_param(req, "status_after", "0")):
        fs.respond(conn, int(status), b"")
        return
    if _param(req, "hold"):
        conn.sleep(float(_param(req, "hold")))
    junk = bytes((i * 37 + 11) & 0xFF for i in range(int(_param(req, "garbage", "0"))))
    body = recording[n % len(recording)] * int(_param(req, "repeat", "1"))
    fs.respond(conn, 200, junk + body, content_type="video/mp2t")


def _init_segment(conn: fs.Connection, req: fs.Request, kind: str) -> None:
    _load(conn.server, kind)
    count = _count(_init_requests, req, kind)
    status = _param(req, "init_status")
    if status and count <= int(_param(req, "init_failures", str(count))):
        fs.respond(conn, int(status), b"")
        return
    fs.respond(conn, 200, _init[kind], content_type="video/mp4")


def hls(conn: fs.Connection, req: fs.Request) -> None:
    _record(req)
    parts = req.path.split("/")  # "", "hls", KIND[, "backup"], NAME[, N.EXT]
    if len(parts) < 4 or parts[2] not in EXT:
        fs.not_found(conn, req)
        return
    kind = parts[2]
    backup = parts[3] == "backup"
    if backup:
        del parts[3]
    if len(parts) < 4:
        fs.not_found(conn, req)
    elif parts[3] == "live.m3u8":
        _list(conn, req, kind, backup)
    elif parts[3] == "master.m3u8":
        _master(conn, req)
    elif parts[3] == "init.mp4" and EXT[kind] == "m4s":
        _init_segment(conn, req, kind)
    elif parts[3] == "seg" and len(parts) == 5 and parts[4].split(".")[0].isdigit():
        _segment(conn, req, kind, int(parts[4].split(".")[0]))
    else:
        fs.not_found(conn, req)


def hls_log(conn: fs.Connection, req: fs.Request) -> None:
    with _lock:
        body = "".join(line + "\n" for line in _log).encode()
    fs.respond(conn, 200, body, content_type="text/plain")


def fetch(conn: fs.Connection, req: fs.Request) -> None:
    parts = req.path.split("/")  # "", "fetch", WHAT[, N]
    what = parts[2] if len(parts) > 2 else ""
    n = int(parts[3]) if len(parts) > 3 and parts[3].isdigit() else 0
    if what == "bytes":
        fs.respond(conn, 200, b"x" * n, content_type="video/mp2t")
    elif what == "unannounced":
        fs.respond(conn, 200, b"x" * n, content_type="video/mp2t", content_length=False)
    elif what == "announced":
        conn.send(fs.head(200, [("Content-Type", "video/mp2t"), ("Content-Length", str(n))]))
        conn.stall()
    elif what == "status":
        fs.respond(conn, n, b"")
    elif what == "redirect":
        fs.respond(conn, 302, b"", headers=[("Location", "/fetch/bytes/10")])
    else:
        fs.not_found(conn, req)


ROUTES = {"/hls/*": hls, "/fetch/*": fetch, "/__hls_log": hls_log}

M3U8 = "application/vnd.apple.mpegurl"


def master(*variants: str, iframe_first: bool = False) -> bytes:
    lines = ["#EXTM3U"]
    if iframe_first:
        lines.append('#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1000,URI="iframes.m3u8"')
    for v in variants:
        lines += ["#EXT-X-STREAM-INF:BANDWIDTH=64000", v]
    return ("\n".join(lines) + "\n").encode()


def register(server) -> None:
    """Static lists for resolve_hls and the routing by name, body and playlist entry."""
    base = server.base_url
    # A live list that never changes, of three real segments.
    media = ("#EXTM3U\n#EXT-X-TARGETDURATION:1\n" +
             "".join(f"#EXTINF:1,\n{base}/hls/ts/seg/{n}.ts\n" for n in range(3))).encode()
    routes = {
        "/res/media.m3u8": fs.static(media, M3U8),
        "/res/master.m3u8": fs.static(master("  sub/media.m3u8  "), M3U8),
        "/res/sub/media.m3u8": fs.static(media, M3U8),
        "/res/iframe_first.m3u8": fs.static(master("media.m3u8", iframe_first=True), M3U8),
        "/res/only_iframes.m3u8": fs.static(master(iframe_first=True), M3U8),
        "/res/self.m3u8": fs.static(master("self.m3u8"), M3U8),
        "/res/bad_variant.m3u8": fs.static(master("http://[::1/x.m3u8"), M3U8),
        "/res/to_pls.m3u8": fs.static(master("list.pls"), M3U8),
        "/res/list.pls": fs.static(f"[playlist]\nFile1={base}/res/media.m3u8\n", "audio/x-scpls"),
        "/res/pls_named.m3u8": fs.static(f"[playlist]\nFile1={base}/res/media.m3u8\n", "audio/x-scpls"),
        "/res/moved.m3u8": fs.redirect(f"{base}/res/sub/media.m3u8"),
        "/res/html.m3u8": fs.html("<!DOCTYPE html><html><body>no list</body></html>"),
        "/res/attributes_only.m3u8": fs.static(b"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n"
                                               b'TYPE=AUDIO,URI="a.ts"\n', M3U8),
        # Master playlists without a variant: only renditions, or only session data and keys
        # beside tags allowed in either kind of list.
        "/res/renditions_only.m3u8": fs.static(b'#EXTM3U\n#EXT-X-INDEPENDENT-SEGMENTS\n#EXT-X-MEDIA:TYPE=AUDIO,'
                                               b'GROUP-ID="aac",NAME="English",DEFAULT=YES,URI="en/audio.m3u8"\n',
                                               M3U8),
        "/res/session_only.m3u8": fs.static(b'#EXTM3U\n#EXT-X-VERSION:7\n#EXT-X-START:TIME-OFFSET=0\n'
                                            b'#EXT-X-SESSION-DATA:DATA-ID="com.example.title",VALUE="Radio"\n'
                                            b'#EXT-X-SESSION-KEY:METHOD=AES-128,URI="key.bin"\n', M3U8),
        "/res/large.m3u8": fs.static(b"#EXTM3U\n" + b"#" * (4 * 1024 * 1024), M3U8),
        "/res/file_segment.m3u8": fs.static(b"#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXT-X-ENDLIST\n"
                                            b"#EXTINF:1,\nfile:///etc/passwd\n", M3U8),
    }
    live_header = b"#EXTM3U\n#EXT-X-TARGETDURATION:1\n"
    routes.update({
        "/hostile/million.m3u8": fs.static(live_header + b"x\n" * 1_000_000, M3U8),
        "/hostile/long_uri.m3u8": fs.static(live_header + b"#EXTINF:1,\n" + b"a" * (1 << 20) + b"\n", M3U8),
        "/hostile/loop.m3u8": fs.static(live_header + b"".join(b"#EXTINF:1,\nloop/%d\n" % n for n in range(3)),
                                        M3U8),
        "/hostile/loop/*": redirect_to_itself,
        "/hostile/oversize.m3u8": fs.static(live_header + b"#EXTINF:1,\noversize/1\n", M3U8),
        "/hostile/oversize/*": oversize,
        "/hostile/huge.m3u8": fs.static(live_header + b"#EXTINF:1,\nhuge/1\n", M3U8),
        "/hostile/huge/*": unannounced_huge,
    })
    for path, handler in routes.items():
        server.route(path, handler)


def redirect_to_itself(conn: fs.Connection, req: fs.Request) -> None:
    fs.respond(conn, 302, b"", headers=[("Location", req.target)])


def unannounced_huge(conn: fs.Connection, req: fs.Request) -> None:
    """40 MiB of segment without a length: the cap must hold while reading."""
    conn.send(fs.head(200, [("Content-Type", "video/mp2t"), ("Connection", "close")]))
    for _ in range(40):
        conn.send(b"\0" * (1 << 20))


def oversize(conn: fs.Connection, req: fs.Request) -> None:
    """A segment that announces 1000 bytes and sends 4 MiB."""
    conn.send(fs.head(200, [("Content-Type", "video/mp2t"), ("Content-Length", "1000")]))
    conn.send(b"\x47" * (4 << 20))
