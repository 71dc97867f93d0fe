"""Routes the fixture server's own tests load by module name (--routes servers.routes_selftest)."""

from servers import fixture_server as fs

AUDIO = bytes(range(256)) * 64

ROUTES = {
    "/icy": fs.icy(AUDIO, 1000, ["First Title", "Zweiter Titel \u00e4"], bytes_per_second=None,
                   headers=[("icy-name", "Selftest Radio")], total_bytes=3000),
    "/moved": fs.redirect("/final", 301),
    "/files/*": fs.static(b"prefix route\n", "text/plain"),
}


def register(server):
    # Options given with --set reach register() through server.options.
    server.route("/option", fs.static(server.options.get("greeting", "none"), "text/plain"))
