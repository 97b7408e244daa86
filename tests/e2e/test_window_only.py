"""The program on a desktop without a tray: a window program that can be found
in the taskbar, and that moves into a tray once one appears."""

import unittest

import desktop_session as ds
import program as pg

desktop = pg.SharedDesktop(window_manager=True, tray=False, accessibility=True)
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


class WindowOnlyTest(pg.ProgramTestCase):
    def minimised_main_window(self, pid):
        for w in pg.main_windows(desktop.session, pid):
            x = desktop.session.x
            if ds.wm_state_iconic(x, w) and "_NET_WM_STATE_HIDDEN" in ds.net_wm_state(x, w):
                return w
        return None

    def test_auto_without_a_tray_minimises_and_a_second_start_restores(self):
        self.inst.set_customer(INICIAR=1)
        proc = self.inst.start("/auto")
        try:
            ds.wait_until(lambda: (proc.poll() is None or self.fail(self.inst.log()))
                          and self.minimised_main_window(proc.pid), 20,
                          what="the main window minimised (no tray to hide in)")
            self.assertIsNone(pg.tray_icon(desktop.session, proc.pid))
            second = self.inst.start()
            self.assertEqual(pg.wait_exit(second, 15), 0)
            pg.wait_main_window(desktop.session, proc, timeout=10)
            self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True), 0, self.inst.log())
        finally:
            ds.stop_process(proc)

    def test_closing_the_window(self):
        # INICIAR, what closing does: with the start-with-the-session entry the window only minimises.
        for iniciar, ends in ((1, False), (0, True)):
            with self.subTest(iniciar=iniciar):
                self.inst.set_customer(INICIAR=iniciar)
                proc = self.inst.start()
                try:
                    window = pg.wait_main_window(desktop.session, proc)
                    ds.request_close(desktop.session.x, window)
                    if ends:
                        self.assertEqual(pg.wait_exit(proc, 15), 0, self.inst.log())
                    else:
                        ds.wait_until(lambda: self.minimised_main_window(proc.pid), 10,
                                      what="the window minimised instead of closed")
                        self.assertIsNone(proc.poll(), "the program ended on close")
                        self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True), 0, self.inst.log())
                finally:
                    ds.stop_process(proc)

    def test_a_window_restored_from_the_taskbar_shows_the_dashboard(self):
        self.inst.set_customer(INICIAR=0)
        proc = self.inst.start()
        try:
            window = pg.wait_main_window(desktop.session, proc)
            ui = pg.Accessible(desktop.session, proc.pid)
            menu = ui.wait_for("list", name="Menu")
            ui.click_at(ui.wait_for("list item", name="Relatórios", root=menu))
            ui.wait_for("label", name="Relatórios", timeout=10)  # the page's heading
            pg.xdotool(desktop.session, "windowminimize", "--sync", str(window.id))
            ds.wait_until(lambda: self.minimised_main_window(proc.pid), 10, what="the window minimised")
            # The window manager restores it, as a click on its taskbar button does.
            pg.xdotool(desktop.session, "windowactivate", str(window.id))
            pg.wait_main_window(desktop.session, proc, timeout=10)
            ui.wait_for("label", name="Dashboard", timeout=10)
            self.assertFalse(ui.find_all("label", name="Relatórios"), "the page left open is still shown")
            self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True), 0, self.inst.log())
        finally:
            ds.stop_process(proc)

    def test_a_tray_that_appears_later_receives_the_icon(self):
        self.inst.set_customer(INICIAR=0)
        proc = self.inst.start()
        try:
            window = pg.wait_main_window(desktop.session, proc)
            self.assertIsNone(pg.tray_icon(desktop.session, proc.pid))
            desktop.session.add_tray()
            self.addCleanup(desktop.session.remove_tray)
            ds.wait_until(lambda: pg.tray_icon(desktop.session, proc.pid), 20, what="the icon in the new tray")
            # From now on minimising sends the window to the tray.
            pg.xdotool(desktop.session, "windowminimize", str(window.id))
            ds.wait_until(lambda: not pg.main_windows(desktop.session, proc.pid) or
                          not any(ds.is_viewable(w) or ds.wm_state_iconic(desktop.session.x, w)
                                  for w in pg.main_windows(desktop.session, proc.pid)), 10,
                          what="the window to leave the taskbar for the tray")
            self.assertIsNone(proc.poll())
            self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True), 0, self.inst.log())
        finally:
            ds.stop_process(proc)


if __name__ == "__main__":
    unittest.main()
