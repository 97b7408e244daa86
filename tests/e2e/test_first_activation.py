"""The customer's CPF/CNPJ prompt at the main window's first activation,
answered like a user through the accessibility tree and the keyboard."""

import unittest

import desktop_session as ds
import program as pg

PROMPT = "Para continuar, você precisa informar seu CPF ou CNPJ da sua empresa:"
INVALID = "CPF/CNPJ inválido!"

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=True)
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


class CustomerPromptTest(pg.ProgramTestCase):
    """A new program folder: its configuration has no customer number yet."""

    def prompt(self, ui, proc):
        dialog = ui.dialog_with_text(PROMPT, timeout=20, proc=proc)
        fields = ui.find_all("text", root=dialog)
        self.assertEqual(len(fields), 1, "the prompt has one input field")
        return dialog, fields[0]

    def test_refuses_eleven_zeros_and_stores_a_valid_answer_formatted(self):
        proc = self.inst.start()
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

        pg.wait_main_window(desktop.session, proc)
        ds.wait_until(lambda: not ui.find_all("label", contains=PROMPT), 10, what="the prompt to close")
        self.assertEqual(pg.close_program(desktop.session, proc, ctrl=True), 0, self.inst.log())
        stored = self.inst.config()
        self.assertEqual(stored.get("CNPJ"), pg.VALID_CPF_FORMATTED, stored)

    def test_blank_answer_ends_the_program_and_keeps_the_stored_number(self):
        proc = self.inst.start()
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
