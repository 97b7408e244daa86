"""Start-up, single instance, the tray, the end of the program and its
start-with-the-session entry, on a desktop with a window manager and a tray."""

import glob
import os
import resource
import socket
import subprocess
import unittest

import desktop_session as ds
import program as pg

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=True)
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


class ProgramTestCase(pg.ProgramTestCase):
    def instance_files(self):
        """The single instance's lock file and socket in the private runtime folder."""
        return glob.glob(os.path.join(self.inst.env["XDG_RUNTIME_DIR"], "rozoruza", "TfmMainBack-*"))

    def assert_ends_cleanly(self, proc):
        """Closed by the user (Ctrl held: the program ends even when it starts with the session)."""
        code = pg.close_program(desktop.session, proc, ctrl=True)
        self.assertEqual(code, 0, "exit code after closing; program output:\n" + self.inst.log())


def core_file_limit(pid):
    """The soft and hard "Max core file size" of a process, as /proc/PID/limits shows them."""
    with open("/proc/%d/limits" % pid) as f:
        for line in f:
            if line.startswith("Max core file size"):
                return tuple(line[len("Max core file size"):].split()[:2])
    raise AssertionError("no core file size in /proc/%d/limits" % pid)


class StartAndSingleInstanceTest(ProgramTestCase):
    def test_start_shows_main_window_and_a_second_start_brings_it_forward(self):
        # What a run killed halfway left: its staging folder with the archive, and partial copies.
        local = os.path.join(self.inst.root, "copias")
        self.inst.set_customer(INICIAR=0, LOCAL_BACKUP="true", LOCAL_PASTA=local + "/")
        staging = os.path.join(self.inst.home, ".cache", "RO-ZORUZA")
        os.makedirs(os.path.join(staging, "BD"))
        name = "bak 2024-03-15 14;05;09 LOJATESTE (%s).zip" % socket.gethostname()
        for path in (os.path.join(staging, ".rozoruza-staging"), os.path.join(staging, name),
                     os.path.join(local, "." + name + ".part"),
                     os.path.join(local, ".bak 2024-03-15 14;05;09 LOJATESTE (OUTRO-PC).zip.part")):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(b"z" * 4096)
        # Started where core dumps are allowed, the program turns them off for itself: a dump would hold the
        # passwords it read in clear. (Where the tests' own hard limit is 0 already there is nothing to see.)
        soft, hard = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, (soft, hard))
        first = self.inst.start()
        window = pg.wait_main_window(desktop.session, first)
        self.assertEqual(core_file_limit(first.pid), ("0", "0"))
        self.assertFalse(os.path.exists(staging), "the killed run's staging folder is cleared at start")
        self.assertEqual(os.listdir(local), [".bak 2024-03-15 14;05;09 LOJATESTE (OUTRO-PC).zip.part"])
        # The window a user sees is the one the accessibility tree shows as the program's frame.
        ui = pg.Accessible(desktop.session, first.pid)
        ds.wait_until(lambda: ui.windows(), 15, what="the accessible window %r" % pg.TITLE)

        pg.xdotool(desktop.session, "windowminimize", "--sync", str(window.id))
        ds.wait_until(lambda: pg.shown_main_window(desktop.session, first.pid) is None, 10,
                      what="the window to minimise")

        second = self.inst.start()
        self.assertEqual(pg.wait_exit(second, 15), 0, "second start's exit code:\n" + self.inst.log())
        restored = ds.wait_until(lambda: pg.shown_main_window(desktop.session, first.pid), 10,
                                 what="the first instance's window to come back")
        ds.wait_until(lambda: ds.active_window(desktop.session.x) == restored.id, 10,
                      what="the first instance's window to become the active window")
        self.assertIsNone(first.poll(), "the first instance ended")
        self.assert_ends_cleanly(first)

    def test_sigterm_writes_the_window_placement_and_exits_0(self):
        self.inst.set_customer(INICIAR=0)
        proc = self.inst.start()
        window = pg.wait_main_window(desktop.session, proc)
        before = ds.frame_origin(desktop.session.x, window)
        target = (420, 260) if abs(before[0] - 420) > 100 or abs(before[1] - 260) > 100 else (120, 90)
        pg.xdotool(desktop.session, "windowmove", "--sync", str(window.id), str(target[0]), str(target[1]))
        moved = ds.wait_until(lambda: (lambda o: o if abs(o[0] - target[0]) < 60 and abs(o[1] - target[1]) < 60
                                       else None)(ds.frame_origin(desktop.session.x, window)), 10,
                              what="the window to move")
        self.assertEqual(len(self.instance_files()), 2, "the lock file and the socket")
        code = pg.end_program(proc)
        self.assertEqual(code, 0, "exit code after SIGTERM; program output:\n" + self.inst.log())
        self.assertEqual(self.instance_files(), [], "lock file and socket are removed at the end")

        forms = self.inst.ini().get("Formulários")
        self.assertIsNotNone(forms, "ROZoruza.ini has no [Formulários] section: %r" % self.inst.ini())
        placements = {k: v for k, v in forms.items() if k.endswith("(1280x800)")}
        self.assertTrue(placements, "no placement for the 1280x800 screen in %r" % forms)
        for key, value in placements.items():
            parts = value.split(",")
            self.assertEqual(len(parts), 5, "%s=%s" % (key, value))
            top, left, height, width, maximised = (int(p) for p in parts)
            # top and left of the window, whether counted at its frame or its client area
            self.assertLess(abs(left - moved[0]), 60, "%s=%s, window at %s" % (key, value, moved))
            self.assertLess(abs(top - moved[1]), 60, "%s=%s, window at %s" % (key, value, moved))
            self.assertGreater(height, 0)
            self.assertGreater(width, 0)
            self.assertEqual(maximised, 0)


    def test_sigterm_while_starting_exits_0(self):
        # As soon as the first window (the splash) is up: the database may still be opening.
        self.inst.set_customer(INICIAR=0)
        for attempt in range(3):
            with self.subTest(attempt=attempt):
                proc = self.inst.start()
                try:
                    ds.wait_until(lambda: (proc.poll() is None or self.fail("ended: " + self.inst.log())) and any(
                        ds.is_viewable(w) for w in ds.windows_of(desktop.session.x, proc.pid)), 20, interval=0.005,
                        what="the program's first window")
                    self.assertEqual(pg.end_program(proc), 0, "exit code after SIGTERM:\n" + self.inst.log())
                finally:
                    ds.stop_process(proc)

    def test_sigterm_at_each_step_of_the_start_exits_0_and_leaves_the_database_sound(self):
        # The test hook holds the start-up at the named step until SIGTERM arrives: before the application
        # exists, with the splash up, inside the opening of ROZORUZA.FDB before its schema upgrades, with the
        # database open before the main window, and with the window shown before the event loop. Each start
        # is a first one: the installer's database. A step under way runs to its end and the request is
        # honoured after it: SIGTERM before the database is opened leaves it untouched; from inside its
        # opening on, the schema upgrades are done.
        upgraded = {"start": False, "splash": False, "schema": True, "window": True, "events": True}
        for step, upgrades_done in upgraded.items():
            with self.subTest(step=step):
                inst = pg.Installation(desktop.session)
                self.addCleanup(inst.cleanup)
                proc = inst.start(env=dict(inst.env, ROZORUZA_TEST_PAUSE_AT=step))
                try:
                    ds.wait_until(lambda: (proc.poll() is None or self.fail("ended: " + inst.log()))
                                  and "pausa em " + step in inst.log(), 30, what="the start-up to pause at " + step)
                    self.assertEqual(pg.end_program(proc), 0, "exit code after SIGTERM:\n" + inst.log())
                finally:
                    ds.stop_process(proc)
                self.assertNotIn("terminate called", inst.log())
                # Sound, and the next start opens it: the schema it finds is this version's (the upgrades that
                # start made were whole), or the installer's when the start ended before opening it.
                self.assertEqual(database_problems(inst), "")
                left = schema_version(inst)
                inst.set_customer(INICIAR=0)
                current = schema_version(inst)
                self.assertIsInstance(current, int)
                self.assertEqual(left, current if upgrades_done else None)


def _embedded_env(inst):
    """The program's lock folder, so the Firebird tools attach the file as the program does."""
    lock = os.path.join(inst.env["XDG_RUNTIME_DIR"], "rozoruza", "fblock")
    os.makedirs(lock, mode=0o700, exist_ok=True)
    return dict(inst.env, FIREBIRD_LOCK=lock)


def database_problems(inst):
    """What a full validation of ROZORUZA.FDB reports (nothing when it is sound)."""
    done = subprocess.run(["gfix", "-v", "-full", "-user", "SYSDBA", inst.path("ROZORUZA.FDB")],
                          env=_embedded_env(inst), capture_output=True, text=True, timeout=60)
    return (done.stdout + done.stderr).strip() + ("" if done.returncode == 0 else " (exit %d)" % done.returncode)


def schema_version(inst):
    """The schema version stored in ROZORUZA.FDB; None before the first upgrade made its table."""
    done = subprocess.run(["isql-fb", "-q", "-user", "SYSDBA", inst.path("ROZORUZA.FDB")],
                          input="set list on; select versao from versaoBanco;\n", env=_embedded_env(inst),
                          capture_output=True, text=True, timeout=60)
    for line in done.stdout.splitlines():
        name, _, value = line.partition(" ")
        if name.upper() == "VERSAO":
            return int(value.strip())
    if "VERSAOBANCO" in done.stderr.upper() and done.returncode != 0:
        return None
    return "no version in %r %r" % (done.stdout, done.stderr)


class TrayTest(ProgramTestCase):
    def test_auto_starts_hidden_in_the_tray(self):
        self.inst.set_customer(INICIAR=0)
        for switch in ("/auto", "/AUTO", "-auto"):
            with self.subTest(switch=switch):
                proc = self.inst.start(switch)
                try:
                    icon = ds.wait_until(lambda: (proc.poll() is None or self.fail("ended: " + self.inst.log()))
                                         and pg.tray_icon(desktop.session, proc.pid), 20, what="the tray icon")
                    self.assertTrue(ds.is_viewable(icon))
                    pg.wait_ready(desktop.session, proc)
                    ds.wait_until(lambda: pg.shown_main_window(desktop.session, proc.pid) is None, 10,
                                  what="the main window to leave the screen")
                    # Created, but not on screen: not minimised to a taskbar either.
                    self.assertTrue(pg.main_windows(desktop.session, proc.pid), "the main window was never created")
                    for w in pg.main_windows(desktop.session, proc.pid):
                        self.assertFalse(ds.is_viewable(w))
                    ui = pg.Accessible(desktop.session, proc.pid)
                    self.assertEqual(ui.windows(), [], "a window is showing after %s" % switch)
                    self.assert_ends_cleanly(proc)
                finally:
                    ds.stop_process(proc)


class UninstallTest(ProgramTestCase):
    def test_uninstall_ends_every_instance(self):
        self.inst.set_customer(INICIAR=0)
        # A second instance of the same program file for another user's home and program folder.
        other = pg.Installation(desktop.session)
        self.addCleanup(other.cleanup)
        other.set_customer(INICIAR=0)
        other_env = dict(other.env, ROZORUZA_HOME=other.folder)
        for switch in ("/u", "uninstall", "/U"):
            with self.subTest(switch=switch):
                first = self.inst.start()
                second = self.inst.start("/auto", env=other_env)
                try:
                    pg.wait_main_window(desktop.session, first)
                    ds.wait_until(lambda: pg.tray_icon(desktop.session, second.pid), 20,
                                  what="the second instance's tray icon")
                    pg.wait_ready(desktop.session, second)
                    caller = self.inst.start(switch)
                    pg.wait_exit(caller, 15)
                    for proc in (first, second):
                        ds.wait_until(lambda: proc.poll() is not None, 15, what="instance %d to end" % proc.pid)
                    self.assertEqual(pg.main_windows(desktop.session, first.pid), [])
                finally:
                    ds.stop_process(first)
                    ds.stop_process(second)


class AutostartEntryTest(unittest.TestCase):
    def test_entry_follows_iniciar(self):
        # folder name, INICIAR, an old entry present before the start, the Exec value expected (None: no file)
        cases = [
            ("programa", 1, False, "{exe} /auto"),
            ("pasta do programa", 1, True, '"{exe}" /auto'),
            ("programa", 0, True, None),
        ]
        for folder_name, iniciar, stale, expected in cases:
            with self.subTest(folder=folder_name, iniciar=iniciar, stale=stale):
                inst = pg.Installation(desktop.session, folder_name)
                self.addCleanup(inst.cleanup)
                entry = os.path.join(inst.home, ".config", "autostart", "ROZoruza.desktop")
                inst.set_customer(INICIAR=iniciar)
                if stale:
                    os.makedirs(os.path.dirname(entry), exist_ok=True)
                    with open(entry, "w") as f:
                        f.write("[Desktop Entry]\nType=Application\nName=RO-Zoruza\nExec=/antigo/rozoruza /auto\n")
                proc = inst.start()
                pg.wait_main_window(desktop.session, proc)
                if expected is None:
                    ds.wait_until(lambda: not os.path.exists(entry), 10, what="the entry to be removed")
                else:
                    want = expected.format(exe=os.path.realpath(inst.exe))
                    ds.wait_until(lambda: exec_line(entry) == want, 10,
                                  what="Exec=%s in the entry (now %r)" % (want, exec_line(entry)))
                self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True), 0, inst.log())
                # The program's end leaves the entry as the setting made it.
                if expected is None:
                    self.assertFalse(os.path.exists(entry))
                else:
                    self.assertEqual(exec_line(entry), want)
                    with open(entry, encoding="utf-8") as f:
                        self.assertEqual(f.readline().strip(), "[Desktop Entry]")


def exec_line(entry):
    """The Exec value of a desktop entry; None when the file is missing."""
    try:
        with open(entry, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    values = [line[len("Exec="):] for line in lines if line.startswith("Exec=")]
    return values[0] if values else ""


if __name__ == "__main__":
    unittest.main()
