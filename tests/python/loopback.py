"""Client side of the loopback test server (tests/servers/loopback_server.py)."""
import contextlib
import importlib.util
import json
import os
import pathlib
import socket
import subprocess
import urllib.request

from outside_tools import tool

SERVER = pathlib.Path(__file__).resolve().parents[1] / "servers" / "loopback_server.py"


def _echo_forms():
    spec = importlib.util.spec_from_file_location("echo_forms", SERVER.parent / "echo_forms.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# The forms the server's echo fault writes a request in, and the helpers they use.
echo_forms = _echo_forms()
ECHO_FORMS = echo_forms.ECHO_FORMS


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


class UntrustedTlsServer:
    """A TLS server on 127.0.0.1 whose self-signed certificate no client
    trusts; it also serves as an HTTPS proxy (it answers CONNECT, then
    presents the same certificate in the tunnel). It counts the connections
    made to it: a client that gave up on the certificate at once made one."""

    def __init__(self, tmp_path):
        import ssl
        import threading
        key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
        subprocess.run([tool("openssl"), "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.url = f"https://127.0.0.1:{self.listener.getsockname()[1]}"
        self.proxy = self.url.replace("https://", "http://")
        self.lock = threading.Lock()
        self.count = 0
        self.thread = threading.Thread(target=self._accept, daemon=True)
        self.thread.start()

    def connections(self):
        with self.lock:
            return self.count

    def _accept(self):
        import threading
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return  # closed
            with self.lock:
                self.count += 1
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        with conn:
            try:
                conn.settimeout(10)
                if conn.recv(1, socket.MSG_PEEK) != b"\x16":  # no TLS record: a CONNECT
                    head = b""
                    while b"\r\n\r\n" not in head:
                        chunk = conn.recv(4096)
                        if not chunk:
                            return
                        head += chunk
                    conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                with self.context.wrap_socket(conn, server_side=True) as tls:
                    tls.recv(1)
            except OSError:
                pass  # the client refused the certificate

    def close(self):
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        self.listener.close()
        self.thread.join(timeout=10)


@contextlib.contextmanager
def self_signed_https_server(tmp_path):
    """An UntrustedTlsServer for the duration of a test."""
    server = UntrustedTlsServer(tmp_path)
    try:
        yield server
    finally:
        server.close()
