#!/usr/bin/python3
"""A real SMTP server (aiosmtpd) on 127.0.0.1 for the tests.

Implicit TLS (SMTPS) with a certificate from a throwaway CA that this script
makes with openssl in --dir (ca.pem is what a client must trust), AUTH LOGIN
or PLAIN with one account, and every accepted message stored in --dir/mail as
NNN.eml (the message as received) plus NNN.env (JSON: sender, recipients,
authentication mechanism). The port is written to --port-file once the
server accepts connections.
"""
import argparse
import json
import os
import signal
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

from throwaway_ca import make_certificates


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Store:
    def __init__(self, folder, refused):
        self.folder = folder
        self.refused = {r.lower() for r in refused}
        self.count = 0
        self.lock = threading.Lock()
        os.makedirs(folder, exist_ok=True)

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if address.lower() in self.refused:
            return "550 5.1.1 Recipient address rejected"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        with self.lock:
            self.count += 1
            base = os.path.join(self.folder, "%03d" % self.count)
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content or envelope.content)
        os.rename(base + ".eml.tmp", base + ".eml")
        info = {"from": envelope.mail_from, "to": envelope.rcpt_tos,
                "mechanism": getattr(session, "auth_mechanism", "")}
        with open(base + ".env.tmp", "w") as f:
            json.dump(info, f)
        os.rename(base + ".env.tmp", base + ".env")
        return "250 Message accepted for delivery"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dir", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--user", default="relatorio@rozoruza.test")
    ap.add_argument("--password", required=True)
    ap.add_argument("--refuse-rcpt", action="append", default=[])
    ap.add_argument("--plain", action="store_true", help="no TLS")
    args = ap.parse_args()

    os.makedirs(args.dir, exist_ok=True)
    context = None
    if not args.plain:
        make_certificates(args.dir)
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(os.path.join(args.dir, "server.pem"), os.path.join(args.dir, "server.key"))

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        if ok:
            session.auth_mechanism = mechanism
        return AuthResult(success=ok, handled=False)

    store = Store(os.path.join(args.dir, "mail"), args.refuse_rcpt)
    # A port found free may be taken by another server before this one binds it: then another port.
    for attempt in range(5):
        controller = Controller(store, hostname="127.0.0.1", port=free_port(), ssl_context=context,
                                authenticator=authenticator, auth_required=True, auth_require_tls=False,
                                server_hostname="localhost")
        try:
            controller.start()
            break
        except OSError:
            if attempt == 4:
                raise
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(controller.port))
    os.rename(tmp, args.port_file)

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *a: done.set())
    signal.signal(signal.SIGINT, lambda *a: done.set())
    while not done.wait(0.5):
        pass
    controller.stop()


if __name__ == "__main__":
    sys.exit(main())
