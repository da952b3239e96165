#!/usr/bin/env python3
"""A small HTTP(S) server for tests.

Routes come from a JSON file: {"<raw path and query>": {"status": 200,
"body": "...", "body_file": "...", "headers": {...}, "public": false}}.
Misbehaving servers, for time and size limits: "stall": "answer" reads the
request and never answers; "stall": "body" sends the status line and the
headers (Content-Length: "length", when given) and then nothing; "generate":
{"prefix": "...", "fill": "x", "count": N, "suffix": "...", "length": true}
sends prefix, N copies of fill (endlessly when N < 0) and suffix as the body,
announcing its length unless "length" is false; with "every": S, one fill
goes out every S seconds (a slow but live link). An
optional "__auth__" entry ({"authorization": "Basic ...", "status": 401,
"body": ..., "headers": ...}) answers every non-public route whose request
lacks that Authorization header. The route file is read
again when it has changed (it is replaced, or its size or times differ), so a
test may change the answers while the server runs. Every request is appended to the log file as one JSON line (method,
path, headers, connection id, raw request line). Keep-alive is supported (HTTP/1.1).

Usage: https_server.py --routes R --log L --port-file P [--cert C --key K]
                       [--host H] [--port N] [--echo]
  --host, --port  where to listen (default 127.0.0.1, a free port)
  --echo          print one line per request ("GET /path 200") to stdout
"""
import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse

_lock = threading.Lock()
_conn_counter = [0]


class RouteTable:
    """The parsed route file, read again only when the file has changed.

    The loaded file stays open, so no other file can take its inode number
    while it is cached: a file replaced by rename (as the C++ side writes it)
    always shows as changed. An in-place rewrite is seen by its size and times.
    """

    def __init__(self, path):
        self._path = path
        self._lock = threading.Lock()
        self._file = None
        self._key = None
        self._routes = {}

    @staticmethod
    def _key_of(st):
        return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)

    def get(self):
        with self._lock:
            if self._key != self._key_of(os.stat(self._path)):
                f = open(self._path, "rb")
                try:
                    key = self._key_of(os.fstat(f.fileno()))
                    routes = json.loads(f.read().decode("utf-8"))
                except BaseException:
                    f.close()
                    raise
                if self._file is not None:
                    self._file.close()
                self._file, self._key, self._routes = f, key, routes
            return self._routes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--echo", action="store_true")
    args = ap.parse_args()
    route_table = RouteTable(args.routes)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # Headers and body go out in separate writes: without TCP_NODELAY a
        # kept-alive connection waits for the client's delayed ACK each time.
        disable_nagle_algorithm = True

        def setup(self):
            super().setup()
            with _lock:
                _conn_counter[0] += 1
                self.conn_id = _conn_counter[0]

        def log_message(self, *a):
            pass

        def do_GET(self):
            routes = route_table.get()
            entry = {
                "method": "GET",
                "path": self.path,
                "headers": {k.lower(): v for k, v in self.headers.items()},
                "connection": self.conn_id,
                # As received: the handler collapses a leading "//" in path.
                "request_line": self.requestline,
            }
            with _lock:
                with open(args.log, "a", encoding="utf-8") as f:
                    f.write(json.dumps(entry) + "\n")
            route = routes.get(self.path)
            if route is None and "%" in self.path:
                # Like a real service, percent-encoded query values and path
                # segments are read decoded (UTF-8): a route for "?distro=été"
                # answers "?distro=%C3%A9t%C3%A9".
                try:
                    route = routes.get(urllib.parse.unquote(self.path, errors="strict"))
                except UnicodeDecodeError:
                    route = None
            if route is None:
                route = routes.get("*", {"status": 404, "body": '{"error":"not_found","message":"no route"}'})
            # Optional credential check: "__auth__" holds the expected
            # Authorization header and the answer for any other; routes marked
            # "public" are served without it.
            auth = routes.get("__auth__")
            if auth and not route.get("public") and \
                    self.headers.get("Authorization") != auth.get("authorization"):
                route = auth
            status = route.get("status", 200)
            if route.get("stall") == "answer":
                self._stall()
                return
            if route.get("stall") in ("header-line", "headers"):
                self._send_endless_header(status, route["stall"] == "header-line")
                return
            if route.get("stall") == "body":
                self.send_response(status)
                if "length" in route:
                    self.send_header("Content-Length", str(route["length"]))
                self.end_headers()
                self.wfile.flush()
                self._stall()
                return
            if "generate" in route:
                self._send_generated(status, route)
                return
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode("utf-8")
            reason = route.get("reason")
            if reason is not None:
                self.send_response(status, reason)
            else:
                self.send_response(status)
            for k, v in route.get("headers", {}).items():
                self.send_header(k, v)
            if status not in (204, 304):
                self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if status not in (204, 304):
                self.wfile.write(body)
            if args.echo:
                # Path and status only: never the request's headers.
                print(f"GET {self.path} {status}", flush=True)

        def _stall(self):
            # Holds the connection open without a byte until the server stops.
            self.close_connection = True
            while True:
                time.sleep(3600)

        def _send_endless_header(self, status, one_line):
            # The status line, then one header line that never ends, or
            # header lines without end, until the client gives up.
            self.close_connection = True
            try:
                self.wfile.write(b"HTTP/1.1 %d OK\r\n" % status)
                if one_line:
                    self.wfile.write(b"X-Endless: ")
                    while True:
                        self.wfile.write(b"a" * 65536)
                else:
                    n = 0
                    while True:
                        self.wfile.write(b"".join(b"X-Line-%d: a\r\n" % (n + i) for i in range(1000)))
                        n += 1000
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass  # the client gave up, as it should

        def _send_generated(self, status, route):
            g = route["generate"]
            prefix = g.get("prefix", "").encode("utf-8")
            suffix = g.get("suffix", "").encode("utf-8")
            fill = g.get("fill", "x").encode("utf-8")
            count = int(g.get("count", 0))
            self.send_response(status)
            for k, v in route.get("headers", {}).items():
                self.send_header(k, v)
            if count >= 0 and g.get("length", True):
                self.send_header("Content-Length", str(len(prefix) + count * len(fill) + len(suffix)))
            else:
                self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            every = float(g.get("every", 0))
            per_write = 1 if every > 0 else max(1, (1 << 20) // len(fill))
            block = fill * per_write
            try:
                self.wfile.write(prefix)
                left = count
                while count < 0 or left > 0:
                    n = per_write if count < 0 else min(per_write, left)
                    self.wfile.write(block if n == per_write else fill * n)
                    left -= n
                    if every > 0:
                        self.wfile.flush()
                        time.sleep(every)
                self.wfile.write(suffix)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                pass  # the client gave up, as it should

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    try:
        httpd = Server((args.host, args.port), Handler)
    except OSError as e:
        print(f"https_server.py: cannot listen on {args.host}:{args.port}: {e.strerror}", file=sys.stderr)
        return 1
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    port = httpd.server_address[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, args.port_file)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
