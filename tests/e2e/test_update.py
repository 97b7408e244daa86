"""The program updates itself as a user meets it: a newer version published in
the update folder of the real FTP server (whose settings the fake service API
hands out), the check started with the "Procurar atualização" button of the
"Atualizações" page, the program ending itself for the update script, which
replaces the listed files in the program folder and starts the program again;
the restarted program then reports the new version. And a control file that
names a file outside the program folder is refused without touching anything.

The tests run as root here, and root always gets the vendor's installer: the
program is started in a user namespace of its own (program.Installation.start
with unprivileged=True), where it is no administrator but still owns its
folder, like a user who installed the program in their home. The restarted
program is not a child of the tests: it is found by its executable in
/proc and ended by its PID, and every process working in the test's folder is
ended when a test fails."""

import datetime
import hashlib
import os
import re
import signal
import stat
import subprocess
import unittest

import desktop_session as ds
import peers
import program as pg

UPDATES_PAGE = "Atualizações"
CHECK_BUTTON = "Procurar atualização"
NEW_VERSION = "9.9.0.0"
RELEASE_DATE = "15/12/2026"
CONTROL_FILE = "Rozoruza.ini"
TEMPLATE = "ROZoruzaEmail.html"
# Downloads at this rate take the program's executable a few seconds: time for the test to read the memo
# before the program ends itself for the update script.
SEND_RATE = 8 * 1000 * 1000
MEMO_LINE = re.compile(r"^\d\d/\d\d/\d{4} \d\d:\d\d:\d\d (.*)$")

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=True, unprivileged=True, peers={
    "ftp": lambda: peers.FtpServer().start("--send-rate", str(SEND_RATE)),
    "api": lambda: peers.ServiceApi().start(),
})
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


class UpdateWindow:
    """The main window of one program process (started by the test or by the update script)."""

    def __init__(self, proc):
        self.proc = proc
        self.ui = pg.Accessible(desktop.session, proc.pid)
        try:
            self.window = pg.wait_main_window(desktop.session, proc, timeout=30)
        except pg.ProgramError as e:
            labels = [n.name for n in self.ui.find_all("label")]
            raise pg.ProgramError("%s; the labels shown: %r" % (e, labels))

    def _one(self, role, name, timeout=15.0):
        return self.ui.wait_for(role, name=name, timeout=timeout, proc=self.proc)

    def show_updates_page(self):
        item = self._one("list item", UPDATES_PAGE)
        self.ui.click_at(item)
        ds.wait_until(lambda: item.getState().contains(self.ui.atspi.STATE_SELECTED), 10,
                      what="the page %r selected" % UPDATES_PAGE)

    def press_check(self):
        self.ui.click(self._one("push button", CHECK_BUTTON))

    def memo_lines(self):
        """The texts of the memo's lines without their date-time prefix; a line without it fails the test."""
        memo = self._one("text", UPDATES_PAGE)
        lines = []
        for line in pg.text_of(memo).splitlines():
            if not line.strip():
                continue
            match = MEMO_LINE.match(line)
            if not match:
                raise AssertionError("a memo line without its date-time prefix: %r" % line)
            lines.append(match.group(1))
        return lines

    def wait_memo(self, text, timeout=60.0):
        """Waits until a memo line equals text; all the lines seen."""
        seen = []

        def shown():
            seen[:] = self.memo_lines()
            return text in seen

        try:
            ds.wait_until(shown, timeout, interval=0.1, what="the memo line %r" % text)
        except ds.SessionError as e:
            raise AssertionError("%s; the memo: %r" % (e, seen))
        return seen

    def has_label(self, name):
        return bool(self.ui.find_all("label", name=name))


class UpdateTestCase(pg.ProgramTestCase):
    def setUp(self):
        super().setUp()
        # Runs before the folder goes: whatever still works in it (a restarted program, the script).
        self.addCleanup(self.end_strays)
        peers.point_at_peers(self.inst, desktop.api)
        desktop.api.set_route("/v2/ftp/config", peers.ftp_settings_reply(self.inst, desktop.ftp))
        self.inst.set_customer(INICIAR="false")
        # The automatic check (every two hours) stays out of the way: one was just made.
        now = datetime.datetime.now().strftime("%d/%m/%Y %H:%M:%S")
        self.inst.set_ini("Config", LastUpdate=now)
        self.published = os.path.join(desktop.ftp.root, "update", "ROZoruza")
        os.makedirs(self.published, exist_ok=True)
        for name in os.listdir(self.published):
            os.remove(os.path.join(self.published, name))

    def end_strays(self):
        for pid in pg.processes_below(self.inst.folder):
            pg.ProcessById(pid).kill()

    def publish(self, files, extra_keys=None):
        """The control file of the update folder (Windows-1252, the two sections in the case the vendor writes
        them) naming files, plus extra keys in the files' section."""
        keys = {"files": str(len(files))}
        keys.update({"file%d" % n: name for n, name in enumerate(files, start=1)})
        keys.update(extra_keys or {})
        text = "[Update]\r\nVersão=%s\r\nData=%s\r\n\r\n[update]\r\n" % (NEW_VERSION, RELEASE_DATE)
        text += "".join("%s=%s\r\n" % item for item in keys.items())
        with open(os.path.join(self.published, CONTROL_FILE), "wb") as f:
            f.write(text.encode("cp1252"))

    def start(self):
        proc = self.inst.start(unprivileged=True)
        return UpdateWindow(proc)


class FilesUpdateTest(UpdateTestCase):
    def test_the_program_replaces_its_files_restarts_and_shows_the_new_version(self):
        exe = self.inst.exe
        new_exe = pg.patch_version(exe, os.path.join(self.published, "rozoruza"), NEW_VERSION)
        new_template = file_bytes(self.inst.path(TEMPLATE)) + b"<!-- modelo da versao 9.9.0.0 -->\r\n"
        with open(os.path.join(self.published, TEMPLATE), "wb") as f:
            f.write(new_template)
        self.publish(["rozoruza", TEMPLATE],
                     {"sha2561": hashlib.sha256(file_bytes(new_exe)).hexdigest()})
        self.assertEqual(pg.stamped_version(exe), "2.1.5.120")
        self.assertEqual(pg.stamped_version(new_exe), NEW_VERSION)

        old = self.start()
        old.show_updates_page()
        old.press_check()
        # The program ends itself once the files are downloaded: the lines are read while it downloads.
        seen = set()

        def downloading():
            if old.proc.poll() is not None:
                return True
            try:
                seen.update(old.memo_lines())
            except (pg.ProgramError, ds.SessionError):
                return old.proc.poll() is not None
            return "Fazendo download dos arquivos do sistema..." in seen

        try:
            ds.wait_until(downloading, 60, interval=0.05, what="the download of the new version")
        except ds.SessionError as e:
            raise AssertionError("%s; the memo: %r" % (e, sorted(seen)))
        self.assertIn("Verificando se há atualizações do sistema...", seen)
        self.assertIn("Versão %s do dia %s" % (NEW_VERSION, RELEASE_DATE), seen)
        self.assertIn("Nova versão disponível: " + NEW_VERSION, seen)
        self.assertIn("Fazendo download dos arquivos do sistema...", seen)

        self.assertEqual(pg.wait_exit(old.proc, 60), 0, "the program did not end in order for the update:\n" +
                         self.inst.log())
        pids = ds.wait_until(lambda: [p for p in pg.processes_running(exe) if p != old.proc.pid], 60,
                             interval=0.1, what="the program started again from %s" % exe)
        self.assertEqual(len(pids), 1, pids)
        restarted = pg.ProcessById(pids[0])
        ds.wait_until(lambda: not os.path.exists(self.inst.path("_update.sh")), 30, interval=0.1,
                      what="the update script to remove itself")
        self.assertFalse(os.path.exists(self.inst.path(".update")), os.listdir(self.inst.folder))

        # The program folder holds the published files, the executable still executable.
        self.assertEqual(pg.stamped_version(exe), NEW_VERSION)
        self.assertTrue(file_bytes(exe) == file_bytes(new_exe), "the executable differs from the published one")
        self.assertEqual(stat.S_IMODE(os.stat(exe).st_mode), 0o755)
        self.assertTrue(file_bytes(self.inst.path(TEMPLATE)) == new_template, "the template was not replaced")
        self.assertEqual([n for n in os.listdir(self.inst.folder) if n.endswith(".novo")], [])

        # The restarted program is the new version, and its own check says so.
        new = UpdateWindow(restarted)
        self.assertTrue(new.has_label("Versão 9.9"), "the header does not show the new version")
        new.show_updates_page()
        new.press_check()
        lines = new.wait_memo("Concluído!", timeout=60)
        self.assertIn("Versão %s do dia %s" % (NEW_VERSION, RELEASE_DATE), lines)
        self.assertIn("O sistema já está atualizado!", lines)
        self.assertNotIn("Nova versão disponível: " + NEW_VERSION, lines)

        # The about box, opened with the mouse (it is modal), shows the new version too.
        new.ui.click_at(new.ui.wait_for("push button", name="Sobre o sistema...", proc=restarted))
        about = ds.wait_until(lambda: (new.ui.windows("Sobre o sistema") or [None])[0], 15,
                              what="the about box")
        new.ui.wait_for("label", name="Versão 9.9", root=about, timeout=5, proc=restarted)
        new.ui.click(new.ui.wait_for("push button", name="OK", root=about, proc=restarted))
        ds.wait_until(lambda: not new.ui.windows("Sobre o sistema"), 10, what="the about box to close")

        # Ended by its PID (end_strays kills it when the test fails before).
        restarted.send_signal(signal.SIGTERM)
        try:
            restarted.wait(20)
        except subprocess.TimeoutExpired:
            restarted.kill()
            self.fail("the restarted program did not end within 20 s of SIGTERM")


class RefusedFileNameTest(UpdateTestCase):
    def test_a_file_name_outside_the_program_folder_installs_nothing(self):
        with open(os.path.join(self.published, "x"), "wb") as f:
            f.write(b"#!/bin/sh\necho fora da pasta\n")
        self.publish(["../x"])
        before = {name: file_bytes(self.inst.path(name)) for name in ("rozoruza", "rozoruza-cli", TEMPLATE)}

        w = self.start()
        w.show_updates_page()
        w.press_check()
        lines = w.wait_memo("Concluído!", timeout=60)
        self.assertIn("Nova versão disponível: " + NEW_VERSION, lines)
        refusals = [line for line in lines if line.startswith("*") and "../x" in line]
        self.assertEqual(len(refusals), 1, lines)

        self.assertIsNone(w.proc.poll(), "the program ended after a refused update")
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "x")), "a file was written outside")
        self.assertFalse(os.path.exists(self.inst.path("_update.sh")), os.listdir(self.inst.folder))
        for name, data in before.items():
            self.assertTrue(file_bytes(self.inst.path(name)) == data, "%s changed" % name)
        self.assertEqual(pg.processes_running(self.inst.exe), [w.proc.pid])
        self.assertEqual(pg.close_program(desktop.session, w.proc, ctrl=True), 0, self.inst.log())


if __name__ == "__main__":
    unittest.main()
