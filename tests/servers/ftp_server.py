#!/usr/bin/python3
"""A real FTP server (pyftpdlib) on 127.0.0.1 for the tests and benchmarks.

It binds a free port, writes the port number to --port-file once it listens,
and serves one user whose home is --root. Fault switches let tests provoke
what a real server does: refuse to create folders, drop the connection in the
middle of an upload, close idle sessions.
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--user", default="backup")
    ap.add_argument("--password", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--idle-timeout", type=int, default=300)
    ap.add_argument("--deny-mkd", action="store_true")
    ap.add_argument("--drop-after-bytes", type=int, default=0,
                    help="close data and control connection after this many uploaded bytes")
    ap.add_argument("--log", default="")
    args = ap.parse_args()

    if args.log:
        logging.basicConfig(filename=args.log, level=logging.INFO)
    else:
        logging.basicConfig(level=logging.WARNING)

    perm = "elradfwMT" if args.deny_mkd else "elradfmwMT"
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm=perm)

    limit = args.drop_after_bytes

    class DroppingDTP(DTPHandler):
        def handle_read(self):
            super().handle_read()
            if self.receive and self.tot_bytes_received >= limit:
                logging.warning("dropping the session after %d bytes", self.tot_bytes_received)
                control = self.cmd_channel
                self.close()
                control.close()

        handle_read_event = handle_read

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.timeout = args.idle_timeout
    Handler.auth_failed_timeout = 0.2
    Handler.banner = "RO-Zoruza test FTP server ready."
    Handler.permit_foreign_addresses = False
    if limit:
        Handler.dtp_handler = DroppingDTP

    server = FTPServer(("127.0.0.1", 0), Handler)
    server.max_cons = 64
    port = server.socket.getsockname()[1]
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(port))
    os.rename(tmp, args.port_file)
    try:
        server.serve_forever(timeout=0.5)
    except KeyboardInterrupt:
        pass
    finally:
        server.close_all()


if __name__ == "__main__":
    sys.exit(main())
