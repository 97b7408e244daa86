"""The settings window as a user meets it: opened from the main window's
settings picture (behind the protection password when one is set), edited,
a folder added through the folder chooser, then saved or cancelled; the
command line then sees what was stored, and a backup of the stored
configuration holds a file of the added folder. Exclusion patterns typed in
the window leave files out of two backups in a row: the archive, its .inf,
the messages and the reuse of the second run."""

import glob
import os
import subprocess
import time
import unittest
import zipfile

import desktop_session as ds
import program as pg

SETTINGS = "Configurações do sistema"
CHOOSER = "Selecione uma pasta"
ASK_PASSWORD = "Informe a senha:"

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=True)
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


class SettingsWindowTest(pg.ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.office = os.path.join(self.inst.root, "escritorio", "Fiscal")
        os.makedirs(self.office)
        with open(os.path.join(self.office, "nota.xml"), "w") as f:
            f.write("<nota>123</nota>\n" * 200)
        self.backups = os.path.join(self.inst.root, "copias")
        os.makedirs(self.backups)
        self.inst.set_customer(INICIAR="false", LOCAL_BACKUP="true", LOCAL_PASTA=self.backups + "/",
                               LOCAL_APAGAR="false", BACK_ENVIAR="false", EMAIL_ENVIAR="false")
        # No folder to back up yet: the one the test adds is the backup's only content.
        for line in self.inst.cli("folders", "list").stdout.splitlines():
            codi = line.split(" ", 1)[0]
            if codi.isdigit():
                self.inst.cli("folders", "remove", codi)

    def start(self):
        proc = self.inst.start()
        pg.wait_main_window(desktop.session, proc)
        return proc, pg.Accessible(desktop.session, proc.pid)

    def press_settings_picture(self, ui, proc):
        # With the mouse: the window it opens is modal, and an accessibility action would wait for it to close.
        ui.click_at(ui.wait_for("push button", name="Configurações", proc=proc))

    def window(self, ui, proc, name):
        def shown():
            if proc.poll() is not None:
                raise pg.ProgramError("the program ended with code %s" % proc.returncode)
            return (ui.windows(name) or [None])[0]

        return ds.wait_until(shown, 15, what="the window \"%s\"" % name)

    def wait_closed(self, ui, name):
        ds.wait_until(lambda: not ui.windows(name), 10, what="the window \"%s\" to close" % name)

    def show_page(self, ui, window, caption):
        """Picks the page in the window's page list with the mouse."""
        pages = ui.wait_for("list", name="Páginas", root=window)
        ui.click_at(ui.wait_for("list item", name=caption, root=pages))
        # The page's heading shows once the page is up.
        ui.wait_for("label", name=caption, root=window, timeout=5)

    def answer_password(self, ui, proc, typed):
        dialog = ui.dialog_with_text(ASK_PASSWORD, timeout=10, proc=proc)
        field = ui.wait_for("password text", root=dialog, timeout=5)
        ui.type_into(field, typed)
        ui.click(ui.wait_for("push button", name="OK", root=dialog))
        ds.wait_until(lambda: not ui.find_all("label", name=ASK_PASSWORD), 10,
                      what="the password question to close")

    def close(self, proc):
        self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True), 0, self.inst.log())

    def test_saved_name_and_chosen_folder_are_stored_and_backed_up(self):
        proc, ui = self.start()
        self.press_settings_picture(ui, proc)
        window = self.window(ui, proc, SETTINGS)
        # Each window's caption is its own, nothing appended.
        self.assertTrue(ds.top_windows_titled(desktop.session.x, proc.pid, SETTINGS),
                        pg.describe_windows(desktop.session, proc.pid))

        # Typed in lower case, shown and stored in capitals.
        name = ui.wait_for("text", name="Razão social", root=window)
        ui.type_into(name, "padaria nova esperanca")
        ds.wait_until(lambda: pg.text_of(name) == "PADARIA NOVA ESPERANCA", 5,
                      what="the name in capitals, read %r" % pg.text_of(name))

        self.show_page(ui, window, "Pastas")
        ui.click_at(ui.wait_for("push button", name="Inserir", root=window))
        chooser = self.window(ui, proc, CHOOSER)
        self.assertTrue(ds.top_windows_titled(desktop.session.x, proc.pid, CHOOSER),
                        pg.describe_windows(desktop.session, proc.pid))
        ui.click(ui.wait_for("page tab", name="Locais de Rede", root=chooser))
        path = ui.wait_for("text", name="Locais de Rede", root=chooser, timeout=5)
        ui.type_into(path, self.office)
        pg.xdotool(desktop.session, "key", "Return")
        # The tree opens the typed folder: its path shows above the tree.
        above = ui.wait_for("text", name="Pasta", root=chooser, timeout=10)
        ds.wait_until(lambda: pg.text_of(above) == self.office, 10,
                      what="the path above the tree, read %r" % pg.text_of(above))
        ui.click(ui.wait_for("push button", name="OK", root=chooser))
        self.wait_closed(ui, CHOOSER)
        grid = ui.wait_for("table", name="Pastas", root=window)
        ui.wait_for("table cell", name=self.office + "/", root=grid, timeout=10)

        ui.click(ui.wait_for("push button", name="Salvar | F5", root=window))
        self.wait_closed(ui, SETTINGS)
        self.close(proc)

        stored = self.inst.config()
        self.assertEqual(stored.get("NOME"), "PADARIA NOVA ESPERANCA", stored)
        folders = self.inst.cli("folders", "list").stdout
        self.assertIn(self.office + "/", folders)

        run = self.inst.cli("backup", timeout=90)
        archives = glob.glob(os.path.join(self.backups, "bak*.zip"))
        self.assertEqual(len(archives), 1, "%s\n%s" % (os.listdir(self.backups), run.stdout))
        listing = subprocess.run(["unzip", "-l", archives[0]], capture_output=True, text=True, timeout=30)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertIn("nota.xml", listing.stdout)

    def test_exclusion_patterns_typed_in_the_window_leave_files_out_of_the_backups(self):
        office = os.path.dirname(self.office)  # escritorio/, with Fiscal/nota.xml
        kept = {"Fiscal/nota.xml", "Thumbs.db"}
        for rel in ("Fiscal/rascunho.tmp", "~$planilha.xlsx", "cache/miniatura.bin", "Thumbs.db"):
            path = os.path.join(office, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write("deixar de fora: %s\n" % rel)
        self.inst.cli("folders", "add", office)
        self.inst.cli("config", "set", "Debug", "sim")
        proc, ui = self.start()
        self.press_settings_picture(ui, proc)
        window = self.window(ui, proc, SETTINGS)
        self.show_page(ui, window, "Pastas")
        # Every folder's patterns replace the defaults (Thumbs.db among them): typed one per line.
        everywhere = ui.wait_for("text", name="Excluir de todas as pastas (um padrão por linha):", root=window)
        self.assertIn("Thumbs.db", pg.text_of(everywhere))
        ui.type_into(everywhere, "~$*")
        pg.xdotool(desktop.session, "key", "Return")
        pg.xdotool(desktop.session, "type", "--delay", "5", "*.tmp")
        # The folder's own patterns, in their dialog (modal: opened with the mouse).
        ui.click_at(ui.wait_for("push button", name="Exclusões da pasta...", root=window))
        dialog = self.window(ui, proc, "Exclusões da pasta")
        own = ui.wait_for("text", name="Deixar de fora do backup, em %s/:" % office, root=dialog)
        ui.type_into(own, "cache/")
        ui.click(ui.wait_for("push button", name="OK", root=dialog))
        self.wait_closed(ui, "Exclusões da pasta")
        grid = ui.wait_for("table", name="Pastas", root=window)
        ui.wait_for("table cell", name="cache/", root=grid, timeout=10)
        ui.click(ui.wait_for("push button", name="Salvar | F5", root=window))
        self.wait_closed(ui, SETTINGS)
        self.close(proc)

        self.assertIn("exclui: cache/", self.inst.cli("folders", "list").stdout)
        self.assertEqual(self.inst.config().get("ExclusoesGlobais"), "~$*;*.tmp")
        messages_file = self.inst.path("_backupMessages.log")

        def run_backup(count):
            self.inst.cli("backup", timeout=90)
            archives = sorted(glob.glob(os.path.join(self.backups, "bak*.zip")))
            self.assertEqual(len(archives), count, os.listdir(self.backups))
            with open(messages_file, encoding="cp1252") as f:
                return archives[-1], f.read()

        archive, messages = run_backup(1)
        with zipfile.ZipFile(archive) as z:
            self.assertIsNone(z.testzip())
            prefix = office.lstrip("/") + "/"
            stored = {e[len(prefix):] for e in z.namelist() if e.startswith(prefix) and not e.endswith("/")}
        self.assertEqual(stored, kept)
        with open(archive[:-4] + ".inf", encoding="cp1252") as f:
            info = f.read()
        for left in ("rascunho.tmp", "planilha.xlsx", "miniatura.bin"):
            self.assertNotIn(left, info)
        self.assertIn("Fiscal/nota.xml|", info)
        self.assertIn("  Excluídos pelos filtros em %s/: 2 arquivos e 1 pasta\n" % office, messages)
        self.assertIn("Excluído: %s/cache/\n" % office, messages)
        self.assertIn("Excluído: %s/Fiscal/rascunho.tmp\n" % office, messages)

        # The next run (in a later second: the archive's name carries it) reuses the two stored files.
        second = int(time.time())
        ds.wait_until(lambda: int(time.time()) > second, 5, interval=0.05, what="the next second")
        _, messages = run_backup(2)
        self.assertIn("Reaproveitados do backup anterior: 2 arquivos, ", messages)

    def test_protection_password_guards_the_window_and_cancel_stores_nothing(self):
        self.inst.cli("config", "password", "protection", input="segredo\n")
        before = self.inst.config()
        proc, ui = self.start()

        # A wrong password opens nothing.
        self.press_settings_picture(ui, proc)
        self.answer_password(ui, proc, "errada")
        self.assertFalse(ds.poll_until(lambda: ui.windows(SETTINGS), 2.0),
                         "the settings window opened after a wrong password")

        # The right one, typed in lower case, opens it.
        self.press_settings_picture(ui, proc)
        self.answer_password(ui, proc, "segredo")
        window = self.window(ui, proc, SETTINGS)
        name = ui.wait_for("text", name="Razão social", root=window)
        ui.type_into(name, "nome descartado")
        ui.click(ui.wait_for("push button", name="Cancelar", root=window))
        self.wait_closed(ui, SETTINGS)
        self.close(proc)

        self.assertEqual(self.inst.config(), before)


if __name__ == "__main__":
    unittest.main()
