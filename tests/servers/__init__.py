"""Loopback test peers, each stopped by PID and unable to outlive the test that started it.

fixture_server  scriptable raw-socket HTTP/ICY server; route modules plug in by name
icecast         a real Icecast 2 fed by `ffmpeg -re`, with admin titles (also a CLI for C++)
tls             a throwaway CA and a loopback server certificate (openssl CLI)
ports           free ports, and spawn_guarded() to run any peer under the watchdog
watchdog        kills a peer's process group once the test process closes its stdin or dies
C++ tests: library/tests/support/{fixture_server,icecast_server,peer_process}.hpp
"""
