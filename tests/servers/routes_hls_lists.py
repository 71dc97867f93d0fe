"""Routes for HLS media playlists that multiply into memory when a player copies what a
tag says for every segment it covers, or holds every line as a record. Each is a live list
(no EXT-X-ENDLIST) whose segments, like every other path under /lists/, answer 404.

Use:  python3 -m servers.fixture_server --routes servers.routes_hls_lists

Paths:
    /lists/map8k.m3u8      477 KiB: an 8 KiB EXT-X-MAP URI, then 240,000 two-byte segment lines
    /lists/map256k.m3u8    283 KiB: a 256 KiB EXT-X-MAP URI, then two-byte segment lines
    /lists/lines4m.m3u8    4 MiB of two-byte segment lines, at the playlist cap
    /lists/titled.m3u8     a million lines: 90,000 distinct segments with EXTINF titles,
                           the rest comments
"""

from __future__ import annotations

from servers import fixture_server as fs

M3U8 = "application/vnd.apple.mpegurl"
HEADER = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
CAP = 4 * 1024 * 1024


def map_list(map_size: int, total: int) -> bytes:
    head = HEADER + '#EXT-X-MAP:URI="' + "m" * map_size + '"\n'
    return (head + "x\n" * ((total - len(head)) // 2)).encode()


def titled_million() -> bytes:
    """A million lines: 90,000 distinct segments, each with an EXTINF title, among comments."""
    lines = []
    for i in range(90_000):
        lines += ['#EXTINF:1,title="t"', f"s{i}"]
    lines += ["#"] * (1_000_000 - len(lines))
    return (HEADER + "\n".join(lines) + "\n").encode()


def register(server) -> None:
    routes = {
        "/lists/map8k.m3u8": map_list(8 * 1024, 477 * 1024),
        "/lists/map256k.m3u8": map_list(256 * 1024, 283 * 1024),
        "/lists/lines4m.m3u8": (HEADER + "x\n" * ((CAP - len(HEADER)) // 2)).encode(),
        "/lists/titled.m3u8": titled_million(),
    }
    for path, body in routes.items():
        server.route(path, fs.static(body, M3U8))
