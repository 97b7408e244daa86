"""The -execute switch: one backup of the stored configuration through the
desktop program's worker-thread run, then the program ends with the run's
result; the command line then sees the archive and the history record."""

import glob
import os
import unittest

import program as pg

desktop = pg.SharedDesktop(window_manager=True, tray=True, accessibility=False)
setUpModule, tearDownModule = desktop.set_up, desktop.tear_down


class ExecuteSwitchTest(pg.ProgramTestCase):
    def test_one_backup_of_the_stored_configuration_then_the_end(self):
        office = os.path.join(self.inst.root, "escritorio")
        os.makedirs(os.path.join(office, "Fiscal"))
        with open(os.path.join(office, "Fiscal", "nota.xml"), "w") as f:
            f.write("<nota>123</nota>\n" * 200)
        backups = os.path.join(self.inst.root, "copias")
        os.makedirs(backups)
        self.inst.set_customer(INICIAR="false", LOCAL_BACKUP="true", LOCAL_PASTA=backups + "/",
                               LOCAL_APAGAR="false", BACK_ENVIAR="false", EMAIL_ENVIAR="false")
        for line in self.inst.cli("folders", "list").stdout.splitlines():
            codi = line.split(" ", 1)[0]
            if codi.isdigit():
                self.inst.cli("folders", "remove", codi)
        self.inst.cli("folders", "add", os.path.join(office, "Fiscal"))

        proc = self.inst.start("-execute")
        self.assertEqual(pg.wait_exit(proc, 90), 0, self.inst.log())

        archives = glob.glob(os.path.join(backups, "bak*.zip"))
        self.assertEqual(len(archives), 1, os.listdir(backups))
        self.assertTrue(os.path.exists(archives[0][:-4] + ".inf"))
        history = self.inst.cli("history").stdout
        self.assertEqual(sum(1 for line in history.splitlines() if line.strip()[:1].isdigit()), 1, history)


if __name__ == "__main__":
    unittest.main()
