#!/usr/bin/python3
"""Loopback HTTP server for the remote-data tests.

    /usr/bin/python3 loopback_server.py ROOT

Serves the files under ROOT on 127.0.0.1 (a free port, printed as the first
line of stdout) with HEAD and single byte-range GETs, and keeps a request log.
Answers about a file carry an ETag made of its inode, modification time and
size, so that a file replaced (or rewritten to another size) has another.
Per-path fault plans make it misbehave the way real servers do. Control
endpoints (JSON):

    POST /_control/plan   {"path": "/a.tif", "faults": [FAULT, ...]}
    POST /_control/reset  forget plans and the log
    GET  /_control/log    {"requests": [ENTRY, ...], "peak_in_flight": N}

A FAULT applies to the next `count` (default 1) requests of its path whose
method is in `methods` (default: any), in plan order. Kinds:
    status        answer `status` with `body` and optional `retry_after`
    head_status   (HEAD) answer `status`, still with the file's Content-Length
    no_length     (HEAD) answer 200 without Content-Length
    head_length   (HEAD) answer 200 with Content-Length `value` (any text)
    big_header    answer 200 with one header line of `size` bytes
    ignore_range  answer 200 with the whole file
    truncate      promise the range, send half of it, close the connection
    short         answer 206 for the first half of the range only
    shift         answer 206 with bytes from one byte later
    unknown_size  answer 206 with "Content-Range: bytes a-b/*" (no file size)
    etag          serve normally, with the ETag `value` (none when it is empty)
    replace       serve normally; the last request it applies to is first
                  answered from a new object: the file `with` (under ROOT) is
                  moved over the path's file (a new inode, so a new ETag)
    endless       answer 206 and stream zeros until the client goes away
    delay         wait `seconds`, then serve normally
    redirect      answer `status` (302 by default) to `location`
    close         close the connection without an answer
    respond       answer `status` with the text `body` (a STAC page, an error)
    sign          answer 200 {"href": <the href query value> + `suffix`}, the
                  signing service's answer (suffix "?st=2024&sig=TEST" by default)
    echo          answer `status` (400 by default) with `body` in which
                  "{request}" stands for the request as received (request line,
                  headers, body), written in the echo form `form` (echo_forms.py;
                  as received by default; a cut form writes only the sentence
                  quoting a secret cut short); the log entry keeps the answer as
                  "echoed"
Request bodies (POST, PUT) and raw queries are logged. CONNECT requests (a
client using this server as its proxy) are logged and refused with 403.
"""
import json
import os
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from echo_forms import CUT_ECHO_FORMS, ECHO_FORMS

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else ".")
LOCK = threading.Lock()
PLANS = {}   # path -> list of faults (each with a remaining count)
LOG = []
STATE = {"in_flight": 0, "peak": 0}
ROLES = []   # handlers of further roles: callables(handler, method, path) -> bool


def take_fault(path, method):
    with LOCK:
        faults = PLANS.get(path, [])
        for fault in faults:
            if fault.get("methods") and method not in fault["methods"]:
                continue
            fault["count"] = fault.get("count", 1) - 1
            if fault["count"] <= 0:
                faults.remove(fault)
            return fault
    return None


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    # -- log -------------------------------------------------------------
    def begin(self, method):
        parts = urlsplit(self.path)
        self.entry = {"method": method, "path": parts.path, "query": parts.query,
                      "range": self.headers.get("Range"), "host": self.headers.get("Host"),
                      "start": time.time(), "status": None,
                      "client_port": self.client_address[1]}
        with LOCK:
            LOG.append(self.entry)
        return parts.path

    def finish_entry(self, status):
        self.entry["status"] = status
        self.entry["end"] = time.time()

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.finish_entry(status)

    def read_body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    # -- control ---------------------------------------------------------
    def control(self, path):
        if path == "/_control/log":
            with LOCK:
                body = json.dumps({"requests": LOG, "peak_in_flight": STATE["peak"]})
            return self.reply(200, body.encode(), [("Content-Type", "application/json")])
        if path == "/_control/reset":
            self.read_body()
            with LOCK:
                PLANS.clear()
                LOG.clear()
                STATE["peak"] = 0
            return self.reply(200)
        if path == "/_control/plan":
            plan = json.loads(self.read_body())
            with LOCK:
                PLANS.setdefault(plan["path"], []).extend(plan["faults"])
            return self.reply(200)
        return self.reply(404)

    # -- files -----------------------------------------------------------
    def file_path(self, path):
        full = os.path.abspath(os.path.join(ROOT, path.lstrip("/")))
        if not full.startswith(ROOT + os.sep) or not os.path.isfile(full):
            return None
        return full

    @staticmethod
    def read_range(full, first, last):
        with open(full, "rb") as f:
            f.seek(first)
            return f.read(last - first + 1)

    def serve(self, method):
        path = self.begin(method)
        if path.startswith("/_control/"):
            self.entry["control"] = True
            return self.control(path)
        with LOCK:
            STATE["in_flight"] += 1
            STATE["peak"] = max(STATE["peak"], STATE["in_flight"])
        try:
            self.serve_file(method, path)
        finally:
            with LOCK:
                STATE["in_flight"] -= 1

    def serve_file(self, method, path):
        for role in ROLES:
            if role(self, method, path):
                return
        if method in ("POST", "PUT"):
            self.entry["body"] = self.read_body().decode("utf-8", "replace")
        fault = take_fault(path, method)
        kind = fault["kind"] if fault else None
        if kind == "respond":
            return self.reply(fault.get("status", 200), fault.get("body", "").encode(),
                              [("Content-Type", "application/json")])
        if kind == "echo":
            request = self.requestline + "\r\n" + str(self.headers) + self.entry.get("body", "")
            request = {**ECHO_FORMS, **CUT_ECHO_FORMS}[fault.get("form", "as_received")](request)
            body = fault.get("body", "{request}").replace("{request}", request)
            self.entry["echoed"] = body
            return self.reply(fault.get("status", 400), body.encode())
        if kind == "sign":
            href = parse_qs(urlsplit(self.path).query).get("href", [""])[0]
            body = json.dumps({"href": href + fault.get("suffix", "?st=2024&sig=TEST")})
            return self.reply(200, body.encode(), [("Content-Type", "application/json")])
        if kind == "delay":
            time.sleep(fault["seconds"])
            kind = None
        if kind == "replace":
            if fault["count"] <= 0:
                os.replace(os.path.join(ROOT, fault["with"]), os.path.join(ROOT, path.lstrip("/")))
            kind = None
        if kind == "close":
            self.close_connection = True
            self.finish_entry(0)
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if kind == "status":
            headers = [("Retry-After", str(fault["retry_after"]))] if "retry_after" in fault else []
            return self.reply(fault["status"], fault.get("body", "").encode(), headers)
        if kind == "redirect":
            return self.reply(fault.get("status", 302), b"", [("Location", fault["location"])])
        if kind == "big_header":
            self.close_connection = True
            try:
                self.send_response(200)
                self.send_header("X-Padding", "a" * fault["size"])
                self.send_header("Content-Length", "0")
                self.end_headers()
            except OSError:
                pass  # the client hung up on the header
            return self.finish_entry(200)
        full = self.file_path(path)
        if full is None:
            return self.reply(404, b"not found")
        stat = os.stat(full)
        size = stat.st_size
        etag = f'"{stat.st_ino:x}-{stat.st_mtime_ns:x}-{size:x}"'
        if kind == "etag":
            etag = fault["value"]
        etag = [("ETag", etag)] if etag else []
        if method == "HEAD":
            if kind == "head_status":
                return self.reply_head(fault["status"], size)
            if kind == "head_length":
                self.send_response(200)
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Content-Length", fault["value"])
                self.end_headers()
                self.finish_entry(200)
                return
            if kind == "no_length":
                self.send_response(200)
                self.send_header("Accept-Ranges", "bytes")
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.finish_entry(200)
                return
            return self.reply_head(200, size, etag)
        rng = self.headers.get("Range")
        if kind == "ignore_range" or not rng:
            return self.reply(200, self.read_range(full, 0, size - 1))
        first, last = rng.removeprefix("bytes=").split("-")
        first = int(first)
        last = min(int(last), size - 1)
        if first >= size:
            return self.reply(416, b"", [("Content-Range", f"bytes */{size}")])
        if kind == "short":
            last = first + (last - first + 1) // 2 - 1
        if kind == "shift":
            first, last = first + 1, min(last + 1, size - 1)
        if kind == "endless":
            return self.stream_endless(first)
        body = self.read_range(full, first, last)
        total = "*" if kind == "unknown_size" else size
        headers = [("Content-Range", f"bytes {first}-{last}/{total}"),
                   ("Accept-Ranges", "bytes"), *etag]
        if kind == "truncate":
            self.send_response(206)
            for k, v in headers:
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.finish_entry(206)
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        return self.reply(206, body, headers)

    def reply_head(self, status, length, headers=()):
        self.send_response(status)
        self.send_header("Accept-Ranges", "bytes")
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        self.finish_entry(status)

    def stream_endless(self, first):
        self.send_response(206)
        self.send_header("Content-Range", f"bytes {first}-{first + (1 << 40)}/*")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        chunk = bytes(1 << 16)
        deadline = time.time() + 30
        try:
            while time.time() < deadline:
                self.wfile.write(chunk)
        except OSError:
            pass
        self.finish_entry(206)

    def do_HEAD(self):
        self.serve("HEAD")

    def do_GET(self):
        self.serve("GET")

    def do_POST(self):
        self.serve("POST")

    def do_PUT(self):
        self.serve("PUT")

    def do_CONNECT(self):
        self.begin("CONNECT")
        self.entry["path"] = self.path
        self.close_connection = True
        self.reply(403, b"proxy refuses")


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128
    allow_reuse_address = True


def exit_with_parent():
    """The parent holds our stdin open; when it goes (even by a crash), so do we."""
    sys.stdin.read()
    os._exit(0)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=exit_with_parent, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
