"""The main window's rules on a real X desktop with a window manager and a
tray: a single border and a fixed size (no maximise, no resize); a run handed
to the program (a second start, a backup from the command line) brings the
same X window forward, never a new one; a window restored from a notice shows
the dashboard; the captions are the windows' own; requests that wait for the
service do not hold the program's end up."""

import os
import socket
import time
import unittest

from Xlib import X
from Xlib.protocol import event as xevent

import desktop_session as ds
import peers
import program as pg

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=True)
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down

NOTICE = "Agendamentos"


class MainWindowTest(pg.ProgramTestCase):
    def setUp(self):
        super().setUp()
        office = os.path.join(self.inst.root, "escritorio", "Fiscal")
        os.makedirs(office)
        with open(os.path.join(office, "nota.xml"), "w") as f:
            f.write("<nota>123</nota>\n" * 200)
        backups = os.path.join(self.inst.root, "copias")
        os.makedirs(backups)
        # Started with the session: closing the window sends it to the tray.
        self.inst.set_customer(INICIAR="true", LOCAL_BACKUP="true", LOCAL_PASTA=backups + "/",
                               LOCAL_APAGAR="false", BACK_ENVIAR="false", EMAIL_ENVIAR="false")
        for line in self.inst.cli("folders", "list").stdout.splitlines():
            codi = line.split(" ", 1)[0]
            if codi.isdigit():
                self.inst.cli("folders", "remove", codi)
        self.inst.cli("folders", "add", office)

    @property
    def x(self):
        return desktop.session.x

    def main_window_ids(self, proc):
        """The program's main windows; and no other window on screen carries the main window's caption (a
        tool looking for the program's window by its caption finds this one), the splash of the start aside."""
        ids = [w.id for w in pg.main_windows(desktop.session, proc.pid)]
        titled = [w.id for w in ds.top_windows_titled(self.x, proc.pid, pg.TITLE)
                  if ds.is_viewable(w) and w.id not in ids and
                  "_NET_WM_WINDOW_TYPE_SPLASH" not in ds.window_types(self.x, w)]
        self.assertEqual(titled, [], pg.describe_windows(desktop.session, proc.pid))
        return ids

    def to_the_tray(self, proc, window):
        ds.request_close(self.x, window)
        ds.wait_until(lambda: pg.shown_main_window(desktop.session, proc.pid) is None, 10,
                      what="the window to go to the tray")

    def shown_page(self, ui):
        """The caption of the main window's page on screen, read from its heading."""
        for caption in ("Dashboard", "Backup", "Relatórios", "Meus backups", "Restaurar", "Atualizações"):
            if ui.find_all("label", name=caption):
                return caption
        return None

    def pick_page(self, ui, caption):
        menu = ui.wait_for("list", name="Menu")
        ui.click_at(ui.wait_for("list item", name=caption, root=menu))
        ds.wait_until(lambda: self.shown_page(ui) == caption, 10, what="the page %r" % caption)

    def notice_at_rest(self, notice):
        """The notice's place once it has slid in: 5 pixels inside the bottom of the work area; else None."""
        root = self.x.screen().root
        origin = notice.translate_coords(root, 0, 0)
        left, top = -origin.x, -origin.y
        area = root.get_full_property(self.x.intern_atom("_NET_WORKAREA"), X.AnyPropertyType)
        bottom = (area.value[1] + area.value[3]) if area is not None else root.get_geometry().height
        return (left, top) if top + notice.get_geometry().height + 5 == bottom else None

    def end(self, proc):
        self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True), 0, self.inst.log())

    def test_a_single_border_and_a_fixed_size(self):
        proc = self.inst.start()
        window = pg.wait_main_window(desktop.session, proc)
        hints = window.get_wm_normal_hints()
        self.assertTrue(hints.flags & 0x10 and hints.flags & 0x20, "no minimum and maximum size hints")
        self.assertEqual((hints.min_width, hints.min_height), (895, 537))
        self.assertEqual((hints.max_width, hints.max_height), (895, 537))
        allowed = {self.x.get_atom_name(a) for a in
                   window.get_full_property(self.x.intern_atom("_NET_WM_ALLOWED_ACTIONS"), X.AnyPropertyType).value}
        self.assertIn("_NET_WM_ACTION_MINIMIZE", allowed)
        for action in ("_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"):
            self.assertNotIn(action, allowed)

        # Asked to maximise, as a title bar's double click does, the window keeps its size.
        before = window.get_geometry()
        state = self.x.intern_atom("_NET_WM_STATE")
        message = xevent.ClientMessage(window=window, client_type=state, data=(32, [
            1, self.x.intern_atom("_NET_WM_STATE_MAXIMIZED_VERT"), self.x.intern_atom("_NET_WM_STATE_MAXIMIZED_HORZ"),
            1, 0]))
        self.x.screen().root.send_event(message, event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.flush()
        grown = ds.poll_until(lambda: (lambda g: (g.width, g.height) != (before.width, before.height))(
            window.get_geometry()), 2.0)
        self.assertFalse(grown, "the window was maximised")
        self.end(proc)

    def test_a_handed_run_and_a_second_start_bring_the_same_window_forward(self):
        proc = self.inst.start()
        window = pg.wait_main_window(desktop.session, proc)
        first = window.id
        self.assertEqual(self.main_window_ids(proc), [first])

        # From the tray.
        self.to_the_tray(proc, window)
        second = self.inst.start()
        self.assertEqual(pg.wait_exit(second, 15), 0, self.inst.log())
        shown = ds.wait_until(lambda: pg.shown_main_window(desktop.session, proc.pid), 10, what="the window back")
        self.assertEqual(shown.id, first)
        self.assertEqual(self.main_window_ids(proc), [first])

        # A backup from the command line, with the window in the tray, then shown again.
        self.to_the_tray(proc, window)
        run = self.inst.cli("backup", check=False, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        self.assertEqual(self.main_window_ids(proc), [first])
        second = self.inst.start()
        self.assertEqual(pg.wait_exit(second, 15), 0, self.inst.log())
        shown = ds.wait_until(lambda: pg.shown_main_window(desktop.session, proc.pid), 10, what="the window back")
        self.assertEqual(shown.id, first)

        # A backup handed over while the window is on screen, and one more start from minimised.
        run = self.inst.cli("backup", check=False, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        pg.xdotool(desktop.session, "windowminimize", "--sync", str(first))
        ds.wait_until(lambda: pg.shown_main_window(desktop.session, proc.pid) is None, 10, what="minimised")
        second = self.inst.start()
        self.assertEqual(pg.wait_exit(second, 15), 0, self.inst.log())
        shown = ds.wait_until(lambda: pg.shown_main_window(desktop.session, proc.pid), 10, what="the window back")
        self.assertEqual(shown.id, first)
        self.assertEqual(self.main_window_ids(proc), [first])
        self.end(proc)

    def test_a_window_restored_from_a_notice_shows_the_dashboard(self):
        proc = self.inst.start()
        window = pg.wait_main_window(desktop.session, proc)
        ui = pg.Accessible(desktop.session, proc.pid)

        # Restored from the notice of a run handed over while the window was in the tray.
        self.pick_page(ui, "Atualizações")
        self.to_the_tray(proc, window)
        run = self.inst.cli("backup", check=False, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)
        notice = ds.wait_until(
            lambda: next((w for w in ds.windows_of(self.x, proc.pid)
                          if ds.window_title(self.x, w) == NOTICE and ds.is_viewable(w)), None), 10,
            what="the notice")
        left, top = ds.wait_until(lambda: self.notice_at_rest(notice), 10, what="the notice to come to rest")
        geometry = notice.get_geometry()
        pg.xdotool(desktop.session, "mousemove", str(left + geometry.width // 2), str(top + geometry.height // 2),
                   "click", "1")
        ds.wait_until(lambda: pg.shown_main_window(desktop.session, proc.pid), 10, what="the window back")
        self.assertEqual(pg.shown_main_window(desktop.session, proc.pid).id, window.id)
        ds.wait_until(lambda: self.shown_page(ui) == "Dashboard", 10,
                      what="the dashboard (showing %r)" % self.shown_page(ui))
        self.end(proc)

    def test_dialogs_carry_their_own_captions(self):
        proc = self.inst.start()
        pg.wait_main_window(desktop.session, proc)
        ui = pg.Accessible(desktop.session, proc.pid)
        ui.click_at(ui.wait_for("push button", name="Sobre o sistema...", proc=proc))
        about = ds.wait_until(lambda: ds.top_windows_titled(self.x, proc.pid, "Sobre o sistema"), 15,
                              what="the about box titled exactly \"Sobre o sistema\" (windows: %s)" %
                              pg.describe_windows(desktop.session, proc.pid))
        self.assertTrue(about)
        pg.xdotool(desktop.session, "key", "Escape")
        ds.wait_until(lambda: not ds.top_windows_titled(self.x, proc.pid, "Sobre o sistema") or not any(
            ds.is_viewable(w) for w in ds.top_windows_titled(self.x, proc.pid, "Sobre o sistema")), 10,
            what="the about box to close")
        self.end(proc)

    def test_the_program_ends_at_once_beside_requests_that_wait_for_the_service(self):
        # A service that takes the update check's and the cloud listing's requests and never answers: each
        # would wait two minutes for its time-out; the program's end must neither wait for them nor crash.
        silent = socket.socket()
        self.addCleanup(silent.close)
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        silent.settimeout(20)
        port = silent.getsockname()[1]
        peers.set_program_settings(self.inst, ApiHost="127.0.0.1", ApiPort=port, ListingPort=port,
                                   ConnectTimeout=120, StallTimeout=120)
        proc = self.inst.start()
        pg.wait_main_window(desktop.session, proc)
        ui = pg.Accessible(desktop.session, proc.pid)
        requests = []
        for page, button in (("Atualizações", "Procurar atualização"), ("Meus backups", "Pesquisar backups online")):
            self.pick_page(ui, page)
            ui.click(ui.wait_for("push button", name=button, proc=proc))
            requests.append(silent.accept()[0])
            self.addCleanup(requests[-1].close)
        asked = time.monotonic()
        self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True, timeout=150), 0, self.inst.log())
        self.assertLess(time.monotonic() - asked, 10, "the program waited for the requests")

if __name__ == "__main__":
    unittest.main()
