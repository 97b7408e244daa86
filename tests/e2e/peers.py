"""Real peers of a backup run on 127.0.0.1, for the end-to-end tests: the FTP
server (tests/servers/ftp_server.py, pyftpdlib), the fake of the vendor's
service API that hands out the FTP settings (tests/servers/fake_api.py) and a
private Firebird server (tests/servers/firebird-server.sh) with databases on
it. Each is started and stopped by PID, every wait bounded; the program
folder's rozoruza.conf is pointed at them as an administrator would.
"""

import json
import os
import secrets
import shutil
import socket
import subprocess
import tempfile

import desktop_session as ds
import program as pg

SERVERS = os.path.join(pg.SOURCE_DIR, "tests", "servers")
PYTHON = "/usr/bin/python3"  # Debian's, with pyftpdlib


class PeerError(AssertionError):
    pass


def free_port():
    """A port on 127.0.0.1 where nothing listens (bound and released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class _ScriptPeer:
    """One script of tests/servers/ that writes its port to --port-file once it listens."""

    def __init__(self, prefix):
        self.folder = tempfile.mkdtemp(prefix=prefix)
        self.proc = None
        self.port = None

    def _start(self, script, args, timeout=30.0):
        port_file = os.path.join(self.folder, "port")
        with open(os.path.join(self.folder, "server.log"), "wb") as log:
            self.proc = subprocess.Popen([PYTHON, os.path.join(SERVERS, script), *args, "--port-file", port_file],
                                         stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                         **ds.child_options())

        def listening():
            if self.proc.poll() is not None:
                raise PeerError("%s ended with %s:\n%s" % (script, self.proc.returncode, self.log()))
            try:
                with open(port_file) as f:
                    text = f.read().strip()
            except OSError:
                return None
            return int(text) if text.isdigit() and accepts(int(text)) else None

        self.port = ds.wait_until(listening, timeout, interval=0.05, what="%s to listen" % script)
        return self

    def log(self):
        try:
            with open(os.path.join(self.folder, "server.log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def stop(self):
        ds.stop_process(self.proc, grace=3.0)
        self.proc = None
        shutil.rmtree(self.folder, ignore_errors=True)


class FtpServer(_ScriptPeer):
    """The FTP server: one user whose home is root."""

    user = "backup"

    def __init__(self):
        super().__init__("rz-e2e-ftp-")
        self.password = "Ftp-" + secrets.token_hex(6)
        self.root = os.path.join(self.folder, "root")
        os.makedirs(self.root)

    def start(self, *options):
        """options: more switches of ftp_server.py (e.g. "--send-rate", "8000000")."""
        return self._start("ftp_server.py", ["--root", self.root, "--user", self.user, "--password", self.password,
                                             *options])

    def files(self, pattern_start="", pattern_end=""):
        """Paths (relative to root) of the files received whose names start and end as given."""
        found = []
        for folder, _, names in os.walk(self.root):
            for name in names:
                if name.startswith(pattern_start) and name.endswith(pattern_end):
                    found.append(os.path.relpath(os.path.join(folder, name), self.root))
        return sorted(found)


class ServiceApi(_ScriptPeer):
    """The fake of the vendor's service API; routes are read again at every request."""

    def __init__(self):
        super().__init__("rz-e2e-api-")
        self.routes = {}

    def start(self):
        self._write()
        return self._start("fake_api.py", ["--dir", self.folder])

    def set_route(self, path, body, status=200):
        self.routes[path] = {"status": status, "body": body}
        self._write()

    def requests(self):
        try:
            with open(os.path.join(self.folder, "requests.log"), encoding="utf-8") as f:
                return [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []

    def _write(self):
        tmp = os.path.join(self.folder, "routes.json.tmp")
        with open(tmp, "w", encoding="utf-8") as f:
            json.dump(self.routes, f)
        os.replace(tmp, os.path.join(self.folder, "routes.json"))


class FirebirdServer:
    """A private Firebird 3 server on a loopback port (SYSDBA with a password of its own)."""

    def __init__(self):
        self.base = tempfile.mkdtemp(prefix="rz-e2e-fb-")
        self.port = free_port()
        self.password = "Fb-" + secrets.token_hex(6)
        self.pid = None

    def start(self):
        # A port found free may be taken by another server before this one binds it (exit code 3): then
        # another port.
        for _ in range(5):
            done = subprocess.run(["bash", os.path.join(SERVERS, "firebird-server.sh"), "start", self.base,
                                   str(self.port), self.password], capture_output=True, text=True, timeout=60)
            if done.returncode != 3:
                break
            self.port = free_port()
        if done.returncode != 0 or not done.stdout.strip().isdigit():
            raise PeerError("the Firebird server did not start:\n%s%s" % (done.stdout, done.stderr))
        self.pid = int(done.stdout.strip())
        return self

    def stop(self):
        if self.pid:
            subprocess.run(["bash", os.path.join(SERVERS, "firebird-server.sh"), "stop", str(self.pid)],
                           capture_output=True, timeout=30)
            self.pid = None
        shutil.rmtree(self.base, ignore_errors=True)

    def connection(self, path):
        return "localhost/%d:%s" % (self.port, path)

    def create_database(self, name, rows=50):
        """A database file in the server's folder with a table of a few rows; its path."""
        path = os.path.join(self.base, name)
        values = "".join("INSERT INTO CLIENTES VALUES (%d, 'Cliente %d');\n" % (i, i) for i in range(1, rows + 1))
        # The password goes through the script on standard input, not on a command line.
        sql = ("CREATE DATABASE '%s' USER 'SYSDBA' PASSWORD '%s' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;\n"
               "CREATE TABLE CLIENTES (ID INTEGER, NOME VARCHAR(60));\n%sCOMMIT;\n" %
               (self.connection(path), self.password, values))
        done = subprocess.run(["isql-fb", "-q"], input=sql, capture_output=True, text=True, timeout=60)
        if done.returncode != 0 or not os.path.exists(path):
            raise PeerError("isql-fb could not create %s:\n%s%s" % (path, done.stdout, done.stderr))
        return path


# ---- the program folder's implementation settings ------------------------------


def set_program_settings(inst, **values):
    """Rewrites keys of [settings] in the installation's rozoruza.conf (kept 0600), as an administrator
    edits it; keys not present are appended."""
    path = inst.path("rozoruza.conf")
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    left = dict(values)
    for i, line in enumerate(lines):
        key = line.split("=", 1)[0].strip()
        if "=" in line and not line.lstrip().startswith(";") and key in left:
            lines[i] = "%s=%s" % (key, left.pop(key))
    lines += ["%s=%s" % item for item in left.items()]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    os.chmod(path, 0o600)


def program_setting(inst, key):
    with open(inst.path("rozoruza.conf"), encoding="utf-8") as f:
        for line in f:
            name, sep, value = line.partition("=")
            if sep and name.strip() == key:
                return value.strip()
    raise PeerError("rozoruza.conf has no %s" % key)


def protect_digits(text, key):
    """A password in the digits form the service API sends it in (the program's codec with its key)."""
    data = text.encode("cp1252")
    k = key.encode("cp1252")
    n = len(data)
    out = []
    for i, b in enumerate(data):
        v = (b + k[i % len(k)] + n) & 0xFF
        out.append(chr(v - 120) if 185 <= v <= 210 or 217 <= v <= 242 else "%03d" % v)
    return "".join(out)


def ftp_settings_reply(inst, ftp, backup="/backups"):
    """The service's FTP settings reply naming the FTP server."""
    return json.dumps({"host": "127.0.0.1", "user": ftp.user,
                       "pass": protect_digits(ftp.password, program_setting(inst, "BuiltInKey")),
                       "port": ftp.port, "passive": True, "backup": backup, "update": "/updates"})


def point_at_peers(inst, api, firebird=None):
    """The installation talks to the fake service API and dumps with the test server's password."""
    settings = dict(ApiHost="127.0.0.1", ApiPort=api.port, ListingPort=api.port, ConnectTimeout=10,
                    StallTimeout=10)
    if firebird is not None:
        settings["FirebirdPassword"] = firebird.password
    set_program_settings(inst, **settings)


def set_cloud_password(inst, password):
    """The cloud account's password, typed on standard input as the command line asks for it."""
    done = subprocess.run([inst.path("rozoruza-cli"), "config", "password", "cloud"], cwd=inst.folder,
                          env=inst.env, input=password + "\n", capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise PeerError("rozoruza-cli config password cloud ended with %d:\n%s%s" % (
            done.returncode, done.stdout, done.stderr))


def history_codes(inst):
    """The CODI of every history record, through the command line (the program must not be running)."""
    out = inst.cli("history").stdout
    return [line.split()[0] for line in out.splitlines() if line.strip()[:1].isdigit()]

