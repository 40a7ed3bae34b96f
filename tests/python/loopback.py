"""Client side of the loopback test server (tests/servers/loopback_server.py)."""
import contextlib
import json
import os
import pathlib
import socket
import subprocess
import time
import urllib.request

from outside_tools import tool

SERVER = pathlib.Path(__file__).resolve().parents[1] / "servers" / "loopback_server.py"


class LoopbackServer:
    """The server as a subprocess on 127.0.0.1 serving the files under `root`."""

    def __init__(self, root):
        self.root = pathlib.Path(root)
        self.process = subprocess.Popen(["/usr/bin/python3", str(SERVER), str(self.root)],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())
        self.base = f"http://127.0.0.1:{self.port}"
        # Loopback traffic never goes through a proxy a test environment sets.
        for name in ("no_proxy", "NO_PROXY"):
            os.environ[name] = "127.0.0.1,localhost"

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)

    def url(self, path, query=""):
        return f"{self.base}/{path.lstrip('/')}" + (f"?{query}" if query else "")

    def put(self, name, data):
        """Serves `data` (bytes) as /name; returns its URL."""
        (self.root / name).write_bytes(data)
        return self.url(name)

    def _call(self, path, payload=None):
        data = None if payload is None else json.dumps(payload).encode()
        request = urllib.request.Request(self.base + path, data=data,
                                         method="GET" if data is None else "POST")
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
        with opener.open(request, timeout=10) as response:
            return response.read()

    def plan(self, path, *faults):
        """Queues faults for requests of `path` (see the server's docstring)."""
        self._call("/_control/plan", {"path": "/" + path.lstrip("/"), "faults": list(faults)})

    def reset(self):
        self._call("/_control/reset", {})

    def log(self, path=None):
        """The request log (control requests left out), optionally for one path."""
        entries = json.loads(self._call("/_control/log"))["requests"]
        entries = [e for e in entries if not e.get("control")]
        if path is not None:
            entries = [e for e in entries if e["path"] == "/" + path.lstrip("/")]
        return entries

    def peak_in_flight(self):
        return json.loads(self._call("/_control/log"))["peak_in_flight"]


@contextlib.contextmanager
def self_signed_https_server(tmp_path):
    """An HTTPS server (openssl s_server) on 127.0.0.1 with a self-signed
    certificate no client should trust; yields its base URL."""
    openssl = tool("openssl")
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    server = subprocess.Popen([openssl, "s_server", "-accept", f"127.0.0.1:{port}", "-www",
                               "-cert", str(cert), "-key", str(key), "-quiet"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", port)) == 0:
                    break
            time.sleep(0.05)
        yield f"https://127.0.0.1:{port}"
    finally:
        server.terminate()
        server.wait()
