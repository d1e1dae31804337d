#!/usr/bin/env python3
"""A fake of the platform's HTTPS API for tests, scripted per path.

Replies come from a script: a JSON object {"routes": {PATH: REPLY or [REPLY, ...]}}.
A list is served in order, its last reply repeating. A REPLY is an object:
  "status"        HTTP status (200)
  "json"          a value sent as the JSON body, or
  "body"          the body as text (default empty)
  "headers"       extra reply headers {name: value}
  "delay_head"    seconds to wait before the status line
  "stall_after"   bytes of the body sent before a stall of "stall" seconds
  "stall"         seconds of that stall (default 30)
  "length"        the Content-Length to announce (default: the body's length)
  "pad"           bytes of spaces sent after the body, streamed, never held whole
Paths not in the script are served from --static DIR when given, else 404.

Control, on the same server:
  POST /__control/script    replaces the script (the request body), keeps the log
  POST /__control/reset     clears the recorded requests
  GET  /__control/requests  the recorded requests: [{method, path, headers: [[k, v]...], body}]
                            (body as text; body_b64 as base64)
  GET  /__control/stats     {"max_in_flight": N, "in_flight": N, "count": N}

The chosen port is printed on standard output as "port N" and written to
--ready-file when given, once the server accepts connections.
"""
import argparse
import base64
import json
import mimetypes
import os
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONTROL = "/__control"


class State:
    def __init__(self, script):
        self.lock = threading.Lock()
        self.script = script
        self.served = {}
        self.requests = []
        self.in_flight = 0
        self.max_in_flight = 0

    def set_script(self, script):
        with self.lock:
            self.script = script
            self.served = {}

    def next_reply(self, path):
        with self.lock:
            routes = self.script.get("routes", {})
            reply = routes.get(path)
            if reply is None:
                return None
            if isinstance(reply, list):
                if not reply:
                    return None
                i = self.served.get(path, 0)
                self.served[path] = i + 1
                return reply[min(i, len(reply) - 1)]
            return reply


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakePlatform/1"
    # Head and body go out in separate writes; without this, Nagle's
    # algorithm and the client's delayed ACK add 40 ms to every reply.
    disable_nagle_algorithm = True

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("fake_platform: " + (fmt % args) + "\n")

    def _read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _send(self, status, body, content_type="application/json", extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def _control(self, path, body):
        state = self.server.state
        if path == CONTROL + "/script" and self.command == "POST":
            state.set_script(json.loads(body or b"{}"))
            return self._send(200, b"{}")
        if path == CONTROL + "/reset" and self.command == "POST":
            with state.lock:
                state.requests = []
                state.max_in_flight = state.in_flight
            return self._send(200, b"{}")
        if path == CONTROL + "/requests":
            with state.lock:
                data = json.dumps(state.requests).encode()
            return self._send(200, data)
        if path == CONTROL + "/stats":
            with state.lock:
                data = json.dumps({"max_in_flight": state.max_in_flight, "in_flight": state.in_flight,
                                   "count": len(state.requests)}).encode()
            return self._send(200, data)
        return self._send(404, b"{}")

    def _static(self, path):
        root = self.server.static_dir
        if not root:
            return False
        rel = path.split("?", 1)[0].split("#", 1)[0].lstrip("/")
        full = os.path.realpath(os.path.join(root, rel))
        if os.path.isdir(full):
            full = os.path.join(full, "index.html")
        if not (full == root or full.startswith(root + os.sep)) or not os.path.isfile(full):
            return False
        with open(full, "rb") as f:
            data = f.read()
        ctype = mimetypes.guess_type(full)[0] or "application/octet-stream"
        self._send(200, data, ctype)
        return True

    def _handle(self):
        body = self._read_body()
        path_only = self.path.split("?", 1)[0]
        if path_only.startswith(CONTROL + "/"):
            return self._control(path_only, body)
        state = self.server.state
        with state.lock:
            state.requests.append({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body": body.decode("utf-8", "replace"),
                "body_b64": base64.b64encode(body).decode(),
            })
            state.in_flight += 1
            state.max_in_flight = max(state.max_in_flight, state.in_flight)
        try:
            reply = state.next_reply(path_only) or state.next_reply(self.path)
            if reply is None:
                if self.command in ("GET", "HEAD") and self._static(self.path):
                    return
                return self._send(404, b'{"error":"not found"}')
            if reply.get("delay_head"):
                time.sleep(float(reply["delay_head"]))
            if "json" in reply:
                data = json.dumps(reply["json"]).encode()
            else:
                data = str(reply.get("body", "")).encode()
            self.send_response(int(reply.get("status", 200)))
            self.send_header("Content-Type", reply.get("content_type", "application/json"))
            pad = int(reply.get("pad", 0))
            self.send_header("Content-Length", str(reply.get("length", len(data) + pad)))
            for k, v in reply.get("headers", {}).items():
                self.send_header(k, v)
            self.end_headers()
            stall_after = reply.get("stall_after")
            if stall_after is not None:
                self.wfile.write(data[:int(stall_after)])
                self.wfile.flush()
                time.sleep(float(reply.get("stall", 30)))
                self.wfile.write(data[int(stall_after):])
            else:
                self.wfile.write(data)
            chunk = b" " * 65536
            while pad > 0:
                self.wfile.write(chunk[:pad])
                pad -= min(pad, len(chunk))
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            self.close_connection = True
        finally:
            with state.lock:
                state.in_flight -= 1

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = _handle


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def die_with_parent():
    """A test that is killed must not leave its server behind (Linux only)."""
    try:
        import ctypes
        import signal
        libc = ctypes.CDLL(None, use_errno=True)
        PR_SET_PDEATHSIG = 1
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except Exception:
        pass


def main():
    die_with_parent()
    ap = argparse.ArgumentParser(description="fake platform HTTPS server for tests")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--script", help="JSON script file")
    ap.add_argument("--static", help="directory served for unscripted GET paths")
    ap.add_argument("--ready-file", help="file that receives the chosen port once listening")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()

    script = {}
    if args.script:
        with open(args.script) as f:
            script = json.load(f)
    try:
        server = Server((args.host, args.port), Handler)
    except OSError as e:
        sys.stderr.write("fake_platform: cannot listen on %s:%d: %s\n" % (args.host, args.port, e))
        sys.exit(3)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    server.state = State(script)
    server.static_dir = os.path.realpath(args.static) if args.static else None
    server.verbose = args.verbose
    port = server.server_address[1]
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w") as f:
            f.write("%d\n" % port)
        os.replace(tmp, args.ready_file)
    print("port %d" % port, flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
