#!/usr/bin/python3
"""A real FTP server (pyftpdlib) on 127.0.0.1 for the tests and benchmarks.

It binds a free port, writes the port number to --port-file once it listens,
and serves one user whose home is --root. Fault switches let tests provoke
what a real server does: refuse to create folders, drop the connection in the
middle of an upload, close idle sessions.

With --tls it offers AUTH TLS (explicit FTPS) with a certificate from a
throwaway CA made in --cert-dir (ca.pem is what a client must trust); with
--tls-required it also refuses the login and the transfers of a client that
did not protect the control and the data channel. --events names a file that
gets one JSON line per command received: the command and whether the control
channel and the data channel were protected at that moment; and one line per
file sent, naming it and whether it went out whole or the client stopped it.
"""
import argparse
import json
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer

from throwaway_ca import DEFAULT_NAMES, make_certificates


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
    ap.add_argument("--drop-after-sent-bytes", type=int, default=0,
                    help="close data and control connection after this many downloaded bytes")
    ap.add_argument("--log", default="")
    ap.add_argument("--tls", action="store_true", help="offer AUTH TLS")
    ap.add_argument("--tls-required", action="store_true",
                    help="refuse login and transfers without TLS (implies --tls)")
    ap.add_argument("--cert-dir", default="", help="where the CA and the server certificate are made")
    ap.add_argument("--cert-names", default=DEFAULT_NAMES,
                    help="subject alternative names of the server certificate")
    ap.add_argument("--refuse-prot", action="store_true",
                    help="accept AUTH TLS but refuse to protect the data channel")
    ap.add_argument("--keep-bytes", type=int, default=-1,
                    help="keep only this many bytes of each uploaded file, still reporting success")
    ap.add_argument("--events", default="", help="JSON lines: each command and its protection")
    ap.add_argument("--send-rate", type=int, default=0,
                    help="send files at no more than this many bytes per second (without TLS and drops)")
    args = ap.parse_args()
    tls = args.tls or args.tls_required or args.refuse_prot

    if args.log:
        logging.basicConfig(filename=args.log, level=logging.INFO)
    else:
        logging.basicConfig(level=logging.WARNING)

    perm = "elradfwMT" if args.deny_mkd else "elradfmwMT"
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.root, perm=perm)

    limit = args.drop_after_bytes
    base_handler = TLS_FTPHandler if tls else FTPHandler

    class HandshakingDTP(TLS_DTPHandler):
        # libcurl finishes the TLS handshake of a data connection before it
        # sends STOR, RETR or LIST, while this pyftpdlib reads a data
        # connection only once such a command came and closes it otherwise:
        # the handshake is read at once.
        def readable(self):
            return self._ssl_accepting or super().readable()

    class DroppingDTP(HandshakingDTP if tls else DTPHandler):
        def handle_read(self):
            super().handle_read()
            if self.receive and self.tot_bytes_received >= limit:
                logging.warning("dropping the session after %d bytes", self.tot_bytes_received)
                control = self.cmd_channel
                self.close()
                control.close()

        handle_read_event = handle_read

    sent_limit = args.drop_after_sent_bytes

    class SendDroppingDTP(HandshakingDTP if tls else DTPHandler):
        # A download cut off half-way: the session goes once this many bytes
        # of a file went out (listings are not cut).
        def send(self, data):
            result = super().send(data)
            if (not self.receive and self.file_obj is not None and not self._closed
                    and self.tot_bytes_sent >= sent_limit):
                logging.warning("dropping the session after %d bytes sent", self.tot_bytes_sent)
                self.ioloop.call_later(0, self._drop)
            return result

        def _drop(self):
            control = self.cmd_channel
            self.close()
            if control is not None:
                control.close()

    events = open(args.events, "a", buffering=1) if args.events else None

    class Handler(base_handler):
        def process_command(self, cmd, *a, **kw):
            if events:
                events.write(json.dumps({"command": cmd,
                                         "tls_control": bool(tls and self._ssl_established),
                                         "tls_data": bool(tls and self._prot)}) + "\n")
            super().process_command(cmd, *a, **kw)

        def _sent(self, file, complete):
            if events:
                events.write(json.dumps({"sent": os.path.basename(file), "complete": complete}) + "\n")

        def on_file_sent(self, file):
            self._sent(file, True)

        def on_incomplete_file_sent(self, file):
            self._sent(file, False)

        def on_file_received(self, file):
            if args.keep_bytes >= 0:
                os.truncate(file, min(args.keep_bytes, os.path.getsize(file)))

        if args.refuse_prot:
            def ftp_PROT(self, line):
                if line.upper() == "P":
                    self.respond("534 Protection level P refused by policy.")
                else:
                    super().ftp_PROT(line)

    Handler.authorizer = authorizer
    Handler.timeout = args.idle_timeout
    Handler.auth_failed_timeout = 0.2
    Handler.banner = "RO-Zoruza test FTP server ready."
    Handler.permit_foreign_addresses = False
    if args.send_rate:
        class SlowSendingDTP(ThrottledDTPHandler):
            write_limit = args.send_rate

        Handler.dtp_handler = SlowSendingDTP

    if tls:
        Handler.dtp_handler = HandshakingDTP
    if limit:
        Handler.dtp_handler = DroppingDTP
    if sent_limit:
        Handler.dtp_handler = SendDroppingDTP
        Handler.use_sendfile = False  # sendfile() would bypass send()
    if tls:
        folder = args.cert_dir or os.path.dirname(os.path.abspath(args.port_file))
        make_certificates(folder, args.cert_names)
        Handler.certfile = os.path.join(folder, "server.pem")
        Handler.keyfile = os.path.join(folder, "server.key")
        Handler.tls_control_required = args.tls_required
        Handler.tls_data_required = args.tls_required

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
