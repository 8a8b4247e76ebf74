#!/usr/bin/env python3
"""An HTTP proxy on 127.0.0.1 that asks every request for credentials and
accepts none, for the self-update tests.

Usage: refusing_proxy.py LOG
Prints its port as its first line. Each request's Proxy-Authorization header
(or "-" when there is none) is appended to LOG.
"""
import socketserver
import sys


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        while True:
            line = self.rfile.readline()
            if not line:
                return
            authorization = "-"
            while True:
                header = self.rfile.readline()
                if not header or header in (b"\r\n", b"\n"):
                    break
                name, _, value = header.decode("latin-1").partition(":")
                if name.strip().lower() == "proxy-authorization":
                    authorization = value.strip()
            with open(self.server.log, "a") as log:
                log.write(authorization + "\n")
            self.wfile.write(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                             b"Proxy-Authenticate: Basic realm=\"updates\"\r\n"
                             b"Content-Length: 0\r\n\r\n")
            self.wfile.flush()


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.log = sys.argv[1]
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
