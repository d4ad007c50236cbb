#!/usr/bin/env python3
"""HTTP(S) peers of the controller's web transfers, on 127.0.0.1.

  web_peer.py mac <log> <user> <password> <reply> <tls dir>
      HTTPS (certificates made in <tls dir> with openssl: ca.pem signs server.pem; other-ca.pem
      signs nothing here). POST /v1/macaddress checks Basic credentials and answers <reply>.
  web_peer.py files <log>
      Plain HTTP. PUT stores the body and its headers; GET /length/<n> sends n bytes with a
      Content-Length, GET /chunked/<n> n bytes without one, any other GET 404.

Each request is appended to <log> as one JSON line. The first output line is the port.
"""
import base64
import json
import os
import ssl
import subprocess
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODE, LOG = sys.argv[1], sys.argv[2]


def record(entry):
    with open(LOG, "a") as log:
        log.write(json.dumps(entry) + "\n")


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)
    os.makedirs(folder, exist_ok=True)
    for ca in ("ca", "other-ca"):
        run("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", f"{folder}/{ca}.key", "-out", f"{folder}/{ca}.pem", "-days", "2", "-subj", f"/CN=test {ca}")
    run("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
        "-keyout", f"{folder}/server.key", "-out", f"{folder}/server.csr", "-subj", "/CN=127.0.0.1")
    with open(f"{folder}/server.ext", "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\n")
    run("x509", "-req", "-in", f"{folder}/server.csr", "-CA", f"{folder}/ca.pem", "-CAkey", f"{folder}/ca.key",
        "-CAcreateserial", "-out", f"{folder}/server.pem", "-days", "2", "-extfile", f"{folder}/server.ext")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def body(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        return self.rfile.read(length) if length else b""

    def reply(self, status, data=b"", length=True):
        self.send_response(status)
        if length:
            self.send_header("Content-Length", str(len(data)))
        else:
            self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if length:
            self.wfile.write(data)
        else:
            for i in range(0, len(data), 1000):
                piece = data[i:i + 1000]
                self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
            self.wfile.write(b"0\r\n\r\n")

    def do_POST(self):
        data = self.body()
        expected = "Basic " + base64.b64encode(f"{sys.argv[3]}:{sys.argv[4]}".encode()).decode()
        auth_ok = self.headers.get("Authorization") == expected
        record({"method": "POST", "path": self.path, "body": data.decode(), "auth_ok": auth_ok,
                "content_type": self.headers.get("Content-Type"), "agent": self.headers.get("User-Agent")})
        if not auth_ok:
            self.reply(401)
        elif self.path != "/v1/macaddress":
            self.reply(404)
        else:
            self.reply(200, sys.argv[5].encode())

    def do_PUT(self):
        data = self.body()
        with open(LOG + ".body", "wb") as out:
            out.write(data)
        record({"method": "PUT", "path": self.path, "length": len(data),
                "content_type": self.headers.get("Content-Type")})
        if self.path.startswith("/slow/"):
            # A slow link: the upload takes longer than any fixed limit on the whole transfer.
            time.sleep(float(self.path.split("/")[2]))
        self.reply(200)

    def do_GET(self):
        record({"method": "GET", "path": self.path})
        parts = self.path.strip("/").split("/")
        if len(parts) == 2 and parts[0] in ("length", "chunked"):
            data = bytes(i % 251 for i in range(int(parts[1])))
            self.reply(200, data, length=parts[0] == "length")
        else:
            self.reply(404, b"not here")

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if MODE == "mac":
    folder = sys.argv[6]
    make_certificates(folder)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(f"{folder}/server.pem", f"{folder}/server.key")
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
