#!/usr/bin/env python3
"""A stand-in Sentry server for tests: just enough of the API that
`sentry-cli debug-files upload` (2.31) uses.

  GET  /api/0/organizations/<org>/chunk-upload/          upload options
  POST /api/0/organizations/<org>/chunk-upload/          chunks (multipart, gzip)
  POST /api/0/projects/<org>/<project>/files/difs/assemble/
                                                          assemble files from chunks

Requests need "Authorization: Bearer <token>" with the token given by
--token; any other answers 401. Chunks are checked against their SHA-1 names
and assembled files against their SHA-1 checksums; every assembled file is
written to --store as <checksum>. Every request is appended to --log as one
JSON line (method, path, authorization accepted or not, and for assemble
requests the parsed body). Plain HTTP, or HTTPS with --cert/--key.

Usage: sentry_server.py --token T --store DIR --log L --port-file P [--cert C --key K]
"""
import argparse
import gzip
import hashlib
import http.server
import email.parser
import email.policy
import json
import os
import re
import socketserver
import ssl
import sys
import threading

CHUNK_SIZE = 8 * 1024 * 1024


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--token", required=True)
    ap.add_argument("--store", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()

    lock = threading.Lock()
    chunks = {}  # sha1 -> bytes

    def log(entry):
        with lock:
            with open(args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry) + "\n")

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def base_url(self):
            scheme = "https" if args.cert else "http"
            return "%s://%s" % (scheme, self.headers.get("Host"))

        def reply(self, status, value):
            body = json.dumps(value).encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def read_body(self):
            n = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(n) if n else b""
            if self.headers.get("Content-Encoding") == "gzip":
                body = gzip.decompress(body)
            return body

        def authorized(self):
            return self.headers.get("Authorization") == "Bearer " + args.token

        def handle_request(self):
            body = self.read_body()
            entry = {"method": self.command, "path": self.path, "authorized": self.authorized()}
            try:
                status, value = self.route(body, entry)
            except Exception as e:  # a broken request is the client's fault
                status, value = 400, {"detail": "bad request: %s" % e}
            entry["status"] = status
            log(entry)
            self.reply(status, value)

        def route(self, body, entry):
            if not entry["authorized"]:
                return 401, {"detail": "Invalid token"}
            m = re.fullmatch(r"/api/0/organizations/([^/]+)/chunk-upload/", self.path)
            if m and self.command == "GET":
                return 200, {
                    "url": self.base_url() + self.path,
                    "chunkSize": CHUNK_SIZE,
                    "chunksPerRequest": 64,
                    "maxFileSize": 2 * 1024 * 1024 * 1024,
                    "maxRequestSize": 32 * 1024 * 1024,
                    "concurrency": 1,
                    "hashAlgorithm": "sha1",
                    "compression": ["gzip"],
                    "accept": ["debug_files"],
                }
            if m and self.command == "POST":
                received = []
                for name, data in self.multipart_files(body):
                    if name != hashlib.sha1(data).hexdigest():
                        return 400, {"detail": "chunk checksum mismatch"}
                    with lock:
                        chunks[name] = data
                    received.append(name)
                entry["chunks"] = received
                return 200, {}
            m = re.fullmatch(r"/api/0/projects/([^/]+)/([^/]+)/files/difs/assemble/", self.path)
            if m and self.command == "POST":
                request = json.loads(body)
                entry["assemble"] = request
                return 200, {c: self.assemble(c, f) for c, f in request.items()}
            return 404, {"detail": "The requested resource does not exist"}

        def multipart_files(self, body):
            head = b"Content-Type: " + self.headers.get("Content-Type", "").encode() + b"\r\n\r\n"
            message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
            for part in message.iter_parts():
                field = part.get_param("name", header="content-disposition")
                data = part.get_payload(decode=True)
                if field == "file_gzip":
                    data = gzip.decompress(data)
                yield part.get_filename(), data

        def assemble(self, checksum, request):
            with lock:
                missing = [c for c in request.get("chunks", []) if c not in chunks]
                if missing:
                    return {"state": "not_found", "missingChunks": missing}
                data = b"".join(chunks[c] for c in request["chunks"])
            if hashlib.sha1(data).hexdigest() != checksum:
                return {"state": "error", "missingChunks": [], "detail": "checksum mismatch"}
            with open(os.path.join(args.store, checksum), "wb") as f:
                f.write(data)
            return {"state": "ok", "missingChunks": []}

        do_GET = handle_request
        do_POST = handle_request

    class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
        daemon_threads = True
        allow_reuse_address = True

    httpd = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(httpd.server_address[1]))
    os.rename(tmp, args.port_file)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
