"""The main window's first activation, answered like a user through the accessibility tree and the keyboard:
a new installation goes through the first-run assistant to its first archive without the settings window; a
start with the session (/auto) keeps the bare CPF/CNPJ question, with its rules; a configuration that can run
gets no assistant."""

import datetime
import glob
import os
import unittest
import zipfile

import desktop_session as ds
import program as pg

PROMPT = "Para continuar, você precisa informar seu CPF ou CNPJ da sua empresa:"
INVALID = "CPF/CNPJ inválido!"
ASSISTANT = "Assistente de configuração"
CHOOSER = "Selecione uma pasta"
SETTINGS = "Configurações do sistema"

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=True)
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


class FirstRunAssistantTest(pg.ProgramTestCase):
    """A new program folder, as installed: no customer, no content; the times, the local folder and the support
    address already set."""

    def window(self, ui, proc, name):
        def shown():
            if proc.poll() is not None:
                raise pg.ProgramError("the program ended with code %s\n%s" % (proc.returncode, self.inst.log()))
            return (ui.windows(name) or [None])[0]

        return ds.wait_until(shown, 30, what="the window \"%s\"" % name)

    def step(self, ui, assistant, heading):
        """Waits for the step whose heading is shown."""
        ui.wait_for("label", name=heading, root=assistant, timeout=10)

    def move_on(self, ui, assistant, next_heading):
        ui.click(ui.wait_for("push button", name="Avançar >", root=assistant))
        self.step(ui, assistant, next_heading)

    def messages(self):
        try:
            with open(self.inst.path("_backupMessages.log"), "rb") as f:
                return f.read().decode("cp1252", "replace")
        except OSError:
            return "(none)"

    def test_a_new_installation_reaches_its_first_archive_through_the_assistant(self):
        office = os.path.join(self.inst.root, "escritorio", "Fiscal")
        os.makedirs(office)
        with open(os.path.join(office, "nota.xml"), "w") as f:
            f.write("<nota>123</nota>\n" * 200)
        local = os.path.join(self.inst.root, "Cópias")

        # Midday on the program's clock: no scheduled time (09:xx, 16:xx) falls inside the test.
        clock = pg.ShiftedClock(datetime.datetime.combine(datetime.date.today(), datetime.time(12, 0)))
        proc = self.inst.start(env=clock.env(self.inst.env))
        ui = pg.Accessible(desktop.session, proc.pid)
        assistant = self.window(ui, proc, ASSISTANT)
        # Its caption is its own, nothing appended.
        self.assertTrue(ds.top_windows_titled(desktop.session.x, proc.pid, ASSISTANT),
                        pg.describe_windows(desktop.session, proc.pid))

        # The customer: the CPF/CNPJ question's text, then the names.
        self.step(ui, assistant, "Dados do cliente")
        ui.wait_for("label", name=PROMPT, root=assistant)
        ui.type_into(ui.wait_for("text", name="CPF/CNPJ", root=assistant), pg.VALID_CPF)
        ui.type_into(ui.wait_for("text", name="Razão social", root=assistant), "loja da ana")
        ui.type_into(ui.wait_for("text", name="Nome para o backup", root=assistant), "loja centro")
        self.move_on(ui, assistant, "O que copiar")

        # What to back up: a folder through the program's folder chooser, its path typed above the tree.
        ui.click_at(ui.wait_for("push button", name="Adicionar pasta...", root=assistant))
        chooser = self.window(ui, proc, CHOOSER)
        above = ui.wait_for("text", name="Pasta", root=chooser, timeout=10)
        ui.type_into(above, office)
        pg.xdotool(desktop.session, "key", "Return")
        ds.wait_until(lambda: pg.text_of(above) == office, 10, what="the typed folder opened, read %r" %
                      pg.text_of(above))
        ui.click(ui.wait_for("push button", name="OK", root=chooser))
        ds.wait_until(lambda: not ui.windows(CHOOSER), 10, what="the folder chooser to close")
        folders = ui.wait_for("table", name="Pastas", root=assistant)
        ui.wait_for("table cell", name=office + "/", root=folders, timeout=10)
        self.move_on(ui, assistant, "Onde guardar")

        # Where: a folder of this computer that does not exist yet, with the free space of its disk.
        ui.type_into(ui.wait_for("text", name="Pasta local", root=assistant), local)
        ui.wait_for("label", contains=" livres", root=assistant, timeout=15)
        self.move_on(ui, assistant, "Horários")

        # When: the stored times, as they are.
        hour = ui.wait_for("text", name="Horário 1", root=assistant)
        self.assertRegex(pg.text_of(hour), r"^09:[0-3][0-9]$")
        self.move_on(ui, assistant, "E-mail de notificação")

        # No e-mail: the support address stays stored but nothing is sent.
        send = ui.wait_for("check box", name="Enviar um e-mail de notificação ao concluir o backup", root=assistant)
        self.assertTrue(send.getState().contains(ui.atspi.STATE_CHECKED))
        ui.click(send)
        ds.wait_until(lambda: not send.getState().contains(ui.atspi.STATE_CHECKED), 5, what="the box unticked")
        self.move_on(ui, assistant, "Resumo")

        ui.wait_for("label", name="1 pasta, 0 arquivos, 0 bancos de dados", root=assistant)
        first = ui.wait_for("check box", name="Fazer o primeiro backup agora", root=assistant)
        self.assertTrue(first.getState().contains(ui.atspi.STATE_CHECKED))
        self.assertFalse(ui.windows(SETTINGS, showing=False), "the settings window was never opened")
        ui.click(ui.wait_for("push button", name="Concluir", root=assistant))
        ds.wait_until(lambda: not ui.windows(ASSISTANT), 10, what="the assistant to close")

        # The first backup, on the run button's path: the Backup page, the archive in the local folder.
        pg.wait_main_window(desktop.session, proc)
        run_button = ui.wait_for("push button", name="Executar Backup (F9)", proc=proc)

        def archived():
            if proc.poll() is not None:
                raise pg.ProgramError("the program ended with code %s\n%s" % (proc.returncode, self.inst.log()))
            done = run_button.getState().contains(ui.atspi.STATE_ENABLED)
            zips = glob.glob(os.path.join(local, "bak*.zip"))
            return zips if done and zips else None

        try:
            archives = ds.wait_until(archived, 90, interval=0.2, what="the first archive in %s" % local)
        except ds.SessionError as e:
            found = os.listdir(local) if os.path.isdir(local) else "nothing"
            raise pg.ProgramError("%s; in it: %s; the windows: %s; the run's messages:\n%s\nthe program's output:\n%s"
                                  % (e, found, pg.describe_windows(desktop.session, proc.pid),
                                     self.messages()[-3000:], self.inst.log()[-3000:]))
        self.assertEqual(len(archives), 1, os.listdir(local))
        self.assertIn("LOJA CENTRO", os.path.basename(archives[0]))
        with zipfile.ZipFile(archives[0]) as archive:
            self.assertTrue(any(name.endswith("Fiscal/nota.xml") for name in archive.namelist()),
                            archive.namelist())
        self.assertTrue(os.path.exists(archives[0][:-4] + ".inf"), os.listdir(local))

        self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True), 0, self.inst.log())
        stored = self.inst.config()
        self.assertEqual(stored.get("CNPJ"), pg.VALID_CPF_FORMATTED, stored)
        self.assertEqual(stored.get("NOME"), "LOJA DA ANA", stored)
        self.assertEqual(stored.get("BACK_NOME"), "LOJA CENTRO", stored)
        self.assertEqual(stored.get("LOCAL_PASTA"), local, stored)
        self.assertEqual(stored.get("EMAIL_ENVIAR"), "false", stored)
        self.assertIn(office + "/", self.inst.cli("folders", "list").stdout)
        # One history record: the run of the assistant, as any run of the window.
        records = [line for line in self.inst.cli("history").stdout.splitlines()[1:] if line.strip()]
        self.assertEqual(len(records), 1, records)
        self.assertIn("sucesso", records[0])

    def test_a_configuration_that_can_run_gets_no_assistant(self):
        self.inst.set_customer(INICIAR=0)
        proc = self.inst.start()
        pg.wait_main_window(desktop.session, proc)
        ui = pg.Accessible(desktop.session, proc.pid)
        # The dashboard's settings verdict is looked at only once the first activation is over: no content
        # yet, but the management product's folders stand for it, so a backup can run.
        ui.wait_for("label", contains="Nenhuma pasta, arquivo ou banco de dados no backup!", proc=proc, timeout=20)
        self.assertFalse(ui.windows(ASSISTANT, showing=False))
        self.assertFalse(ui.find_all("label", name=PROMPT))
        self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True), 0, self.inst.log())


class CustomerPromptTest(pg.ProgramTestCase):
    """A new program folder started with the session (/auto): the bare CPF/CNPJ question, no assistant."""

    def prompt(self, ui, proc):
        dialog = ui.dialog_with_text(PROMPT, timeout=20, proc=proc)
        fields = ui.find_all("text", root=dialog)
        self.assertEqual(len(fields), 1, "the prompt has one input field")
        self.assertFalse(ui.windows(ASSISTANT, showing=False))
        return dialog, fields[0]

    def test_refuses_eleven_zeros_and_stores_a_valid_answer_formatted(self):
        proc = self.inst.start("/auto")
        ui = pg.Accessible(desktop.session, proc.pid)

        dialog, field = self.prompt(ui, proc)
        ui.type_into(field, "00000000000")
        ui.click(ui.wait_for("push button", name="OK", root=dialog))

        error = ui.dialog_with_text(INVALID, proc=proc)
        ui.click(ui.wait_for("push button", name="OK", root=error))
        ds.wait_until(lambda: not ui.find_all("label", contains=INVALID), 10, what="the error dialog to close")

        # Asked again, with the refused answer in the field.
        dialog, field = self.prompt(ui, proc)
        self.assertEqual("".join(c for c in pg.text_of(field) if c.isdigit()), "00000000000")
        ui.type_into(field, pg.VALID_CPF)
        ui.click(ui.wait_for("push button", name="OK", root=dialog))

        ds.wait_until(lambda: not ui.find_all("label", contains=PROMPT), 10, what="the prompt to close")
        # In the tray, as /auto leaves it; the stored number is there once the program ends.
        ds.wait_until(lambda: pg.tray_icon(desktop.session, proc.pid), 20, what="the tray icon")
        self.assertEqual(pg.end_program(proc), 0, self.inst.log())
        self.assertFalse(ui.windows(ASSISTANT, showing=False))
        stored = self.inst.config()
        self.assertEqual(stored.get("CNPJ"), pg.VALID_CPF_FORMATTED, stored)

    def test_blank_answer_ends_the_program_and_keeps_the_stored_number(self):
        proc = self.inst.start("/auto")
        ui = pg.Accessible(desktop.session, proc.pid)
        dialog, field = self.prompt(ui, proc)
        ui.type_into(field, "")
        ui.click(ui.wait_for("push button", name="OK", root=dialog))
        self.assertEqual(pg.wait_exit(proc, 20), 0, self.inst.log())
        self.assertEqual(self.inst.config().get("CNPJ"), "")

    def test_config_switch_asks_even_with_a_valid_number(self):
        self.inst.set_customer(INICIAR=0)
        proc = self.inst.start("/config")
        ui = pg.Accessible(desktop.session, proc.pid)
        dialog, field = self.prompt(ui, proc)
        # The stored digits are the field's starting value.
        self.assertEqual("".join(c for c in pg.text_of(field) if c.isdigit()), pg.VALID_CPF)
        ui.click(ui.wait_for("push button", name="OK", root=dialog))
        pg.wait_main_window(desktop.session, proc)
        # A close sent while the modal prompt is still up would be refused.
        ds.wait_until(lambda: not ui.find_all("label", contains=PROMPT), 10, what="the prompt to close")
        self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True), 0, self.inst.log())
        self.assertEqual(self.inst.config().get("CNPJ"), pg.VALID_CPF_FORMATTED)


if __name__ == "__main__":
    unittest.main()
