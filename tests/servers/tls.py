"""Test TLS material made with the openssl command line: a throwaway CA and a server
certificate for 127.0.0.1, ::1 and localhost.

    from servers.tls import make_test_certs
    paths = make_test_certs(tmpdir)   # {"dir", "ca", "cert", "key"}
    # server: FixtureServer(tls_dir=paths["dir"]) or --tls DIR
    # client: env SSL_CERT_FILE=paths["ca"]

Command line: python3 -m servers.tls OUTDIR  (prints the three paths).
"""

from __future__ import annotations

import os
import subprocess
import sys
import tempfile

_EXT = """\
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost
"""


def _openssl(*args: str, cwd: str) -> None:
    subprocess.run(["openssl", *args], cwd=cwd, check=True, timeout=60,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make_test_certs(out_dir: str | None = None, days: int = 2) -> dict:
    """Writes ca.pem, ca-key.pem, cert.pem, key.pem into `out_dir` (a new temp dir if None).

    Returns {"dir", "ca", "cert", "key"} as absolute paths. Fails with
    subprocess.CalledProcessError if openssl fails. The CA key never leaves the dir.
    """
    out_dir = os.path.abspath(out_dir or tempfile.mkdtemp(prefix="quillarden-tls-"))
    os.makedirs(out_dir, exist_ok=True)
    with open(os.path.join(out_dir, "server.ext"), "w") as f:
        f.write(_EXT)
    _openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", "ca-key.pem", "-out", "ca.pem", "-days", str(days),
             "-subj", "/CN=quillarden test CA",
             "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=out_dir)
    _openssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", "key.pem", "-out", "server.csr", "-subj", "/CN=localhost", cwd=out_dir)
    _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
             "-CAcreateserial", "-out", "cert.pem", "-days", str(days),
             "-extfile", "server.ext", cwd=out_dir)
    return {
        "dir": out_dir,
        "ca": os.path.join(out_dir, "ca.pem"),
        "cert": os.path.join(out_dir, "cert.pem"),
        "key": os.path.join(out_dir, "key.pem"),
    }


if __name__ == "__main__":
    paths = make_test_certs(sys.argv[1] if len(sys.argv) > 1 else None)
    for name in ("ca", "cert", "key"):
        print(paths[name])
