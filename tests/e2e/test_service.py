"""The desktop program and the headless service (rozoruza-cli service) of a program folder never run
together. Started while the service runs for its folder, the desktop program says so in a dialog and ends
with exit code 3, and the service goes on answering the command line; the same when this user's service
runs for another program folder (it holds the user's single instance and answers the bring-forward request
with why). Started beside this user's open desktop program, the service says so and ends with exit code 3,
and the desktop program goes on."""

import os
import shutil
import signal
import subprocess
import unittest

import desktop_session as ds
import program as pg

SERVICE_STARTED = "Serviço do RO-Zoruza iniciado"
SERVICE_HOLDS = "O serviço do RO-Zoruza (rozoruza-cli service"
DESKTOP_OPEN = "O programa RO-Zoruza está aberto nesta sessão"
FROM_SERVICE = "(informado pelo serviço do RO-Zoruza)"

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=True)
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


class DesktopBesideServiceTest(pg.ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.inst.set_customer(INICIAR="false")

    def start_service(self, folder=None):
        """The service of folder (default: the test's program folder), once its journal says it started."""
        folder = folder or self.inst.folder
        log_path = os.path.join(self.inst.root, "servico-%s.log" % os.path.basename(folder))
        env = dict(self.inst.env, ROZORUZA_HOME=folder + "/")
        with open(log_path, "wb") as log:
            proc = subprocess.Popen([os.path.join(folder, "rozoruza-cli"), "service"], cwd=folder, env=env,
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                    **ds.child_options())
        self.addCleanup(ds.stop_process, proc, 10.0)

        def started():
            if proc.poll() is not None:
                raise pg.ProgramError("the service ended with %s:\n%s" % (proc.returncode, read(log_path)))
            return SERVICE_STARTED in read(log_path)

        ds.wait_until(started, 40, interval=0.1, what="the service's start")
        return proc, log_path

    def refused_with_dialog(self, text):
        """Starts the desktop program, which shows text in a dialog; OK ends it. Its exit code."""
        proc = self.inst.start()
        ui = pg.Accessible(desktop.session, proc.pid)
        dialog = ui.dialog_with_text(text, timeout=40, proc=proc)
        ui.click(ui.wait_for("push button", name="OK", root=dialog))
        return pg.wait_exit(proc, 20)

    def test_the_desktop_program_says_that_the_service_holds_its_folder_and_ends(self):
        service, log = self.start_service()
        self.assertEqual(self.refused_with_dialog(SERVICE_HOLDS), 3, self.inst.log())
        self.assertIsNone(service.poll(), "the service ended with the refused program")
        self.assertIn(FROM_SERVICE, self.inst.cli("status", timeout=30).stdout)
        service.send_signal(signal.SIGTERM)
        self.assertEqual(service.wait(timeout=60), 0, read(log))

    def test_this_users_service_of_another_folder_answers_the_bring_forward_request_with_why(self):
        other = os.path.join(self.inst.root, "outra-pasta")
        shutil.copytree(self.inst.folder, other, symlinks=True)
        service, log = self.start_service(other)
        self.assertEqual(self.refused_with_dialog("está em execução para este usuário"), 3, self.inst.log())
        self.assertIsNone(service.poll())
        service.send_signal(signal.SIGTERM)
        self.assertEqual(service.wait(timeout=60), 0, read(log))

    def test_the_service_refuses_to_start_beside_the_open_desktop_program(self):
        proc = self.inst.start()
        # Its window is made once it holds the database: a command line that read the database meanwhile
        # would hold it at the moment the program opens it.
        pg.wait_ready(desktop.session, proc, 40)
        # The window answers on its socket: it holds the database and the single instance now.
        def answers():
            if proc.poll() is not None:
                raise pg.ProgramError("the program ended with %s:\n%s" % (proc.returncode, self.inst.log()))
            return "(informado pelo programa RO-Zoruza aberto)" in self.inst.cli("status", check=False,
                                                                                 timeout=30).stdout

        ds.wait_until(answers, 40, interval=0.2, what="the open program answering status")
        self.assertIsNone(proc.poll(), self.inst.log())
        done = subprocess.run([self.inst.path("rozoruza-cli"), "service"], cwd=self.inst.folder, env=self.inst.env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 3, done.stdout + done.stderr)
        self.assertIn(DESKTOP_OPEN, done.stderr)
        self.assertIsNone(proc.poll(), "the open program ended")
        self.assertFalse(os.path.exists(self.inst.path(".rozoruza-service.lock")))
        self.assertEqual(pg.end_program(proc), 0, self.inst.log())


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read().decode("utf-8", "replace")
    except OSError:
        return ""


if __name__ == "__main__":
    unittest.main()
