#!/usr/bin/env python3
"""Serves a folder over HTTPS on 127.0.0.1 for the self-update tests.

Usage: update_server.py FOLDER CERT KEY
Prints the port it listens on as its first line, then serves until killed.
Every request path is appended to FOLDER/requests.log.
"""
import functools
import http.server
import os
import ssl
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        with open(os.path.join(self.server.folder, "requests.log"), "a") as log:
            log.write(self.path + "\n")


def main():
    folder, cert, key = sys.argv[1:4]
    handler = functools.partial(Handler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.folder = folder
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
