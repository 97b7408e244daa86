"""The command line beside the open desktop program: the program holds
ROZORUZA.FDB for its whole life, so "rozoruza-cli backup" and
"rozoruza-cli status" are handed to it over its single-instance socket —
the run's messages come back as they happen and the command ends with the
run's result — as are the read-only commands (history, config, check), which
print what they print without the program; every other command ends with
exit 3 and a message naming the open program. A second backup during a run is refused, and a
hostile line on the socket gets an error without harming the program."""

import datetime
import glob
import os
import socket
import subprocess
import unittest

import desktop_session as ds
import program as pg

FORWARDED = "(informado pelo programa RO-Zoruza aberto)"
DESKTOP_OPEN = "O programa RO-Zoruza está aberto e usa o banco de configurações"
RUN_ACTIVE = "Já existe um backup em andamento."

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=False)
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


class CliForwardingTest(pg.ProgramTestCase):
    def setUp(self):
        super().setUp()
        office = os.path.join(self.inst.root, "escritorio")
        os.makedirs(os.path.join(office, "Fiscal"))
        with open(os.path.join(office, "Fiscal", "nota.xml"), "w") as f:
            f.write("<nota>123</nota>\n" * 200)
        # A file that goes into the archive in several steps: a run can be held in its middle.
        with open(os.path.join(office, "Fiscal", "grande.bin"), "wb") as f:
            f.write(os.urandom(4 << 20))
        self.backups = os.path.join(self.inst.root, "copias")
        os.makedirs(self.backups)
        self.inst.set_customer(INICIAR="false", LOCAL_BACKUP="true", LOCAL_PASTA=self.backups + "/",
                               LOCAL_APAGAR="false", BACK_ENVIAR="false", EMAIL_ENVIAR="false")
        for line in self.inst.cli("folders", "list").stdout.splitlines():
            codi = line.split(" ", 1)[0]
            if codi.isdigit():
                self.inst.cli("folders", "remove", codi)
        self.inst.cli("folders", "add", os.path.join(office, "Fiscal"))

    def socket_path(self):
        paths = glob.glob(os.path.join(self.inst.env["XDG_RUNTIME_DIR"], "rozoruza", "TfmMainBack-*"))
        paths = [p for p in paths if not p.endswith(".lock")]
        return paths[0] if len(paths) == 1 else None

    def ask(self, data):
        """One request on the program's socket; its whole reply."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.socket_path())
            s.sendall(data)
            reply = b""
            for _ in range(100):
                chunk = s.recv(4096)
                if not chunk:
                    break
                reply += chunk
            return reply

    def start_program(self):
        """Starts the program and waits until its window answers "status" on the socket (asking with the
        command line earlier would race the program for the database). Its runs hold in the middle of the
        large file (a test hook of the engine) while the file self.release does not exist."""
        self.release = os.path.join(self.inst.root, "release-the-run")
        env = dict(self.inst.env, ROZORUZA_TEST_HOLD_RUN_AT="#dados-no-arquivo",
                   ROZORUZA_TEST_HOLD_RUN_RELEASE=self.release)
        proc = self.inst.start(env=env)

        def answers():
            if proc.poll() is not None:
                raise pg.ProgramError("the program ended with %s:\n%s" % (proc.returncode, self.inst.log()))
            if not self.socket_path():
                return False
            try:
                return self.ask(b"status\n").startswith(b"LAST ")
            except OSError:
                return False

        ds.wait_until(answers, 40, interval=0.2, what="the open program answering status")
        return proc

    def status(self):
        done = self.inst.cli("status", timeout=20)
        self.assertIn(FORWARDED, done.stdout)
        return done.stdout

    def test_backup_and_status_are_forwarded_and_other_commands_name_the_open_program(self):
        proc = self.start_program()
        first = self.status()
        self.assertIn("Último backup: Nenhum backup realizado!", first)
        self.assertIn("Backup em andamento: Não", first)

        # A cron-style run: no terminal, the run's messages on standard output, exit 0.
        open(self.release, "w").close()
        started = datetime.datetime.now()
        done = self.inst.cli("backup", check=False, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("Copiado.", done.stdout)
        self.assertGreater(len(done.stdout.splitlines()), 5, done.stdout)
        self.assertEqual(len(glob.glob(os.path.join(self.backups, "bak*.zip"))), 1, os.listdir(self.backups))
        after = self.status()
        self.assertIn(last_backup_line(after), pg.recent_backup_texts(started, datetime.datetime.now()))
        self.assertIn("Erros no último backup: 0", after)

        # Every other command: exit 3 and the open program named.
        for args in (["folders", "list"], ["mail-test"]):
            other = self.inst.cli(*args, check=False)
            self.assertEqual(other.returncode, 3, args)
            self.assertIn(DESKTOP_OPEN, other.stderr, args)

        # A second backup while one is active (held in its archive until then): exit 1 and why.
        os.remove(self.release)
        with open(os.path.join(self.inst.root, "first-run.txt"), "w") as out:
            running = subprocess.Popen([self.inst.path("rozoruza-cli"), "backup"], cwd=self.inst.folder,
                                       env=self.inst.env, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT)
        try:
            ds.wait_until(lambda: "backup parado em" in self.inst.log() or running.poll() is not None, 60,
                          interval=0.1, what="the forwarded run held in its archive")
            self.assertIn("Backup em andamento: Sim", self.status())
            busy = self.inst.cli("backup", check=False, timeout=30)
            self.assertIsNone(running.poll(), "the first run ended before the second request")
            self.assertEqual(busy.returncode, 1, busy.stdout + busy.stderr)
            self.assertIn(RUN_ACTIVE, busy.stderr)
            self.assertEqual(busy.stdout, "")
            open(self.release, "w").close()
            self.assertEqual(running.wait(timeout=120), 0)
        finally:
            if running.poll() is None:
                running.kill()
                running.wait(timeout=10)

        # A hostile line on the socket: an error reply, and the program still answers.
        reply = self.ask(b"\xff\xfe backup\n")
        self.assertTrue(reply.startswith(b"erro "), reply)
        self.status()

        # The read-only commands: answered by the open program (compared below with their output without it).
        answered = {}
        for args in (("history",), ("history", "1"), ("config",), ("check",)):
            answered[args] = self.inst.cli(*args, check=False)
            self.assertNotIn(DESKTOP_OPEN, answered[args].stderr, args)
        self.assertEqual(answered[("history",)].returncode, 0, answered[("history",)].stderr)
        self.assertEqual(sum(1 for line in answered[("history",)].stdout.splitlines()
                             if line.strip()[:1].isdigit()), 2, answered[("history",)].stdout)
        self.assertIn("Resultado: sucesso", answered[("history", "1")].stdout)
        self.assertEqual(pg.end_program(proc), 0, self.inst.log())
        for args, forwarded in answered.items():
            direct = self.inst.cli(*args, check=False)
            self.assertEqual((direct.returncode, direct.stdout, direct.stderr),
                             (forwarded.returncode, forwarded.stdout, forwarded.stderr), args)
        history = self.inst.cli("history").stdout
        self.assertEqual(sum(1 for line in history.splitlines() if line.strip()[:1].isdigit()), 2, history)

    def test_without_the_open_program_status_reads_the_database(self):
        done = self.inst.cli("status")
        self.assertIn("Último backup: Nenhum backup realizado!", done.stdout)
        self.assertIn("Backup em andamento: Não", done.stdout)
        self.assertNotIn(FORWARDED, done.stdout)
        started = datetime.datetime.now()
        self.assertEqual(self.inst.cli("backup", timeout=120).returncode, 0)
        self.assertIn(last_backup_line(self.inst.cli("status").stdout),
                      pg.recent_backup_texts(started, datetime.datetime.now()))


def last_backup_line(status):
    """The date text of the line "Último backup: ..." of rozoruza-cli status."""
    for line in status.splitlines():
        if line.startswith("Último backup: "):
            return line[len("Último backup: "):]
    return "(no line \"Último backup\" in %r)" % status


if __name__ == "__main__":
    unittest.main()
