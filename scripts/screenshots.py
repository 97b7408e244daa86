"""make screenshots: pictures of the desktop program on a private X server.

    /usr/bin/python3 scripts/screenshots.py BUILD_DIR OUT_DIR [DOCS_DIR]

1. rozoruza-screenshots OUT_DIR saves a PNG of every window and dialog with
   sample content.
2. The installed program (a temporary program folder and home) runs on a desktop
   with a window manager and a tray; the whole screen is saved as
   OUT_DIR/desktop.png (ImageMagick's import).
3. With DOCS_DIR, the main pictures are shrunk into DOCS_DIR/screenshot-*.png for
   the README (each kept under 150 KB).
"""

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
    "input-document.png": ("screenshot-document-prompt.png", "560x400"),
    "message-error.png": ("screenshot-message-error.png", "560x400"),
    "notice-success.png": ("screenshot-notice.png", "400x300"),
    "splash.png": ("screenshot-splash.png", "520x300"),
    "database-entry.png": ("screenshot-database-entry.png", "560x300"),
    "folder-picker.png": ("screenshot-folder-picker.png", "480x560"),
    "settings-customer.png": ("screenshot-settings.png", "800x600"),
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


def main():
    os.makedirs(OUT, exist_ok=True)
    tool = os.path.join(BUILD, "src", "gui", "rozoruza-screenshots")
    with ds.DesktopSession(window_manager=True, tray=True, accessibility=False) as session:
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
            ds.stop_process(proc, grace=20.0)
        finally:
            inst.cleanup()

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
