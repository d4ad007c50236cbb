#!/usr/bin/env python3
"""An object-storage stand-in that checks request signatures (AWS signature version 4).

Recomputes the signature of every request from the secret given on the command line, as the real
service does, and answers 200 (an empty listing, the stored body, or nothing) when it matches and
403 SignatureDoesNotMatch otherwise. Each request is appended as one JSON line to the log file.
Usage: sigv4_stub.py <key id> <secret> <log file>; prints the port it listens on (127.0.0.1).
"""
import hashlib
import hmac
import json
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

KEY_ID, SECRET, LOG = sys.argv[1], sys.argv[2], sys.argv[3]
EMPTY_LISTING = (b'<?xml version="1.0" encoding="UTF-8"?>'
                 b'<ListBucketResult><Name>b</Name><IsTruncated>false</IsTruncated></ListBucketResult>')
stored = {}


def sign(key, text):
    return hmac.new(key, text.encode(), hashlib.sha256).digest()


def check(handler, body):
    auth = handler.headers.get("Authorization", "")
    if not auth.startswith("AWS4-HMAC-SHA256 "):
        return "no signature"
    fields = dict(part.strip().split("=", 1) for part in auth[len("AWS4-HMAC-SHA256 "):].split(","))
    key_id, date, region, service, _ = fields["Credential"].split("/")
    if key_id != KEY_ID:
        return "unknown key id"
    signed = fields["SignedHeaders"].split(";")
    payload = handler.headers.get("x-amz-content-sha256")
    if payload is None or "x-amz-content-sha256" not in signed:
        return "x-amz-content-sha256 missing or unsigned"
    if payload != "UNSIGNED-PAYLOAD" and payload != hashlib.sha256(body).hexdigest():
        return "payload hash wrong"
    if handler.headers.get("x-amz-security-token") is not None and "x-amz-security-token" not in signed:
        return "session token unsigned"
    path, _, query = handler.path.partition("?")
    pairs = sorted(urllib.parse.parse_qsl(query, keep_blank_values=True))
    canonical_query = "&".join(urllib.parse.quote(k, safe="-_.~") + "=" + urllib.parse.quote(v, safe="-_.~")
                               for k, v in pairs)
    canonical_headers = "".join(h + ":" + " ".join(handler.headers.get(h, "").split()) + "\n" for h in signed)
    canonical = "\n".join([handler.command, path, canonical_query, canonical_headers, ";".join(signed), payload])
    amz_date = handler.headers.get("x-amz-date", "")
    to_sign = "\n".join(["AWS4-HMAC-SHA256", amz_date, "/".join([date, region, service, "aws4_request"]),
                         hashlib.sha256(canonical.encode()).hexdigest()])
    key = sign(sign(sign(sign(("AWS4" + SECRET).encode(), date), region), service), "aws4_request")
    if hmac.new(key, to_sign.encode(), hashlib.sha256).hexdigest() != fields["Signature"]:
        return "signature mismatch"
    return None


class Handler(BaseHTTPRequestHandler):
    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length) if length else b""
        fault = check(self, body)
        with open(LOG, "a") as log:
            log.write(json.dumps({"method": self.command, "path": self.path, "fault": fault,
                                  "token": self.headers.get("x-amz-security-token"),
                                  "region": self.headers.get("Authorization", "").split("/")[2:3]}) + "\n")
        if fault:
            reply = ("<Error><Code>SignatureDoesNotMatch</Code><Message>%s</Message></Error>" % fault).encode()
            self.send_response(403)
        elif self.command == "PUT":
            stored[self.path] = body
            reply = b""
            self.send_response(200)
        elif self.command == "GET" and self.path in stored:
            reply = stored[self.path]
            self.send_response(200)
        else:
            reply = EMPTY_LISTING
            self.send_response(200)
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    do_GET = do_PUT = handle_any

    def log_message(self, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
