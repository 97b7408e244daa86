"""Backup runs of the desktop program as a user starts them: F9 and the
"Executar Backup (F9)" button, the cancel of a run in the middle of a large
file, the last backup kept by a program killed after its run, a run at a
scheduled time, and the catch-up of a scheduled time missed
while the program was not running. Each run does real work against real
peers on 127.0.0.1: a folder tree, a database on a Firebird server (dumped
with gbak), the local copy folder and the FTP server whose settings the fake
service API hands out. What the user sees (buttons, dashboard, the tray
icon's hint, the Relatórios page) is read through the accessibility tree;
the history is read back with the command line once the program has ended
(the configuration database belongs to one process at a time)."""

import datetime
import glob
import os
import unittest
import zipfile

import desktop_session as ds
import peers
import program as pg

RUN_BUTTON = "Executar Backup (F9)"
CANCEL_BUTTON = "Cancelar"
NO_BACKUP = "Nenhum backup realizado!"
SUCCESS_BAND = "Backup realizado com sucesso!"
ERROR_BAND = "Ocorreram erros no backup. Por favor, verifique!"
RUN_ACTIVE_ON_CLOSE = "Há um backup em andamento."

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=True, peers={
    "ftp": lambda: peers.FtpServer().start(),
    "api": lambda: peers.ServiceApi().start(),
    "firebird": lambda: peers.FirebirdServer().start(),
})
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


def size_text(size):
    """An archive size as the program writes it: "77,77 KB", "2,5 KB", "512,07 MB"."""
    units = ["B", "KB", "MB", "GB", "TB"]
    x, i = float(size), 0
    while x >= 1024:
        x /= 1024
        i += 1
    if x >= 1000:
        x /= 1024
        i += 1
    text = "%.2f" % x
    if text.endswith("0"):
        text = text[:-1]
    return text.replace(".", ",") + " " + units[i]


def history_records(inst):
    """The lines of the run history, read with the command line (the program must have ended)."""
    return [line for line in inst.cli("history").stdout.splitlines() if line.strip()[:1].isdigit()]


def write_incompressible(path, mib):
    """A file of mib MiB that deflate cannot shrink: one random block repeated (its repeats lie far beyond
    deflate's 32 KB window)."""
    block = os.urandom(8 << 20)
    with open(path, "wb") as f:
        for _ in range(max(1, mib // 8)):
            f.write(block)


class BackupWindow:
    """The parts of the main window a backup run touches, found by role, name and description."""

    def __init__(self, proc):
        self.proc = proc
        self.ui = pg.Accessible(desktop.session, proc.pid)
        self.window = pg.wait_main_window(desktop.session, proc, timeout=30)

    def _nodes(self, role, predicate, limit=6000):
        app = self.ui.application()
        if app is None:
            return []
        found, queue, seen = [], [app], 0
        while queue and seen < limit:
            node = queue.pop(0)
            seen += 1
            try:
                if (role is None or node.getRoleName() == role) and predicate(node):
                    found.append(node)
                queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
            except Exception:
                continue
        return [n for n in found if n is not None]

    def _one(self, role, predicate, what, timeout=15.0):
        def present():
            if self.proc.poll() is not None:
                raise pg.ProgramError("the program ended with %s while looking for %s" % (self.proc.returncode,
                                                                                        what))
            nodes = self._nodes(role, predicate)
            return nodes[0] if nodes else None

        return ds.wait_until(present, timeout, interval=0.1, what=what)

    def button(self, name):
        return self._one("push button", lambda n: n.name == name, "the button %r" % name)

    def enabled(self, name):
        return self.button(name).getState().contains(self.ui.atspi.STATE_ENABLED)

    def value(self, description):
        """The text of the label whose description is the caption beside it."""
        node = self._one("label", lambda n: n.description == description, "the label described %r" % description)
        return pg.text_of(node) or node.name

    def has_label(self, contains):
        return bool(self._nodes("label", lambda n: contains in (n.name or "")))

    def message_view_text(self):
        node = self._one(None, lambda n: n.name == "Mensagens" and n.getRoleName() != "page tab",
                         "the message view")
        return pg.text_of(node)

    def press_f9(self):
        pg.xdotool(desktop.session, "windowactivate", "--sync", str(self.window.id))
        ds.wait_until(lambda: ds.active_window(desktop.session.x) == self.window.id, 10, what="the main window active")
        pg.xdotool(desktop.session, "key", "--clearmodifiers", "F9")

    def select_page(self, caption):
        """Clicks the navigation item ("Dashboard", "Relatórios", ...) as a user does."""
        item = self._one("list item", lambda n: n.name == caption, "the navigation item %r" % caption)
        box = item.queryComponent().getExtents(self.ui.atspi.DESKTOP_COORDS)
        # Without --sync: xdotool waits forever when the pointer is already there.
        pg.xdotool(desktop.session, "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
                   "click", "1")
        ds.wait_until(lambda: item.getState().contains(self.ui.atspi.STATE_SELECTED), 10,
                      what="the page %r selected" % caption)

    def history_rows(self):
        """Rows of the run history on the Relatórios page (the page is shown first)."""
        self.select_page("Relatórios")
        table = self._one("table", lambda n: n.name == "Relatórios", "the history table")
        return table.queryTable().nRows

    def wait_idle(self, timeout):
        """The run is over: the run button enabled again and the cancel button disabled."""
        ds.wait_until(lambda: self.enabled(RUN_BUTTON) and not self.enabled(CANCEL_BUTTON), timeout,
                      interval=0.2, what="the buttons of an idle window")

    def tray_hint(self, timeout=10.0):
        """The tray icon's hint as the user sees it: the tool tip shown while the pointer rests on the icon.
        The pointer first leaves the icon so that the tip shown is a new one."""
        icon = ds.wait_until(lambda: pg.tray_icon(desktop.session, self.proc.pid), 10, what="the tray icon")
        tips = lambda: self._nodes("tool tip", lambda n: n.getState().contains(self.ui.atspi.STATE_SHOWING))
        pg.xdotool(desktop.session, "mousemove", "5", "795")
        ds.wait_until(lambda: not tips(), timeout, interval=0.1, what="the old tool tip to go")
        geometry = icon.get_geometry()
        origin = icon.translate_coords(desktop.session.root(), 0, 0)
        x, y = -origin.x + geometry.width // 2, -origin.y + geometry.height // 2
        pg.xdotool(desktop.session, "mousemove", str(x), str(y))
        pg.xdotool(desktop.session, "mousemove", str(x + 1), str(y))  # a motion inside starts the tip's timer
        shown = ds.wait_until(tips, timeout, interval=0.1, what="the tray icon's tool tip")
        return shown[0].name


class BackupRunTestCase(pg.ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.local = os.path.join(self.inst.root, "copias")
        os.makedirs(self.local)
        self.procs = []

    def tearDown(self):
        for proc in self.procs:
            ds.stop_process(proc)

    def configure(self, folders, cloud=False, database=None, **columns):
        """A valid configuration: these folders (the standard ones removed), the database on the test server,
        the local copy folder and, with cloud, the upload to the FTP server."""
        peers.point_at_peers(self.inst, desktop.api, desktop.firebird)
        self.inst.set_customer(INICIAR="false", LOCAL_BACKUP="true", LOCAL_PASTA=self.local + "/",
                               LOCAL_APAGAR="false", BACK_ENVIAR="false", EMAIL_ENVIAR="false", **columns)
        if cloud:
            desktop.api.set_route("/v2/ftp/config", peers.ftp_settings_reply(self.inst, desktop.ftp))
            peers.set_cloud_password(self.inst, "Nuvem-Teste-7")
            self.inst.cli("config", "set", "BACK_ENVIAR", "true")
        for line in self.inst.cli("folders", "list").stdout.splitlines():
            codi = line.split(" ", 1)[0]
            if codi.isdigit():
                self.inst.cli("folders", "remove", codi)
        for folder in folders:
            self.inst.cli("folders", "add", folder)
        if database:
            self.inst.cli("databases", "add", "--server", "localhost", "--port", str(desktop.firebird.port),
                          "--database", database, "--firebird3")

    def start(self, env=None):
        proc = self.inst.start(env=env)
        self.procs.append(proc)
        return BackupWindow(proc)

    def close(self, window):
        self.assertEqual(pg.close_program(desktop.session, window.proc, ctrl=True), 0, self.inst.log())

    def local_archives(self):
        return sorted(glob.glob(os.path.join(self.local, "bak*.zip")))

    def office_tree(self):
        """A small office's folder tree: invoices in sub-folders, a spreadsheet, a name with accents."""
        office = os.path.join(self.inst.root, "escritório")
        files = {
            "Fiscal/2026/nota-0001.xml": "<nota><numero>1</numero><valor>123,45</valor></nota>\n" * 40,
            "Fiscal/2026/nota-0002.xml": "<nota><numero>2</numero><valor>9,90</valor></nota>\n" * 40,
            "Contábil/balanço.csv": "conta;saldo\n1.1.01;1000,00\n" * 200,
            "leia-me.txt": "Pasta do escritório\n",
        }
        for rel, text in files.items():
            path = os.path.join(office, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        return office, files


class StartByHandTest(BackupRunTestCase):
    def test_f9_and_the_button_each_make_one_backup_locally_and_in_the_cloud(self):
        office, files = self.office_tree()
        database = desktop.firebird.create_database("LOJA.FDB")
        self.configure([office], cloud=True, database=database)
        w = self.start()
        self.assertEqual(w.value("Último Backup"), NO_BACKUP)
        # Nothing succeeded yet: no success band before the first run.
        self.assertFalse(w.has_label(SUCCESS_BAND), "the success band before any run")
        self.assertFalse(w.enabled(CANCEL_BUTTON), "Cancelar is enabled before any run")
        hint_before = w.tray_hint()

        uploaded_before = set(desktop.ftp.files("bak", ".zip"))
        seen_archives = set()
        runs = [("F9", w.press_f9), ("button", lambda: w.ui.click(w.button(RUN_BUTTON)))]
        for count, (how, start_run) in enumerate(runs, start=1):
            with self.subTest(started_by=how):
                started = datetime.datetime.now()
                start_run()
                ds.wait_until(lambda: len(self.local_archives()) == count, 90, interval=0.2,
                              what="archive %d in the local folder (%s)" % (count, os.listdir(self.local)))
                w.wait_idle(90)
                archive = (set(self.local_archives()) - seen_archives).pop()
                seen_archives.add(archive)
                name = os.path.basename(archive)
                self.assertFalse(glob.glob(os.path.join(self.local, ".*.part")), os.listdir(self.local))

                # The archive holds the office's files, the database dump and the program's own settings.
                with zipfile.ZipFile(archive) as z:
                    self.assertIsNone(z.testzip())
                    entries = [e for e in z.namelist() if not e.endswith("/")]
                    for rel, text in files.items():
                        match = [e for e in entries if e.endswith(rel)]
                        self.assertEqual(len(match), 1, "%s in %s" % (rel, entries))
                        self.assertEqual(z.read(match[0]).decode("utf-8"), text)
                    self.assertTrue(any(e.endswith("LOJA0.bak") for e in entries), entries)
                    self.assertTrue(any(e.endswith("ROZORUZA.FDB") for e in entries), entries)

                # The same bytes arrived on the FTP server, with the information file.
                new_uploads = set(desktop.ftp.files("bak", ".zip")) - uploaded_before
                uploaded_before |= new_uploads
                self.assertEqual([os.path.basename(p) for p in new_uploads], [name])
                with open(os.path.join(desktop.ftp.root, new_uploads.pop()), "rb") as remote, \
                        open(archive, "rb") as local:
                    self.assertTrue(remote.read() == local.read(), "the uploaded archive differs from the local one")
                self.assertTrue(desktop.ftp.files(name[:-4], ".inf"), desktop.ftp.files())

                # What the window shows of the run.
                self.assertEqual(w.value("Erros encontrados:"), "0")
                self.assertEqual(w.value("Arquivos compactados:"), str(len(entries)))
                self.assertIn("Arquivo enviado.", w.message_view_text())
                today = w.value("Último Backup")
                self.assertIn(today, pg.recent_backup_texts(started, datetime.datetime.now()))
                self.assertEqual(w.value("Tamanho do backup"), size_text(os.path.getsize(archive)))
                self.assertTrue(w.has_label(SUCCESS_BAND), "no band %r" % SUCCESS_BAND)
                hint = w.tray_hint()
                self.assertEqual(hint, "Último backup: %s (%s)" % (today, size_text(os.path.getsize(archive))))
                self.assertNotEqual(hint, hint_before)
                self.assertEqual(w.history_rows(), count)
                w.select_page("Backup")

        self.close(w)
        records = history_records(self.inst)
        self.assertEqual(len(records), 2, records)
        for line in records:
            self.assertIn("sucesso", line)


class CancelTest(BackupRunTestCase):
    def test_cancel_in_the_middle_of_a_large_file_leaves_no_archive(self):
        big = os.path.join(self.inst.root, "imagens")
        os.makedirs(big)
        write_incompressible(os.path.join(big, "digitalizacoes.bin"), 64)
        self.configure([big])
        staging = os.path.join(self.inst.home, ".cache", "RO-ZORUZA")
        # The run holds in the middle of the large file (a test hook of the engine) until it is cancelled: the
        # refused close and the cancel land there however fast the machine archives.
        w = self.start(env=dict(self.inst.env, ROZORUZA_TEST_HOLD_RUN_AT="#dados-no-arquivo"))

        def archive_being_written():
            return "backup parado em #dados-no-arquivo" in self.inst.log() and glob.glob(
                os.path.join(staging, "bak*.zip*"))

        started = datetime.datetime.now()
        w.ui.click(w.button(RUN_BUTTON))
        ds.wait_until(lambda: w.enabled(CANCEL_BUTTON), 30, interval=0.1, what="Cancelar enabled during the run")
        self.assertFalse(w.enabled(RUN_BUTTON), "the run button stays enabled during a run")
        ds.wait_until(archive_being_written, 60, interval=0.1, what="the large file going into the archive")

        # Closing the window during the run is refused with a message; the run goes on.
        ds.request_close(desktop.session.x, w.window)
        dialog = w.ui.dialog_with_text(RUN_ACTIVE_ON_CLOSE, timeout=15, proc=w.proc)
        w.ui.click(w.ui.wait_for("push button", name="OK", root=dialog, proc=w.proc))
        ds.wait_until(lambda: not w.ui.find_all("label", contains=RUN_ACTIVE_ON_CLOSE), 10,
                      what="the message to close")
        self.assertIsNone(w.proc.poll(), "the program ended while its run was active")
        self.assertIsNotNone(pg.shown_main_window(desktop.session, w.proc.pid), "the window left the screen")
        self.assertTrue(w.enabled(CANCEL_BUTTON), "the run ended while the close was refused")

        w.ui.click(w.button(CANCEL_BUTTON))
        w.wait_idle(30)
        self.assertEqual(self.local_archives(), [])
        self.assertEqual(glob.glob(os.path.join(self.local, "*.part")) + glob.glob(
            os.path.join(self.local, ".*.part")), [])
        self.assertEqual(glob.glob(os.path.join(staging, "**", "bak*.zip*"), recursive=True), [],
                         "the cancelled archive was left in the staging folder")
        # A cancelled run ends as a run with an error: said in the messages, on the dashboard, in the tray
        # and in the history.
        self.assertIn("Cancelado pelo usuário!", w.message_view_text())
        self.assertGreaterEqual(int(w.value("Erros encontrados:")), 1)
        today = w.value("Último Backup")
        self.assertIn(today, pg.recent_backup_texts(started, datetime.datetime.now()))
        self.assertTrue(w.has_label(ERROR_BAND), "no band %r" % ERROR_BAND)
        self.assertEqual(w.tray_hint(), "Erro no backup executado em " + today)
        self.assertEqual(w.history_rows(), 1)
        # The window is ready for the next run.
        self.assertTrue(w.enabled(RUN_BUTTON))
        self.close(w)
        records = history_records(self.inst)
        self.assertEqual(len(records), 1, records)
        self.assertNotIn("sucesso", records[0])


class KilledAfterARunTest(BackupRunTestCase):
    def test_kill_9_after_a_run_keeps_the_last_backup(self):
        office, _ = self.office_tree()
        self.configure([office])
        w = self.start()
        self.assertEqual(w.value("Último Backup"), NO_BACKUP)
        w.press_f9()
        ds.wait_until(lambda: len(self.local_archives()) == 1, 90, interval=0.2, what="the archive")
        w.wait_idle(90)
        self.assertEqual(w.value("Erros encontrados:"), "0")
        # A crash, a power cut: no chance to write anything at the end.
        w.proc.kill()
        w.proc.wait(10)
        status = self.inst.cli("status").stdout
        self.assertNotIn(NO_BACKUP, status)
        self.assertIn("Erros no último backup: 0\n", status)
        # The next start shows it, and takes over the lock the killed one left.
        w = self.start()
        self.assertNotEqual(w.value("Último Backup"), NO_BACKUP)
        self.close(w)


class ScheduledRunTestCase(BackupRunTestCase):
    """Runs the schedule starts, on the program's own clock (pg.ShiftedClock): it starts at a chosen time of day,
    so that a scheduled minute lies a few seconds ahead, and the program tells every tick of its schedule
    (pg.ScheduleTrace), so that "nothing else runs" is watched over a number of ticks, not a number of seconds."""

    # Ticks watched for a run that must not start: the schedule pauses a second after a run and ticks every
    # 0.9 s, so a run it wrongly repeats starts within two of them.
    QUIET_TICKS = 5

    def start_at(self, moment):
        """Starts the program with its clock at moment (today's date, a time of day); its window and trace."""
        clock = pg.ShiftedClock(moment)
        proc = self.inst.start(env=clock.env(self.inst.env))
        self.procs.append(proc)
        return clock, BackupWindow(proc), pg.ScheduleTrace(self.inst, proc)

    def assert_quiet_ticks(self, w, trace, archives):
        """QUIET_TICKS more ticks of the schedule start no run: no tick says one started, none is active at the
        end and the local folder keeps its number of archives (a run too short to be seen still leaves one).
        Returns the ticks watched."""
        watched = trace.wait_ticks(self.QUIET_TICKS, after=len(trace.ticks()))
        self.assertEqual([t for t in watched if t.started], [], watched)
        self.assertFalse(w.enabled(CANCEL_BUTTON), "a run is active")
        self.assertTrue(w.enabled(RUN_BUTTON), "the run button is disabled")
        self.assertEqual(len(self.local_archives()), archives, os.listdir(self.local))
        return watched


class ScheduleTest(ScheduledRunTestCase):
    # The program's clock starts this many seconds before the scheduled minute: its window and a few ticks come
    # first. A start slower than that (a loaded machine) is tried again, on a new installation, with more.
    LEADS = (10, 30, 75)

    def test_a_scheduled_time_runs_one_backup(self):
        due = datetime.datetime.combine(datetime.date.today(), datetime.time(10, 1))
        for attempt, lead in enumerate(self.LEADS):
            if attempt:
                self.new_installation()
            office, _ = self.office_tree()
            self.configure([office], HORA1=due.strftime("%H:%M"))
            clock, w, trace = self.start_at(due - datetime.timedelta(seconds=lead))
            self.assertEqual(w.value("Último Backup"), NO_BACKUP)
            first = trace.wait_ticks(1)[0]
            if first.moment < due - datetime.timedelta(seconds=1):
                break
            ds.stop_process(w.proc)
        else:
            self.fail("the program's first tick came after %s even %d s ahead" % (due, self.LEADS[-1]))

        # Before the minute: no tick starts a run, no archive appears.
        def reached_the_minute(lines):
            if clock.now() < due - datetime.timedelta(seconds=0.5):
                self.assertEqual(self.local_archives(), [], "a run before the scheduled minute")
            return any(t.moment >= due for t in lines)

        lines = trace.wait(reached_the_minute, lead + 30, "a tick in the scheduled minute")
        early = [t for t in lines if t.moment < due]
        self.assertTrue(early, lines)
        self.assertEqual([t for t in early if t.started], [], "a run before the scheduled minute")

        ds.wait_until(self.local_archives, 60, interval=0.2, what="the archive of the scheduled run")
        w.wait_idle(60)
        started = [t for t in trace.lines() if t.started]
        self.assertEqual([t.moment.replace(second=0) for t in started], [due], started)
        self.assertEqual(len(self.local_archives()), 1, os.listdir(self.local))
        self.assertEqual(w.value("Último Backup"), "Hoje, às " + due.strftime("%H:%M"))
        self.assertEqual(w.history_rows(), 1)

        # The ticks left in that minute start nothing more.
        watched = self.assert_quiet_ticks(w, trace, archives=1)
        self.assertLess(watched[-1].moment, due + datetime.timedelta(minutes=1), "watched past the minute")
        self.assertEqual(w.history_rows(), 1)

        self.close(w)
        records = history_records(self.inst)
        self.assertEqual(len(records), 1, records)
        self.assertIn(due.strftime("%d/%m/%Y %H:%M"), records[0])

    def new_installation(self):
        self.inst = pg.Installation(self.session, self.folder_name)
        self.addCleanup(self.inst.cleanup)
        self.local = os.path.join(self.inst.root, "copias")
        os.makedirs(self.local)


class CatchUpTest(ScheduledRunTestCase):
    """A program started after a scheduled time that passed while the computer was off: the time two minutes
    before the program's clock, the last run a day before it. With catch-up on, one run makes up for it; off,
    nothing runs."""

    START = datetime.datetime.combine(datetime.date.today(), datetime.time(10, 0, 30))

    def configure_missed_time(self, catch_up):
        """catch_up: the value of ROZoruza.ini "Config"/"RecuperarBackups", or None to leave it out.
        Returns the missed scheduled moment."""
        office, _ = self.office_tree()
        missed = self.START.replace(second=0) - datetime.timedelta(minutes=2)
        self.configure([office], HORA1=missed.strftime("%H:%M"))
        last_run = missed - datetime.timedelta(days=1, hours=1)
        config = {"UltimoBackup": last_run.strftime("%d/%m/%Y %H:%M:%S")}
        if catch_up is not None:
            config["RecuperarBackups"] = catch_up
        self.inst.set_ini("Config", **config)
        return missed

    def messages_file_lines(self):
        """The lines of the last run's messages file, or None when no run wrote one."""
        try:
            with open(self.inst.path("_backupMessages.log"), "rb") as f:
                return [line for line in f.read().decode("cp1252").splitlines() if line.strip()]
        except FileNotFoundError:
            return None

    def test_catch_up_on_runs_one_backup_for_the_missed_time(self):
        missed = self.configure_missed_time("1")
        _, w, trace = self.start_at(self.START)
        ds.wait_until(self.local_archives, 60, interval=0.2, what="the archive of the catch-up run")
        w.wait_idle(60)
        self.assertEqual(len(self.local_archives()), 1, os.listdir(self.local))
        line = "Recuperando o backup perdido do horário de " + missed.strftime("%d/%m/%Y %H:%M")
        messages = self.messages_file_lines()
        self.assertIsNotNone(messages, "the run wrote no messages file")
        self.assertEqual(messages[:1], [line], messages)
        self.assertEqual(messages.count(line), 1, messages)
        self.assertIn(line, w.message_view_text())
        self.assertRegex(w.value("Último Backup"), r"^Hoje, às \d\d:\d\d$")

        # The missed time is made up for once: later ticks of the schedule start nothing.
        self.assert_quiet_ticks(w, trace, archives=1)
        self.assertEqual(len([t for t in trace.lines() if t.started]), 1, trace.lines())
        self.assertEqual(w.history_rows(), 1)
        self.close(w)
        records = history_records(self.inst)
        self.assertEqual(len(records), 1, records)
        self.assertIn("sucesso", records[0])

    def assert_nothing_runs(self, catch_up):
        self.configure_missed_time(catch_up)
        _, w, trace = self.start_at(self.START)
        trace.wait(lambda lines: any(t.when == "início" for t in lines), 30, "the catch-up after the start-up")
        self.assert_quiet_ticks(w, trace, archives=0)
        self.assertEqual([t for t in trace.lines() if t.started], [], trace.lines())
        self.assertNotRegex(w.value("Último Backup"), r"^Hoje", "the dashboard shows a run of today")
        self.assertIsNone(self.messages_file_lines(), "a run wrote its messages file")
        self.close(w)
        self.assertEqual(history_records(self.inst), [])

    def test_catch_up_off_runs_nothing(self):
        self.assert_nothing_runs("0")

    def test_catch_up_unset_runs_nothing(self):
        self.assert_nothing_runs(None)


if __name__ == "__main__":
    unittest.main()
