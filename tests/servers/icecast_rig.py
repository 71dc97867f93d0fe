"""An Icecast with one mount per codec, driven over stdin, for C++ tests.

    PYTHONPATH=tests python3 -m servers.icecast_rig

Prints "PORT <n>" once every mount is live, then reads commands, one a line:

    title <mount> <text>     sets the mount's now-playing title; answers "OK" or "ERROR ..."

and ends (stopping Icecast and its feeders) at the end of its stdin.

Mounts: /mp3 (MP3, metaint 8000), /aac (ADTS AAC, advertised bitrate, station name),
/vorbis, /opus and /flac (Ogg).
"""

from __future__ import annotations

import sys

from servers.icecast import Icecast, Mount

MOUNTS = [
    Mount("/mp3", codec="mp3", metaint=8000, ice_name="Rig MP3"),
    Mount("/aac", codec="aac", bitrate=64, advertise_bitrate=True, ice_name="Rig AAC"),
    Mount("/vorbis", codec="vorbis"),
    Mount("/opus", codec="opus"),
    Mount("/flac", codec="flac"),
]


def main() -> int:
    with Icecast(MOUNTS) as ice:
        print(f"PORT {ice.port}", flush=True)
        for line in sys.stdin:
            parts = line.rstrip("\n").split(" ", 2)
            if len(parts) == 3 and parts[0] == "title":
                try:
                    ice.set_title(parts[1], parts[2])
                    print("OK", flush=True)
                except Exception as e:  # the test reads the reason
                    print(f"ERROR {e}".replace("\n", " "), flush=True)
            else:
                print(f"ERROR unknown command {line!r}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
