#!/usr/bin/python3
"""A loopback HTTP server for the release check and the connectivity probe.

Usage: release_server.py ROUTES_JSON
ROUTES_JSON maps a path (without the query) to {"status": int, "body": text, "repeat": n,
"silent": bool}; "repeat" repeats the body n times (a large answer), "silent" never answers.
Prints the port, then serves until killed. Each request line is echoed to stderr.
"""
import http.server
import json
import sys
import threading
import time
import urllib.parse

ROUTES = json.load(open(sys.argv[1]))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        sys.stderr.write("GET %s %s\n" % (self.path, self.headers.get("Content-Type", "")))
        sys.stderr.flush()
        route = ROUTES.get(urllib.parse.urlsplit(self.path).path)
        if route is None:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if route.get("silent"):
            time.sleep(3600)
            return
        delay = route.get("delay", 0)
        if delay:
            time.sleep(delay)
        body = (route.get("body", "") * route.get("repeat", 1)).encode()
        self.send_response(route.get("status", 200))
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print(server.server_address[1], flush=True)
server.serve_forever()
