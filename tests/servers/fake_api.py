#!/usr/bin/python3
"""A small stand-in for the vendor's service API, on 127.0.0.1.

The vendor's service lies outside the product, so the tests use this fake of
ours. It answers GET requests from --dir/routes.json, read again on every
request so a test can change the replies while the server runs:

  {"/v2/ftp/config": {"status": 200, "body": "...", "delay": 0,
                      "auth": "user:password", "drop": false}}

"body_file" may name a file instead of "body". "auth" demands that Basic
authentication; "drop" closes the connection without a reply; "delay"
waits that many seconds before answering. Every request is appended to
--dir/requests.log as one JSON line (path, query, whether the credentials
matched). The port is written to --port-file once the server listens.
"""
import argparse
import base64
import json
import os
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--port-file", required=True)
    args = ap.parse_args()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            parts = urlsplit(self.path)
            try:
                with open(os.path.join(args.dir, "routes.json"), encoding="utf-8") as f:
                    routes = json.load(f)
            except (OSError, ValueError):
                routes = {}
            route = routes.get(parts.path)
            auth_ok = None
            if route and route.get("auth"):
                expected = "Basic " + base64.b64encode(route["auth"].encode()).decode()
                auth_ok = self.headers.get("Authorization", "") == expected
            with open(os.path.join(args.dir, "requests.log"), "a", encoding="utf-8") as f:
                f.write(json.dumps({"path": parts.path, "query": parts.query, "auth_ok": auth_ok,
                                    "user_agent": self.headers.get("User-Agent", "")}) + "\n")
            if route is None:
                return self.reply(404, b"not found")
            if route.get("delay"):
                time.sleep(float(route["delay"]))
            if route.get("drop"):
                self.close_connection = True
                return
            if auth_ok is False:
                return self.reply(401, b"unauthorized", {"WWW-Authenticate": 'Basic realm="api"'})
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
            else:
                body = route.get("body", "").encode("utf-8")
            self.reply(int(route.get("status", 200)), body)

        def reply(self, status, body, headers=None):
            self.send_response(status)
            self.send_header("Content-Type", "application/json; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            for k, v in (headers or {}).items():
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(body)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    try:
        server.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
