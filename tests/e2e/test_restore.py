"""Restoring from the window as a user does it, through the accessibility tree:
the "Restaurar" page lists the archives a real run of the stored configuration
made (the local folder's and, through the fake service API and the FTP
server, the cloud's); a ticked folder of an opened archive is restored into
another folder and compared byte for byte; restored again, the conflict is
answered "Manter os dois" for all; a restore cancelled in the middle of a
large file (held there by the restore's pause hook, never by slowness), where
closing the window is refused with a message, leaves nothing of it. A cloud archive is downloaded, read back and opened;
"Testar" proves its database dump restorable and refuses a truncated one;
"Restaurar banco de dados…" makes a new database file that the Firebird
server opens."""

import json
import os
import subprocess
import zipfile

import desktop_session as ds
import peers
import program as pg

PAGE = "Restaurar"
PAUSE_AFTER = 1 << 20  # the restore of the large file waits here for "Cancelar"
RESTORE_ACTIVE_ON_CLOSE = "Há uma restauração em andamento."

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=True, peers={
    "ftp": lambda: peers.FtpServer().start(),
    "api": lambda: peers.ServiceApi().start(),
    "firebird": lambda: peers.FirebirdServer().start(),
})
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


def read(path):
    with open(path, "rb") as f:
        return f.read()


def files_below(folder):
    """Every file below folder (relative paths); folders left out."""
    found = []
    for top, _, names in os.walk(folder):
        found += [os.path.relpath(os.path.join(top, n), folder) for n in names]
    return sorted(found)


class RestoreWindow:
    """The page's controls, found by role and name."""

    def __init__(self, proc):
        self.proc = proc
        self.ui = pg.Accessible(desktop.session, proc.pid)
        self.window = pg.wait_main_window(desktop.session, proc, timeout=30)
        # The splash of the start lies over the middle of the window until it goes; clicks would land on it.
        ds.wait_until(lambda: not [w for w in ds.windows_of(desktop.session.x, proc.pid) if ds.is_viewable(w) and
                                   "_NET_WM_WINDOW_TYPE_SPLASH" in ds.window_types(desktop.session.x, w)],
                      20, interval=0.05, what="the splash to go")

    def wait_for(self, role, name=None, contains=None, root=None, timeout=20.0):
        return self.ui.wait_for(role, name=name, contains=contains, root=root, timeout=timeout, proc=self.proc)

    def named(self, name, timeout=20.0):
        """The control with this accessible name, whatever its role (the tree is a "tree table" or a "tree")."""
        def present():
            if self.proc.poll() is not None:
                raise pg.ProgramError("the program ended with %s" % self.proc.returncode)
            queue, seen = [self.ui.application()], 0
            while queue and seen < 6000:
                node = queue.pop(0)
                seen += 1
                try:
                    if node is None:
                        continue
                    if node.name == name and node.getState().contains(self.ui.atspi.STATE_SHOWING):
                        return node
                    queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
                except Exception:
                    continue
            return None

        return ds.wait_until(present, timeout, interval=0.1, what="the control %r" % name)

    def button(self, name, root=None):
        return self.wait_for("push button", name=name, root=root)

    def enabled(self, node):
        return node.getState().contains(self.ui.atspi.STATE_ENABLED)

    def show_page(self):
        menu = self.wait_for("list", name="Menu")
        self.ui.click_at(self.wait_for("list item", name=PAGE, root=menu))
        self.wait_for("label", name=PAGE)

    def cell(self, name, container):
        """A cell of the grid ("Backups") or of the tree ("Conteúdo do backup") named as shown."""
        def present():
            found = [n for n in self.ui.find_all("table cell", name=name) if self._inside(n, container)]
            return found[0] if found else None
        return ds.wait_until(present, 20, interval=0.1, what="the cell %r of %s" % (name, container))

    def _inside(self, node, container):
        for _ in range(12):
            node = node.parent
            if node is None:
                return False
            if node.name == container:
                return True
        return False

    def idle(self, timeout=60):
        """The page's work is over: "Cancelar" of the work strip is gone."""
        ds.wait_until(lambda: not self.ui.find_all("push button", name="Cancelar"), timeout, interval=0.1,
                      what="the page's work to end")

    def answer(self, contains, button="OK", check=None, timeout=60):
        """The dialog showing a text holding contains: its text, after ticking check and pressing button."""
        dialog = self.ui.dialog_with_text(contains, timeout=timeout, proc=self.proc)
        label = self.ui.wait_for("label", contains=contains, root=dialog, timeout=5)
        text = label.name or pg.text_of(label)
        if check:
            box = self.wait_for("check box", name=check, root=dialog)
            self.ui.click(box)
            ds.wait_until(lambda: box.getState().contains(self.ui.atspi.STATE_CHECKED), 5, what="%r ticked" % check)
        self.ui.click(self.button(button, root=dialog))
        ds.wait_until(lambda: not self.ui.find_all("label", contains=contains), 10, what="the dialog to close")
        return text

    def open_archive(self, cell_name):
        cell = self.cell(cell_name, "Backups")
        self.ui.click_at(cell)
        # The click goes through X, the button's action through the accessibility bus: one after the other.
        ds.wait_until(lambda: cell.getState().contains(self.ui.atspi.STATE_SELECTED), 5,
                      what="the row of %r selected" % cell_name)
        self.ui.click(self.button("Abrir"))
        self.wait_for("push button", name="Voltar", timeout=120)
        self.named("Conteúdo do backup")

    def search(self, text):
        field = self.wait_for("text", name="Pesquisar")
        self.ui.type_into(field, text)

    def tick(self, name, ticked=True):
        """Selects the tree's row with the mouse and ticks (or unticks) it with the space bar."""
        cell = self.cell(name, "Conteúdo do backup")
        self.ui.click_at(cell)
        ds.wait_until(lambda: cell.getState().contains(self.ui.atspi.STATE_SELECTED), 5, what="%r selected" % name)
        pg.xdotool(desktop.session, "key", "space")
        ds.wait_until(lambda: cell.getState().contains(self.ui.atspi.STATE_CHECKED) == ticked, 5,
                      what="%r %s" % (name, "ticked" if ticked else "unticked"))

    def restore_into(self, folder):
        # With the mouse: the dialog is modal, and an accessibility action would wait for it.
        self.ui.click_at(self.button("Restaurar…"))
        dialog = self.ui.dialog_with_text("Restaurar ", timeout=15, proc=self.proc)
        field = self.wait_for("text", name="Pasta de destino", root=dialog)
        field.queryEditableText().setTextContents(folder)
        ds.wait_until(lambda: pg.text_of(field) == folder, 5, what="the target folder typed")
        self.ui.click(self.button("Restaurar", root=dialog))


class RestoreTestCase(pg.ProgramTestCase):
    def setUp(self):
        super().setUp()
        self.local = os.path.join(self.inst.root, "copias")
        os.makedirs(self.local)
        self.procs = []
        # The cloud lists only what a test publishes there.
        desktop.api.set_route("/backups/v2/files", "[]")

    def tearDown(self):
        for proc in self.procs:
            ds.stop_process(proc)

    def office(self, large_mib=0):
        office = os.path.join(self.inst.root, "escritório")
        files = {
            "Fiscal/2026/nota-0001.xml": "<nota><numero>1</numero></nota>\n" * 40,
            "Fiscal/2026/nota-0002.xml": "<nota><numero>2</numero></nota>\n" * 70,
            "Fiscal/leia-me.txt": "Notas fiscais do escritório\n",
            "Contábil/balanço.csv": "conta;saldo\n1.1.01;1000,00\n" * 200,
        }
        for rel, text in files.items():
            path = os.path.join(office, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        if large_mib:
            block = os.urandom(1 << 20)
            with open(os.path.join(office, "grande.bin"), "wb") as f:
                for _ in range(large_mib):
                    f.write(block)
        return office

    def run_backup(self, folders, database=None, cloud=False):
        """One real run of the stored configuration with the command line; the archive in the local folder."""
        peers.point_at_peers(self.inst, desktop.api, desktop.firebird)
        self.inst.set_customer(INICIAR="false", LOCAL_BACKUP="true", LOCAL_PASTA=self.local + "/",
                               LOCAL_APAGAR="false", BACK_ENVIAR="false", EMAIL_ENVIAR="false")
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
        self.inst.cli("backup", timeout=180)
        archives = sorted(n for n in os.listdir(self.local) if n.endswith(".zip"))
        self.assertEqual(len(archives), 1, os.listdir(self.local))
        return os.path.join(self.local, archives[0])

    def start(self, env=None):
        proc = self.inst.start(env=dict(self.inst.env, **(env or {})))
        self.procs.append(proc)
        w = RestoreWindow(proc)
        w.show_page()
        return w

    def close(self, w):
        self.assertEqual(pg.close_program(desktop.session, w.proc, ctrl=True), 0, self.inst.log())


class FilesTest(RestoreTestCase):
    def test_a_ticked_folder_comes_back_then_both_are_kept_then_a_cancel_leaves_nothing(self):
        office = self.office(large_mib=8)
        self.run_backup([office])
        w = self.start(env={"ROZORUZA_TEST_PAUSE_RESTORE_AFTER": str(PAUSE_AFTER)})
        w.cell("Pasta local", "Backups")
        w.open_archive("Pasta local")

        # The folder found by the search, ticked, restored into another folder.
        w.search("Fiscal")
        w.tick("Fiscal")
        target = os.path.join(self.inst.root, "restaurado")
        w.restore_into(target)
        summary = w.answer("Restaurados:")
        self.assertIn("Restaurados: 3", summary)
        self.assertIn("Em: " + target, summary)
        below = target + office
        self.assertEqual(files_below(below), ["Fiscal/2026/nota-0001.xml", "Fiscal/2026/nota-0002.xml",
                                              "Fiscal/leia-me.txt"])
        for rel in files_below(below):
            self.assertEqual(read(os.path.join(below, rel)), read(os.path.join(office, rel)), rel)

        # Again into the same folder: one question, "Manter os dois" for all.
        w.restore_into(target)
        w.answer("Este arquivo já existe", button="Manter os dois", check="para todos")
        summary = w.answer("Restaurados:")
        self.assertIn("Restaurados: 3", summary)
        self.assertFalse(w.ui.find_all("label", contains="Este arquivo já existe"), "a second question came")
        for rel in ("Fiscal/2026/nota-0001", "Fiscal/2026/nota-0002"):
            self.assertEqual(read(os.path.join(below, rel + " (restaurado).xml")),
                             read(os.path.join(office, rel + ".xml")))
        self.assertEqual(len(files_below(below)), 6, files_below(below))

        # The large file alone: cancelled while the restore waits in its middle.
        w.search("Fiscal")
        w.tick("Fiscal", ticked=False)
        w.search("grande")
        w.tick("grande.bin")
        cancelled = os.path.join(self.inst.root, "cancelado")
        w.restore_into(cancelled)
        bar = w.wait_for("progress bar", name="Progresso")
        ds.wait_until(lambda: bar.queryValue().currentValue >= 10, 30, interval=0.1,
                      what="the restore in the middle of the large file")
        # Closing the window meanwhile is refused with a message; the restore goes on.
        ds.request_close(desktop.session.x, w.window)
        w.answer(RESTORE_ACTIVE_ON_CLOSE)
        self.assertIsNone(w.proc.poll(), "the program ended in the middle of its restore")
        self.assertIsNotNone(pg.shown_main_window(desktop.session, w.proc.pid), "the window left the screen")
        w.ui.click(w.button("Cancelar"))
        self.assertIn("RESTAURAÇÃO CANCELADA!", w.answer("RESTAURAÇÃO CANCELADA!"))
        w.idle()
        self.assertEqual(files_below(cancelled), [], "a part of the cancelled file was left")
        self.close(w)


class CloudAndDatabasesTest(RestoreTestCase):
    def test_a_cloud_archive_opens_its_dump_tests_sound_and_becomes_a_new_database(self):
        office = self.office()
        database = desktop.firebird.create_database("LOJA.FDB", rows=50)
        archive = self.run_backup([office], database=database, cloud=True)
        name = os.path.basename(archive)
        uploaded = desktop.ftp.files(name[:-4], ".zip")
        self.assertEqual(len(uploaded), 1, desktop.ftp.files())
        size = os.path.getsize(os.path.join(desktop.ftp.root, uploaded[0]))
        desktop.api.set_route("/backups/v2/files", json.dumps([{"file": name, "size": size,
                                                                "date": "15/12/2026 22:00"}]))
        # An older archive of this computer whose dump was cut in half.
        truncated = os.path.join(self.local, "bak 2020-01-01 08;00;00" + name[len("bak 2026-12-15 08;30;00"):])
        with zipfile.ZipFile(archive) as source, zipfile.ZipFile(truncated, "w", zipfile.ZIP_DEFLATED) as cut:
            for entry in source.infolist():
                data = source.read(entry)
                cut.writestr(entry, data[:len(data) // 2] if entry.filename.endswith(".bak") else data)

        tmp = self.inst.env["TMPDIR"]
        w = self.start()
        w.open_archive("Nuvem")
        details = w.wait_for("label", contains="Nuvem · ")
        self.assertIn("verificado em", details.name)
        self.assertTrue([n for n in os.listdir(tmp) if n.startswith("rz-nuvem-")], os.listdir(tmp))

        w.ui.click(w.button("Testar"))
        result = w.answer("Teste de restauração")
        self.assertIn("BD/LOJA0.bak: restaurável (1 tabela(s))", result)

        # The dump into a new database file, which the server then opens.
        w.ui.click_at(w.cell("LOJA0.bak", "Conteúdo do backup"))
        w.ui.click_at(w.button("Restaurar banco de dados…"))
        w.wait_for("dialog", name="Restaurar banco de dados")
        new_file = os.path.join(desktop.firebird.base, "LOJA-RESTAURADO.FDB")
        pg.xdotool(desktop.session, "key", "--clearmodifiers", "ctrl+a", "BackSpace")
        pg.xdotool(desktop.session, "type", "--delay", "5", new_file)
        pg.xdotool(desktop.session, "key", "Return")
        said = w.answer("Banco de dados restaurado em:")
        self.assertIn(new_file, said)
        self.assertIn("1 tabela(s)", said)
        sql = "CONNECT '%s' USER 'SYSDBA' PASSWORD '%s';\nSELECT COUNT(*) FROM CLIENTES;\n" % (
            desktop.firebird.connection(new_file), desktop.firebird.password)
        done = subprocess.run(["isql-fb", "-q"], input=sql, capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn("50", done.stdout.split(), done.stdout)

        # Closed, the cloud archive's copy goes; the truncated dump is refused.
        w.ui.click(w.wait_for("push button", name="Voltar"))
        self.assertFalse([n for n in os.listdir(tmp) if n.startswith("rz-nuvem-")], os.listdir(tmp))
        w.open_archive("01/01/2020 08:00")
        w.ui.click(w.button("Testar"))
        result = w.answer("Teste de restauração")
        self.assertIn("BD/LOJA0.bak: NÃO restaurável: ", result)
        self.close(w)
