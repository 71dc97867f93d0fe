"""Loopback test peers: the scriptable fixture server, Icecast, TLS material."""
