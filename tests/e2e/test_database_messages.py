"""The configuration database at start-up: missing, or held by another
process (the command line, isql), the program says so in a dialog and ends
with its own exit code; it never waits for the database."""

import os
import select
import subprocess
import unittest

import desktop_session as ds
import program as pg

MISSING = "o arquivo de configurações do sistema não foi encontrado"
OPEN_FAILED = "Erro ao abrir as configurações do sistema!"

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=True)
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


class DatabaseAtStartTest(pg.ProgramTestCase):
    def answer_and_wait_exit(self, text):
        proc = self.inst.start()
        ui = pg.Accessible(desktop.session, proc.pid)
        dialog = ui.dialog_with_text(text, timeout=30, proc=proc)
        ui.click(ui.wait_for("push button", name="OK", root=dialog))
        return pg.wait_exit(proc, 20)

    def test_missing_database_is_said_and_ends_with_4(self):
        os.remove(self.inst.path("ROZORUZA.FDB"))
        self.assertEqual(self.answer_and_wait_exit(MISSING), 4, self.inst.log())

    def test_database_held_by_another_process_is_said_and_ends_with_3(self):
        # isql attaches the file embedded, with the lock folder the program uses.
        lock = os.path.join(self.inst.env["XDG_RUNTIME_DIR"], "rozoruza", "fblock")
        os.makedirs(lock, mode=0o700, exist_ok=True)
        env = dict(self.inst.env, FIREBIRD_LOCK=lock)
        holder = subprocess.Popen(["isql-fb", "-q", "-user", "SYSDBA", self.inst.path("ROZORUZA.FDB")],
                                  env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, **ds.child_options())

        def release():
            try:
                holder.stdin.close()
            except OSError:
                pass
            ds.stop_process(holder, grace=5.0)

        self.addCleanup(release)
        holder.stdin.write("select 'aberto' from rdb$database;\n")
        holder.stdin.flush()
        seen = []

        def answered():
            # Reads only what is there, so the wait stays bounded.
            if select.select([holder.stdout], [], [], 0.1)[0]:
                seen.append(os.read(holder.stdout.fileno(), 4096).decode("utf-8", "replace"))
            return "aberto" in "".join(seen)

        ds.wait_until(answered, 20, what="isql to hold the database")

        self.assertEqual(self.answer_and_wait_exit(OPEN_FAILED), 3, self.inst.log())


if __name__ == "__main__":
    unittest.main()
