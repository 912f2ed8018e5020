#!/usr/bin/python3
"""HTTP server for the exchange tests.

    http_server.py ROOT

Serves the files under ROOT on 127.0.0.1 (a free port, printed as "PORT n"
on standard output) and answers the failure cases under /fail/:
  /fail/404               404 with a body
  /fail/500               500 with a body
  /fail/empty             200 with an empty body
  /fail/short             Content-Length 1000, 500 bytes, then the end
  /fail/nobody            Content-Length 1000, no body at all
  /fail/nolength          3000 bytes without Content-Length
  /fail/redirect?to=URL   302 to URL (the raw query text, may be empty)
  /fail/moved?to=URL      301 to URL
  /fail/other?to=URL      307 to URL
  /fail/loop              302 to itself
  /fail/stall             reads the request and never answers
  /fail/stall-body        Content-Length 1000, 100 bytes, then silence
  /fail/stall-nolength    100 bytes without Content-Length, then silence
  /fail/drip              Content-Length 1000, then 2 bytes a second
The server ends when its standard input closes.
"""
import functools
import os
import sys
import threading
import time
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

STALL_SECONDS = 120


class Handler(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def send_body(self, status, body, length=None, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if length is not None:
            self.send_header("Content-Length", str(length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if not path.startswith("/fail/"):
            return super().do_GET()
        case = path[len("/fail/"):]
        target = unquote(query[len("to="):]) if query.startswith("to=") else ""
        if case == "404":
            self.send_body(404, b"no such file", 12)
        elif case == "500":
            self.send_body(500, b"server error body", 17)
        elif case == "empty":
            self.send_body(200, b"", 0)
        elif case == "short":
            self.send_body(200, b"s" * 500, 1000)
        elif case == "nobody":
            self.send_body(200, b"", 1000)
        elif case == "nolength":
            self.send_body(200, bytes(range(256)) * 11 + b"x" * 184)
        elif case in ("redirect", "moved", "other"):
            status = {"redirect": 302, "moved": 301, "other": 307}[case]
            self.send_body(status, b"", 0, [("Location", target)])
        elif case == "loop":
            self.send_body(302, b"", 0, [("Location", "/fail/loop")])
        elif case == "stall":
            time.sleep(STALL_SECONDS)
        elif case == "stall-body":
            self.send_body(200, b"b" * 100, 1000)
            time.sleep(STALL_SECONDS)
        elif case == "stall-nolength":
            self.send_body(200, b"n" * 100)
            time.sleep(STALL_SECONDS)
        elif case == "drip":
            self.send_body(200, b"", 1000)
            try:
                for _ in range(500):
                    self.wfile.write(b"dd")
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass  # the client gave up
        else:
            self.send_body(404, b"unknown case", 12)


def main():
    root = sys.argv[1]
    server = ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=os.path.realpath(root)))
    server.daemon_threads = True

    def watch_parent():
        sys.stdin.buffer.read()
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
