"""make screenshots: pictures of the desktop program on a private X server.

    /usr/bin/python3 scripts/screenshots.py BUILD_DIR OUT_DIR [DOCS_DIR]

1. rozoruza-screenshots OUT_DIR saves a PNG of every window and dialog with
   sample content.
2. The installed program (a temporary program folder and home) runs on a desktop
   with a window manager and a tray; the whole screen is saved as
   OUT_DIR/desktop.png (ImageMagick's import); then the tray icon's menu is opened
   with a right click and the screen saved again (desktop-tray-menu.png).
3. The installed program makes two real backups of a sample office folder
   (started with F9): the main window is saved on the Backup page while the
   second run is half-way through its archive (backup-running.png), then on the
   dashboard (dashboard.png), on the Relatórios page (history.png) and on the
   Backup page's "Mensagens" and "E-mail enviado" tabs (backup-messages.png,
   backup-report.png).
4. With DOCS_DIR, the main pictures are shrunk into DOCS_DIR/screenshot-*.png for
   the README (each kept under 150 KB).
"""

import glob
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
if len(sys.argv) < 3:
    sys.exit("uso: screenshots.py PASTA_DO_BUILD PASTA_DE_SAIDA [PASTA_DOCS]")
os.environ["RZ_BUILD_DIR"] = os.path.abspath(sys.argv[1])

import desktop_session as ds  # noqa: E402
import program as pg  # noqa: E402

BUILD = os.path.abspath(sys.argv[1])
OUT = os.path.abspath(sys.argv[2])
DOCS = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None

# picture in OUT_DIR -> (name in DOCS_DIR, largest width x height)
README_PICTURES = {
    "desktop.png": ("screenshot-desktop.png", "960x600"),
    "main-window.png": ("screenshot-main-window.png", "800x600"),
    "updates-page.png": ("screenshot-updates.png", "800x600"),
    "input-document.png": ("screenshot-document-prompt.png", "560x400"),
    "message-error.png": ("screenshot-message-error.png", "560x400"),
    "notice-success.png": ("screenshot-notice.png", "400x300"),
    "splash.png": ("screenshot-splash.png", "520x300"),
    "dashboard.png": ("screenshot-dashboard.png", "800x600"),
    "dashboard-errors.png": ("screenshot-dashboard-errors.png", "800x600"),
    "desktop-tray-menu.png": ("screenshot-tray-menu.png", "960x600"),
    "backup-running.png": ("screenshot-backup-running.png", "800x600"),
    "history.png": ("screenshot-history.png", "800x600"),
    "database-entry.png": ("screenshot-database-entry.png", "560x300"),
    "folder-picker.png": ("screenshot-folder-picker.png", "480x560"),
    "settings-customer.png": ("screenshot-settings.png", "800x600"),
    "assistant-customer.png": ("screenshot-assistant-customer.png", "800x600"),
    "assistant-content.png": ("screenshot-assistant-content.png", "800x600"),
    "assistant-destination.png": ("screenshot-assistant-destination.png", "800x600"),
    "assistant-schedule.png": ("screenshot-assistant-schedule.png", "800x600"),
    "assistant-notification.png": ("screenshot-assistant-notification.png", "800x600"),
    "assistant-summary.png": ("screenshot-assistant-summary.png", "800x600"),
    "window-menu.png": ("screenshot-window-menu.png", "800x600"),
    "my-backups.png": ("screenshot-my-backups.png", "800x600"),
    "backup-messages.png": ("screenshot-backup-messages.png", "800x600"),
    "backup-report.png": ("screenshot-backup-report.png", "800x600"),
    "restore-list.png": ("screenshot-restore-list.png", "800x600"),
    "restore-tree.png": ("screenshot-restore-tree.png", "800x600"),
    "restore-conflict.png": ("screenshot-restore-conflict.png", "560x400"),
    "restore-summary.png": ("screenshot-restore-summary.png", "560x400"),
}
LIMIT = 150 * 1024


def shrink(source, target, box):
    for colours in (None, 256, 128, 64):
        argv = ["convert", source, "-resize", box + ">", "-strip"]
        if colours:
            argv += ["-colors", str(colours)]
        argv += ["-define", "png:compression-level=9", "PNG:" + target]
        subprocess.run(argv, check=True, timeout=120)
        if os.path.getsize(target) < LIMIT:
            return True
    return False


def sample_office(root):
    """A small office's folder: invoices, a spreadsheet and scanned documents (incompressible, large enough
    for a run to be caught half-way)."""
    office = os.path.join(root, "Documentos do escritório")
    for n in range(1, 41):
        path = os.path.join(office, "Fiscal", "2026", "nota-%04d.xml" % n)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("<nota><numero>%d</numero><valor>%d,90</valor></nota>\n" % (n, n * 7) * 60)
    os.makedirs(os.path.join(office, "Contábil"), exist_ok=True)
    with open(os.path.join(office, "Contábil", "balanço 2026.csv"), "w", encoding="utf-8") as f:
        f.write("conta;descrição;saldo\n" + "1.1.01;Caixa;1.000,00\n" * 3000)
    os.makedirs(os.path.join(office, "Digitalizações"), exist_ok=True)
    block = os.urandom(8 << 20)
    with open(os.path.join(office, "Digitalizações", "contratos.pdf"), "wb") as f:
        for _ in range(24):
            f.write(block)
    return office


def grab(session, window, name):
    target = os.path.join(OUT, name)
    done = session.run(["import", "-window", str(window.id), target], timeout=60)
    if done.returncode != 0:
        sys.exit("screenshots: import falhou: " + done.stderr)
    print(target)


def backup_run_pictures(session):
    """The main window during and after real runs: the Backup page half-way, the dashboard, the history."""
    inst = pg.Installation(session)
    try:
        office = sample_office(inst.root)
        local = os.path.join(inst.root, "Cópias de segurança")
        os.makedirs(local)
        inst.set_customer(INICIAR=0, HORA1="08:00", HORA2="12:30", HORA3="18:30", LOCAL_BACKUP="true",
                          LOCAL_PASTA=local + "/", LOCAL_APAGAR="true", LOCAL_DIAS=30, BACK_ENVIAR="false",
                          EMAIL_ENVIAR="false")
        for line in inst.cli("folders", "list").stdout.splitlines():
            codi = line.split(" ", 1)[0]
            if codi.isdigit():
                inst.cli("folders", "remove", codi)
        inst.cli("folders", "add", office)
        staging = os.path.join(inst.home, ".cache", "RO-ZORUZA")
        proc = inst.start()
        try:
            window = pg.wait_main_window(session, proc, timeout=60)
            ui = pg.Accessible(session, proc.pid)
            select_page(session, ui, "Backup")
            run_button = ui.wait_for("push button", name="Executar Backup (F9)", proc=proc)

            def idle():
                return run_button.getState().contains(ui.atspi.STATE_ENABLED) and len(
                    [n for n in os.listdir(local) if n.endswith(".zip")]) == runs

            def half_way():
                for path in glob.glob(os.path.join(staging, "bak*.zip*")):
                    try:
                        if os.path.getsize(path) > (48 << 20):
                            return True
                    except OSError:
                        continue
                return False

            for runs in (1, 2):
                pg.xdotool(session, "windowactivate", "--sync", str(window.id))
                pg.xdotool(session, "key", "--clearmodifiers", "F9")
                if runs == 2:
                    ds.wait_until(half_way, 120, interval=0.02, what="the run half-way through its archive")
                    select_page(session, ui, "Backup")
                    grab(session, window, "backup-running.png")
                ds.wait_until(idle, 180, interval=0.2, what="the end of run %d" % runs)
            select_page(session, ui, "Dashboard")
            time.sleep(0.5)  # let the page paint; this is a picture, not a test
            grab(session, window, "dashboard.png")
            select_page(session, ui, "Relatórios")
            time.sleep(0.5)
            grab(session, window, "history.png")
            select_page(session, ui, "Backup")
            for tab, name in (("Mensagens", "backup-messages.png"), ("E-mail enviado", "backup-report.png")):
                select_tab(session, ui, tab)
                time.sleep(0.5)
                grab(session, window, name)
        finally:
            ds.stop_process(proc, grace=20.0)
    finally:
        inst.cleanup()


def tray_menu_picture(session, proc):
    """The whole screen with the tray icon's menu open (a right click on the icon)."""
    icon = pg.tray_icon(session, proc.pid)
    root = session.x.screen().root
    origin = icon.translate_coords(root, 0, 0)
    size = icon.get_geometry()
    pg.xdotool(session, "mousemove", str(-origin.x + size.width // 2), str(-origin.y + size.height // 2),
               "click", "3")

    def menu_shown():
        # The menu: a window of the program that is not the icon, placed by the program itself.
        return any(w.id != icon.id and ds.is_viewable(w) and w.get_attributes().override_redirect and
                   w.get_geometry().width > 100 for w in ds.windows_of(session.x, proc.pid))

    ds.wait_until(menu_shown, 10, what="the tray icon's menu")
    time.sleep(0.5)  # let the menu paint; this is a picture, not a test
    target = os.path.join(OUT, "desktop-tray-menu.png")
    done = session.run(["import", "-window", "root", target], timeout=60)
    if done.returncode != 0:
        sys.exit("screenshots: import falhou: " + done.stderr)
    print(target)
    pg.xdotool(session, "key", "Escape")


def select_page(session, ui, caption):
    item = ui.wait_for("list item", name=caption)
    box = item.queryComponent().getExtents(ui.atspi.DESKTOP_COORDS)
    pg.xdotool(session, "mousemove", str(box.x + box.width // 2), str(box.y + box.height // 2),
               "click", "1")
    ds.wait_until(lambda: item.getState().contains(ui.atspi.STATE_SELECTED), 10, what="the page " + caption)


def select_tab(session, ui, caption):
    ui.click(ui.wait_for("page tab", name=caption))


def main():
    os.makedirs(OUT, exist_ok=True)
    tool = os.path.join(BUILD, "src", "gui", "rozoruza-screenshots")
    with ds.DesktopSession(window_manager=True, tray=True, accessibility=True) as session:
        if os.access(tool, os.X_OK):
            done = session.run([tool, OUT], timeout=180)
            sys.stdout.write(done.stdout)
            if done.returncode != 0:
                sys.stderr.write(done.stderr)
                sys.exit("screenshots: rozoruza-screenshots terminou com o código %d" % done.returncode)
        else:
            print("screenshots: %s não existe; só a tela inteira" % tool)

        inst = pg.Installation(session)
        try:
            inst.set_customer(INICIAR=0, HORA1="08:00", HORA2="18:30")
            proc = inst.start()
            pg.wait_main_window(session, proc, timeout=60)
            ds.wait_until(lambda: pg.tray_icon(session, proc.pid), 30, what="the tray icon")
            time.sleep(1.0)  # let the window finish painting; this is a picture, not a test
            target = os.path.join(OUT, "desktop.png")
            done = session.run(["import", "-window", "root", target], timeout=60)
            if done.returncode != 0:
                sys.exit("screenshots: import falhou: " + done.stderr)
            print(target)
            tray_menu_picture(session, proc)
            ds.stop_process(proc, grace=20.0)
        finally:
            inst.cleanup()

        backup_run_pictures(session)

    if DOCS:
        os.makedirs(DOCS, exist_ok=True)
        for source, (name, box) in README_PICTURES.items():
            path = os.path.join(OUT, source)
            if not os.path.exists(path):
                print("screenshots: %s não foi gerada; %s mantida como está" % (source, name))
                continue
            target = os.path.join(DOCS, name)
            if not shrink(path, target, box):
                sys.exit("screenshots: %s passa de 150 KB" % target)
            print("%s (%d KB)" % (target, os.path.getsize(target) // 1024))


if __name__ == "__main__":
    main()
