"""The program updates itself as a user meets it: a newer version published
in the update folder of the real FTP server (whose settings the fake service
API hands out) by the vendor's release step, scripts/sign-update.sh, with a key
pair of the test's own whose public key the installation's rozoruza.conf names
(UpdatePublicKey); the check started with the "Procurar atualização" button of
the "Atualizações" page or by the automatic check; the program ending itself
for the update script, whose install step replaces the listed files in the
program folder, starts the program again and waits until it answers on its
socket; the restarted program then reports the new version.

What must never install: an unsigned control file, one signed by another key
or altered after signing, files whose digest or size differ from the signed
ones, a file larger than announced, names outside the program folder. A file
that cannot be replaced puts every old file back and starts the old program.
A refused update does not keep the next start from installing a sound one.

The tests run as root here, and root always gets the vendor's installer: the
program is started in a user namespace of its own (program.Installation.start
with unprivileged=True), where it is no administrator but still owns its
folder, like a user who installed the program in their home. The restarted
program is not a child of the tests: it is found by its executable in
/proc and ended by its PID, and every process working in the test's folder is
ended when a test fails."""

import atexit
import datetime
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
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
SIGN_UPDATE = os.path.join(pg.SOURCE_DIR, "scripts", "sign-update.sh")
INSTALL_STEP = b"--instalar-atualizacao"
OLD_VERSION = "2.1.5.120"
REFUSED = "*Atualização recusada: "
DONE = "Concluído!"

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=True, unprivileged=True, peers={
    "ftp": lambda: peers.FtpServer().start("--send-rate", str(SEND_RATE)),
    "api": lambda: peers.ServiceApi().start(),
})
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


class SigningKey:
    """A minisign key pair made for these tests (no password), in a folder removed when the tests end."""

    _folder = None

    def __init__(self, name):
        if SigningKey._folder is None:
            SigningKey._folder = tempfile.mkdtemp(prefix="rz-e2e-keys-")
            atexit.register(shutil.rmtree, SigningKey._folder, True)
        self.secret = os.path.join(SigningKey._folder, name + ".key")
        public = os.path.join(SigningKey._folder, name + ".pub")
        subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", self.secret], check=True,
                       capture_output=True, timeout=30)
        with open(public) as f:
            self.public = f.read().splitlines()[1].strip()


_keys = {}


def key(name):
    """The vendor's key ("vendor") or anybody else's, made once per module."""
    if name not in _keys:
        _keys[name] = SigningKey(name)
    return _keys[name]


def install_steps_running(folder):
    """PIDs of the update's install step working on the program folder."""
    found = []
    for pid in pg.processes_below(folder):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if INSTALL_STEP in f.read().split(b"\0"):
                    found.append(pid)
        except OSError:
            continue
    return found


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
        button = self._one("push button", CHECK_BUTTON)
        # A check that just ended gives the button back a moment after its last line.
        ds.wait_until(lambda: button.getState().contains(self.ui.atspi.STATE_ENABLED), 15,
                      what="the button %r enabled" % CHECK_BUTTON)
        self.ui.click(button)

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

    def wait_checks(self, count, timeout=60.0):
        """Waits until count checks have ended; the lines of the last one."""
        seen = []

        def ended():
            seen[:] = self.memo_lines()
            return seen.count(DONE) >= count

        try:
            ds.wait_until(ended, timeout, interval=0.1, what="%d update checks" % count)
        except ds.SessionError as e:
            raise AssertionError("%s; the memo: %r" % (e, seen))
        ends = [n for n, line in enumerate(seen) if line == DONE]
        return seen[ends[count - 2] + 1 if count > 1 else 0:ends[count - 1] + 1]

    def has_label(self, name):
        return bool(self.ui.find_all("label", name=name))


class UpdateTestCase(pg.ProgramTestCase):
    # The automatic check (every two hours) stays out of the way unless a test wants it.
    automatic_check = False

    def setUp(self):
        super().setUp()
        # Runs before the folder goes: whatever still works in it (a restarted program, the install step).
        self.addCleanup(self.end_strays)
        peers.point_at_peers(self.inst, desktop.api)
        peers.set_program_settings(self.inst, UpdatePublicKey=key("vendor").public)
        desktop.api.set_route("/v2/ftp/config", peers.ftp_settings_reply(self.inst, desktop.ftp))
        self.inst.set_customer(INICIAR="false")
        if not self.automatic_check:
            now = datetime.datetime.now().strftime("%d/%m/%Y %H:%M:%S")
            self.inst.set_ini("Config", LastUpdate=now)
        self.published = os.path.join(desktop.ftp.root, "update", "ROZoruza")
        self.clear_published()
        self.installed = {name: file_bytes(self.inst.path(name)) for name in ("rozoruza", "rozoruza-cli", TEMPLATE)}

    def end_strays(self):
        for pid in pg.processes_below(self.inst.folder):
            pg.ProcessById(pid).kill()

    def clear_published(self):
        os.makedirs(self.published, exist_ok=True)
        for name in os.listdir(self.published):
            os.remove(os.path.join(self.published, name))

    def publish(self, files, signer="vendor", version=NEW_VERSION):
        """Publishes files (name -> bytes) as the vendor's release step does: copies, the control file with
        their sizes and digests, its signature by signer's key."""
        release = tempfile.mkdtemp(prefix="release-", dir=self.inst.root)
        for name, data in files.items():
            write_bytes(os.path.join(release, name), data)
        done = subprocess.run(["bash", SIGN_UPDATE, "-s", key(signer).secret, "-v", version, "-d", RELEASE_DATE,
                               release, self.published], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        shutil.rmtree(release)

    def published_path(self, name):
        return os.path.join(self.published, name)

    def start(self):
        proc = self.inst.start(unprivileged=True)
        return UpdateWindow(proc)

    def wait_install_step(self, timeout=150):
        """Waits until the update's install step has ended (its script gone, its process gone)."""
        ds.wait_until(lambda: not os.path.exists(self.inst.path("_update.sh"))
                      and not install_steps_running(self.inst.folder), timeout, interval=0.2,
                      what="the install step to end")

    def running_program(self, not_pid):
        """The one program process running from the folder's executable, other than not_pid."""
        pids = ds.wait_until(lambda: [p for p in pg.processes_running(self.inst.exe) if p != not_pid], 60,
                             interval=0.1, what="the program started again from %s" % self.inst.exe)
        self.assertEqual(len(pids), 1, pids)
        return pg.ProcessById(pids[0])

    def end_by_pid(self, proc):
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            self.fail("the restarted program did not end within 20 s of SIGTERM")

    def error_log(self):
        path = self.inst.path("ROZoruzaError.log")
        return file_bytes(path).decode("cp1252") if os.path.exists(path) else ""

    def assert_nothing_installed(self, running=None):
        """The program folder as it was installed, nothing of an update left in it."""
        for name, data in self.installed.items():
            self.assertTrue(file_bytes(self.inst.path(name)) == data, "%s changed" % name)
        self.assertFalse(os.path.exists(self.inst.path(".update")), os.listdir(self.inst.folder))
        self.assertFalse(os.path.exists(self.inst.path("_update.sh")), os.listdir(self.inst.folder))
        self.assertEqual([n for n in os.listdir(self.inst.env["TMPDIR"]) if n.startswith("UpdateApp")], [])
        if running is not None:
            self.assertIsNone(running.proc.poll(), "the program ended after a refused update")
            self.assertEqual(pg.processes_running(self.inst.exe), [running.proc.pid])

    def expect_restart_as_new_version(self, old_proc, timeout=60):
        """After the program ended for the update: the install step done, the new files in place, the new
        program running and showing its version; returns its window."""
        self.assertEqual(pg.wait_exit(old_proc, timeout), 0, "the program did not end in order for the update:\n" +
                         self.inst.log())
        self.wait_install_step()
        restarted = self.running_program(old_proc.pid)
        self.assertFalse(os.path.exists(self.inst.path(".update")), os.listdir(self.inst.folder))
        self.assertEqual(pg.stamped_version(self.inst.exe), NEW_VERSION)
        self.assertEqual(stat.S_IMODE(os.stat(self.inst.exe).st_mode), 0o755)
        new = UpdateWindow(restarted)
        self.assertTrue(new.has_label("Versão 9.9"), "the header does not show the new version")
        return new


class FilesUpdateTest(UpdateTestCase):
    def test_the_program_replaces_its_files_restarts_and_shows_the_new_version(self):
        exe = self.inst.exe
        new_exe = pg.patch_version(exe, os.path.join(self.inst.root, "rozoruza-nova"), NEW_VERSION)
        new_template = file_bytes(self.inst.path(TEMPLATE)) + b"<!-- modelo da versao 9.9.0.0 -->\r\n"
        self.publish({"rozoruza": file_bytes(new_exe), TEMPLATE: new_template})
        self.assertEqual(pg.stamped_version(exe), OLD_VERSION)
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

        new = self.expect_restart_as_new_version(old.proc)
        # The program folder holds the published files.
        self.assertTrue(file_bytes(exe) == file_bytes(new_exe), "the executable differs from the published one")
        self.assertTrue(file_bytes(self.inst.path(TEMPLATE)) == new_template, "the template was not replaced")
        self.assertEqual(self.error_log(), "")

        # The restarted program's own check says it is up to date.
        new.show_updates_page()
        new.press_check()
        lines = new.wait_checks(1)
        self.assertIn("Versão %s do dia %s" % (NEW_VERSION, RELEASE_DATE), lines)
        self.assertIn("O sistema já está atualizado!", lines)
        self.assertNotIn("Nova versão disponível: " + NEW_VERSION, lines)

        # The about box, opened with the mouse (it is modal), shows the new version too.
        new.ui.click_at(new.ui.wait_for("push button", name="Sobre o sistema...", proc=new.proc))
        about = ds.wait_until(lambda: (new.ui.windows("Sobre o sistema") or [None])[0], 15,
                              what="the about box")
        new.ui.wait_for("label", name="Versão 9.9", root=about, timeout=5, proc=new.proc)
        new.ui.click(new.ui.wait_for("push button", name="OK", root=about, proc=new.proc))
        ds.wait_until(lambda: not new.ui.windows("Sobre o sistema"), 10, what="the about box to close")
        self.end_by_pid(new.proc)


class RefusedUpdatesTest(UpdateTestCase):
    """Update folders that must install and start nothing, each checked by the same running program."""

    def test_no_unsigned_altered_or_mismatching_update_installs_anything(self):
        hostile = b"#!/bin/sh\nid > PWNED\n"
        new_template = b"<html>modelo 9.9</html>\r\n"

        def rewrite(name, change):
            path = self.published_path(name)
            write_bytes(path, change(file_bytes(path)))

        # name, files, signer, what happens after signing, the refusal, whether the signature is what fails
        # (then nothing of the control file is read: not even its version).
        variants = [
            ("unsigned", {"rozoruza": hostile}, "vendor",
             lambda: os.remove(self.published_path(CONTROL_FILE + ".minisig")),
             REFUSED + "Rozoruza.ini não está assinado (Rozoruza.ini.minisig: ", True),
            ("signed by another key", {"rozoruza": hostile}, "intruso", lambda: None,
             REFUSED + "assinatura inválida de Rozoruza.ini: assinado por uma chave que não é a do fornecedor", True),
            ("altered after signing", {"rozoruza": hostile}, "vendor",
             lambda: rewrite(CONTROL_FILE, lambda data: data.replace(b"size1=", b"size1=1")),
             REFUSED + "assinatura inválida de Rozoruza.ini: a assinatura não confere com o arquivo", True),
            ("a digest that differs", {TEMPLATE: new_template}, "vendor",
             lambda: rewrite(TEMPLATE, lambda data: data.replace(b"9.9", b"6.6")),
             "*Arquivo corrompido no download: " + TEMPLATE, False),
            ("a size that differs", {TEMPLATE: new_template}, "vendor",
             lambda: rewrite(TEMPLATE, lambda data: data[:-2]),
             REFUSED + "o tamanho de %s não confere (anunciado %d bytes, recebido %d)" % (
                 TEMPLATE, len(new_template), len(new_template) - 2), False),
            ("a file larger than announced", {TEMPLATE: new_template}, "vendor",
             lambda: rewrite(TEMPLATE, lambda data: data + b"x" * (4 << 20)),
             REFUSED + "%s é maior que o anunciado (%d bytes)" % (TEMPLATE, len(new_template)), False),
        ]
        w = self.start()
        w.show_updates_page()
        for number, (name, files, signer, alter, refusal, signature) in enumerate(variants, start=1):
            with self.subTest(name):
                self.clear_published()
                self.publish(files, signer=signer)
                alter()
                w.press_check()
                lines = w.wait_checks(number)
                refusals = [line for line in lines if line.startswith(refusal)]
                self.assertEqual(len(refusals), 1, "expected %r in %r" % (refusal, lines))
                self.assertEqual(lines[-2:], [refusals[0], DONE])
                self.assertEqual("Nova versão disponível: " + NEW_VERSION in lines, not signature, lines)
                self.assert_nothing_installed(running=w)
                self.assertFalse(any(os.path.exists(os.path.join(d, "PWNED"))
                                     for d in (self.inst.folder, self.inst.root, self.inst.home)))
        self.assertEqual(pg.close_program(desktop.session, w.proc, ctrl=True), 0, self.inst.log())


class UnreplaceableFileTest(UpdateTestCase):
    def test_a_file_that_cannot_be_replaced_puts_the_old_files_back_and_starts_the_old_program(self):
        new_exe = pg.patch_version(self.inst.exe, os.path.join(self.inst.root, "rozoruza-nova"), NEW_VERSION)
        # The last file in the install's order has a folder in its place.
        os.makedirs(self.inst.path("zz-leia-me", "dentro"))
        self.publish({"rozoruza": file_bytes(new_exe), TEMPLATE: file_bytes(self.inst.path(TEMPLATE)) + b"<!-- 9.9 -->",
                      "zz-leia-me": b"leia-me da 9.9\n"})

        old = self.start()
        old.show_updates_page()
        old.press_check()
        self.assertEqual(pg.wait_exit(old.proc, 90), 0, "the program did not end for the update:\n" + self.inst.log())
        self.wait_install_step()

        restarted = self.running_program(old.proc.pid)
        self.assert_nothing_installed()
        self.assertEqual(pg.stamped_version(self.inst.exe), OLD_VERSION)
        self.assertTrue(os.path.isdir(self.inst.path("zz-leia-me", "dentro")))
        log = self.error_log()
        self.assertIn("Atualização para a versão %s não instalada: zz-leia-me não pôde ser substituído: não é um "
                      "arquivo; os arquivos anteriores foram restaurados.\r\n" % NEW_VERSION, log)
        # The old program is up again, with its window.
        back = UpdateWindow(restarted)
        self.assertFalse(back.has_label("Versão 9.9"))
        self.end_by_pid(restarted)


class RefusedThenSoundTest(UpdateTestCase):
    """The automatic check at start refuses an update; the next start installs a sound one by itself."""

    automatic_check = True

    def test_a_refused_update_does_not_keep_the_next_start_from_installing(self):
        self.publish({"x": b"#!/bin/sh\necho fora da pasta\n"})
        rewrite = file_bytes(self.published_path(CONTROL_FILE))
        # The release step never writes such a name: the control file is signed again by hand, as a vendor
        # mistake would be.
        write_bytes(self.published_path(CONTROL_FILE), rewrite.replace(b"file1=x", b"file1=../x"))
        os.remove(self.published_path(CONTROL_FILE + ".minisig"))
        subprocess.run(["minisign", "-S", "-s", key("vendor").secret, "-m", self.published_path(CONTROL_FILE)],
                       check=True, capture_output=True, timeout=30)

        w = self.start()
        w.show_updates_page()
        lines = w.wait_checks(1, timeout=90)  # the automatic check of the first ticks
        self.assertIn("Nova versão disponível: " + NEW_VERSION, lines)
        refusals = [line for line in lines if line.startswith("*") and "../x" in line]
        self.assertEqual(len(refusals), 1, lines)
        self.assertFalse(os.path.exists(os.path.join(self.inst.root, "x")), "a file was written outside")
        self.assert_nothing_installed(running=w)
        self.assertEqual(pg.close_program(desktop.session, w.proc, ctrl=True), 0, self.inst.log())
        self.assertNotIn("LastUpdate", self.inst.ini().get("Config", {}))

        # A sound update now: the next start installs it without being asked.
        self.clear_published()
        new_exe = pg.patch_version(self.inst.exe, os.path.join(self.inst.root, "rozoruza-nova"), NEW_VERSION)
        self.publish({"rozoruza": file_bytes(new_exe)})
        again = self.start()
        new = self.expect_restart_as_new_version(again.proc, timeout=90)
        self.assertTrue(file_bytes(self.inst.exe) == file_bytes(new_exe), "the executable is not the published one")
        self.end_by_pid(new.proc)


if __name__ == "__main__":
    unittest.main()
