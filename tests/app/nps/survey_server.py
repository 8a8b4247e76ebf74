#!/usr/bin/env python3
"""Answers the survey's GET requests over HTTPS on 127.0.0.1.

Usage: survey_server.py LOG CERT KEY [PORT]
Prints the port it listens on as its first line, then serves until killed.
Each request is appended to LOG as one JSON line: its path and its query
items as parse_qs gives them (blank values kept).
"""
import http.server
import json
import ssl
import sys
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    # The survey's request line is long (a comment of up to 65534 encoded
    # bytes, encoded once more): the standard handler stops at 64 KiB.
    MAX_LINE = 1 << 20

    def handle_one_request(self):
        self.raw_requestline = self.rfile.readline(self.MAX_LINE + 1)
        if not self.raw_requestline or len(self.raw_requestline) > self.MAX_LINE:
            self.close_connection = True
            return
        if not self.parse_request():
            return
        if self.command != "GET":
            self.send_error(501)
            return
        self.do_GET()
        self.wfile.flush()

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        items = urllib.parse.parse_qs(parts.query, keep_blank_values=True)
        keys = [pair.split("=", 1)[0] for pair in parts.query.split("&") if pair]
        with open(self.server.log, "a") as log:
            log.write(json.dumps({"path": parts.path, "items": items, "keys": keys}) + "\n")
        body = b"thank you"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


def main():
    log, cert, key = sys.argv[1:4]
    port = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.log = log
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
