"""The installed desktop program as a user meets it: a program folder made by
scripts/install-program-folder.sh, a private HOME, the program started and
stopped by PID, the command line on the same folder, and small helpers to find
and drive its windows through the accessibility tree and xdotool.
"""

import ctypes
import datetime
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

import desktop_session as ds

SOURCE_DIR = os.path.abspath(os.environ.get("RZ_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD_DIR = os.path.abspath(os.environ.get("RZ_BUILD_DIR", os.path.join(SOURCE_DIR, "build")))
TITLE = "RO-Zoruza"
VALID_CPF = "11144477735"
VALID_CPF_FORMATTED = "111.444.777-35"


class ProgramError(AssertionError):
    pass


# ---- the desktop a test module shares -------------------------------------------

_desktop_in_use = None


class SharedDesktop:
    """The private desktop, and the peers on 127.0.0.1, that every test of one module shares. A module makes
    one and hands its set_up and tear_down to unittest as its module fixtures:

        desktop = pg.SharedDesktop(tray=True, accessibility=True, peers={"api": lambda: peers.ServiceApi().start()})
        setUpModule, tearDownModule = desktop.set_up, desktop.tear_down

    Its tests then reach desktop.session and each peer by its name (desktop.api). peers maps a name to a call
    that starts the peer and returns it; they start in that order, after the desktop, and stop in the reverse
    order before it. A start that fails half-way stops what had started. One desktop at a time in a process
    (the accessibility client binds to the first session it sees)."""

    def __init__(self, window_manager=True, tray=True, accessibility=True, unprivileged=False, peers=None):
        self.session_options = dict(window_manager=window_manager, tray=tray, accessibility=accessibility,
                                    unprivileged=unprivileged)
        self.peer_starters = dict(peers or {})
        self.session = None
        self.peers = {}

    def set_up(self):
        global _desktop_in_use
        self.session = ds.DesktopSession(**self.session_options).start()
        _desktop_in_use = self
        try:
            for name, start in self.peer_starters.items():
                self.peers[name] = start()
        except BaseException:
            self.tear_down()
            raise

    def tear_down(self):
        global _desktop_in_use
        for peer in reversed(list(self.peers.values())):
            peer.stop()
        self.peers = {}
        if self.session is not None:
            self.session.stop()
            self.session = None
        if _desktop_in_use is self:
            _desktop_in_use = None

    def __getattr__(self, name):
        peers = self.__dict__.get("peers", {})
        if name in peers:
            return peers[name]
        raise AttributeError("the shared desktop has no peer %r (started: %s)" % (name, ", ".join(peers) or "none"))


class ProgramTestCase(unittest.TestCase):
    """A test with a program folder and a home of its own (self.inst, an Installation named folder_name) on
    the desktop its module shares (self.session); the folder, and every program the test started from it, go
    when the test ends."""

    folder_name = "programa"

    def setUp(self):
        if _desktop_in_use is None:
            raise ProgramError("no shared desktop is running: the module's setUpModule must be SharedDesktop.set_up")
        self.session = _desktop_in_use.session
        self.inst = Installation(self.session, self.folder_name)
        self.addCleanup(self.inst.cleanup)


_template = None


def _template_folder():
    """One program folder installed from the build per test process; tests copy it."""
    global _template
    if _template is None:
        for exe in ("src/gui/rozoruza", "src/cli/rozoruza-cli"):
            if not os.access(os.path.join(BUILD_DIR, exe), os.X_OK):
                raise ProgramError("%s is not built in %s (configure with -DBUILD_GUI=ON)" % (exe, BUILD_DIR))
        parent = tempfile.mkdtemp(prefix="rz-e2e-install-")
        import atexit

        atexit.register(shutil.rmtree, parent, True)
        folder = os.path.join(parent, "programa")
        # The installer also puts a launcher where the desktop's menus look: in a home of its own here.
        env = dict(os.environ, HOME=os.path.join(parent, "home"))
        env.pop("XDG_DATA_HOME", None)
        done = subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "install-program-folder.sh"), BUILD_DIR,
                               folder], capture_output=True, text=True, timeout=120, env=env)
        if done.returncode != 0 or not os.access(os.path.join(folder, "rozoruza"), os.X_OK):
            raise ProgramError("install-program-folder.sh failed:\n%s%s" % (done.stdout, done.stderr))
        _template = folder
    return _template


def quiet_backup_times():
    """HORA1 twelve hours from now and no other time: whatever the hour, no scheduled run starts while a test
    runs, and none was missed (the catch-up is off unless a test turns it on)."""
    later = datetime.datetime.now() + datetime.timedelta(hours=12)
    return {"HORA1": later.strftime("%H:%M"), "HORA2": "", "HORA3": "", "HORA4": ""}


def recent_backup_texts(started, read):
    """The texts the dashboard may show for a run that ended between the moments started and read (the
    program's clock is the real one): "Hoje, às HH:MM" for its minute, or "Ontem, às HH:MM" when midnight
    came between its end and the reading. Whatever the hour, one of them is right."""
    texts = set()
    minute = started.replace(second=0, microsecond=0)
    while minute <= read:
        shown_on = {minute.date(), read.date()}
        for day in shown_on:
            word = "Hoje" if day == minute.date() else "Ontem"
            texts.add("%s, às %s" % (word, minute.strftime("%H:%M")))
        minute += datetime.timedelta(minutes=1)
    return texts


class Installation:
    """A private program folder and a private home for one test.

    folder_name may hold a space, to exercise paths that need quoting."""

    def __init__(self, session, folder_name="programa"):
        self.session = session
        self.root = tempfile.mkdtemp(prefix="rz-e2e-")
        self.home = os.path.join(self.root, "home")
        self.folder = os.path.join(self.root, folder_name)
        os.makedirs(self.home, mode=0o700)
        runtime = os.path.join(self.root, "runtime")
        os.makedirs(runtime, mode=0o700)
        tmp = os.path.join(self.root, "tmp")
        os.makedirs(tmp, mode=0o700)
        shutil.copytree(_template_folder(), self.folder, symlinks=True)
        self.env = dict(session.env)
        for name in ("ROZORUZA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
            self.env.pop(name, None)
        self.env.update(HOME=self.home, XDG_RUNTIME_DIR=runtime, TMPDIR=tmp, LANG="C.UTF-8")
        self.processes = []

    @property
    def exe(self):
        return os.path.join(self.folder, "rozoruza")

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def cleanup(self):
        for proc in self.processes:
            ds.stop_process(proc, grace=3.0)
        shutil.rmtree(self.root, ignore_errors=True)

    # ---- the command line on this folder -----------------------------------

    def cli(self, *args, check=True, timeout=60, input=None):
        """Runs rozoruza-cli; input, when given, is its standard input (a password, never an argument)."""
        stdin = {"input": input} if input is not None else {"stdin": subprocess.DEVNULL}
        done = subprocess.run([self.path("rozoruza-cli"), *args], cwd=self.folder, env=self.env,
                              capture_output=True, text=True, timeout=timeout, **stdin)
        if check and done.returncode != 0:
            raise ProgramError("rozoruza-cli %s ended with %d:\n%s%s" % (" ".join(args), done.returncode,
                                                                         done.stdout, done.stderr))
        return done

    def config(self):
        """The stored configuration as a dict, read with rozoruza-cli config."""
        out = self.cli("config").stdout
        values = {}
        for line in out.splitlines():
            column, _, value = line.partition(" ")
            values[column] = value.strip()
        return values

    def set_customer(self, **more):
        """A valid customer identity, so the first activation does not prompt, and backup times that do not
        come during the test (a new record has times at 09:xx and 16:xx); more columns as given."""
        args = ["config", "set", "CNPJ", VALID_CPF, "NOME", "Loja Teste", "BACK_NOME", "LOJATESTE"]
        for column, value in dict(quiet_backup_times(), **more).items():
            args += [column, str(value)]
        self.cli(*args)

    # ---- the desktop program -------------------------------------------------

    def start(self, *args, env=None, unprivileged=False):
        """Starts the desktop program. unprivileged: in a user namespace of its own, where its user id is not 0
        (no administrator) while it still owns its program folder, as a user who installed the program in
        their home (the session must be a DesktopSession(unprivileged=True))."""
        options = ds.child_options()
        if unprivileged:
            options["preexec_fn"] = _unprivileged_child
            # Firebird run as root (the command line of the tests) hands its lock files to the firebird user,
            # which the program could not open from its namespace: it gets a runtime folder of its own.
            runtime = os.path.join(self.root, "runtime-unprivileged")
            os.makedirs(runtime, mode=0o700, exist_ok=True)
            env = dict(env or self.env, XDG_RUNTIME_DIR=runtime)
        with open(os.path.join(self.root, "rozoruza-%d.log" % len(self.processes)), "wb") as log:
            proc = subprocess.Popen([self.exe, *args], cwd=self.folder, env=env or self.env,
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, **options)
        self.processes.append(proc)
        return proc

    def log(self):
        text = []
        for n in range(len(self.processes)):
            try:
                with open(os.path.join(self.root, "rozoruza-%d.log" % n), "rb") as f:
                    text.append(f.read().decode("utf-8", "replace"))
            except OSError:
                pass
        return "\n".join(text)

    def ini(self):
        return read_ini(self.path("ROZoruza.ini"))

    def set_ini(self, section, **keys):
        """Sets keys of one section of ROZoruza.ini, keeping the rest of the file (the program must not be
        running: it writes the file back whole)."""
        sections = self.ini()
        sections.setdefault(section, {}).update(keys)
        write_ini(self.path("ROZoruza.ini"), sections)


VERSION_STAMP_MARKER = b"RZ-VERSAO:"
VERSION_STAMP_TEXT_SIZE = 32


def version_stamps(data):
    """Offsets of the valid version stamps in an executable's bytes: the marker, a version text of digits
    and points, NUL padding to the stamp's fixed size."""
    found = []
    at = data.find(VERSION_STAMP_MARKER)
    while at >= 0:
        text = data[at + len(VERSION_STAMP_MARKER):at + len(VERSION_STAMP_MARKER) + VERSION_STAMP_TEXT_SIZE]
        version, _, padding = text.partition(b"\0")
        if (len(text) == VERSION_STAMP_TEXT_SIZE and version and padding.strip(b"\0") == b""
                and not version.strip(b"0123456789.")):
            found.append(at)
        at = data.find(VERSION_STAMP_MARKER, at + 1)
    return found


def stamped_version(path):
    """The version text stamped into an executable ("2.1.5.120"), or None."""
    with open(path, "rb") as f:
        data = f.read()
    offsets = version_stamps(data)
    if len(offsets) != 1:
        return None
    start = offsets[0] + len(VERSION_STAMP_MARKER)
    return data[start:start + VERSION_STAMP_TEXT_SIZE].split(b"\0", 1)[0].decode("ascii")


def patch_version(src, dest, version):
    """Writes a copy of the executable src to dest whose version stamp says version (same length, NUL
    padded): the copy reports that version when it runs and when its file is read. Keeps src's mode."""
    text = version.encode("ascii")
    if not text or text.strip(b"0123456789.") or len(text) >= VERSION_STAMP_TEXT_SIZE:
        raise ValueError("not a version text: %r" % version)
    with open(src, "rb") as f:
        data = bytearray(f.read())
    offsets = version_stamps(data)
    if len(offsets) != 1:
        raise ProgramError("%s carries %d version stamps, not one" % (src, len(offsets)))
    start = offsets[0] + len(VERSION_STAMP_MARKER)
    data[start:start + VERSION_STAMP_TEXT_SIZE] = text.ljust(VERSION_STAMP_TEXT_SIZE, b"\0")
    with open(dest, "wb") as f:
        f.write(data)
    shutil.copymode(src, dest)
    return dest


def _unprivileged_child():
    """In the child before exec: ended with the tests and, when the tests run as root, in a new user namespace
    without a user map, where the program's user id reads 65534 while the kernel still checks its files as
    root's."""
    ds.child_options()["preexec_fn"]()
    if os.geteuid() != 0:
        return  # the tests' own user is no administrator already
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(0x10000000) != 0:  # CLONE_NEWUSER
        raise OSError(ctypes.get_errno(), "unshare(CLONE_NEWUSER) failed")


def end_program(proc, sig=signal.SIGTERM, timeout=15.0):
    """Sends sig to the program (by PID) and returns its exit code; SIGKILL and a failure past the timeout."""
    if proc.poll() is None:
        proc.send_signal(sig)
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        stacks = thread_stacks(proc.pid)
        proc.kill()
        proc.wait(timeout=10)
        raise ProgramError("the program did not end within %.0f s of signal %d%s" % (timeout, sig, stacks))


def thread_stacks(pid):
    """The threads' stacks of a hung process, when gdb is installed (a diagnosis for the failure message)."""
    gdb = shutil.which("gdb")
    if not gdb:
        return ""
    try:
        done = subprocess.run([gdb, "-p", str(pid), "-batch", "-nx", "-ex", "thread apply all bt 30"],
                              capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return ""
    return "; its threads:\n" + done.stdout[-12000:]


def close_program(session, proc, ctrl=False, timeout=15.0):
    """Ends the program as a user does, through its main window's close button (with Ctrl held when the
    program would otherwise only minimise itself); returns the exit code."""
    windows = main_windows(session, proc.pid)
    if not windows:
        raise ProgramError("the program has no main window to close")
    if ctrl:
        xdotool(session, "keydown", "ctrl")
    try:
        for w in windows:
            ds.request_close(session.x, w)
        return wait_exit(proc, timeout)
    finally:
        if ctrl:
            xdotool(session, "keyup", "ctrl")


def read_ini(path):
    """An ini file in Windows-1252 as {section: {key: value}}; {} when missing."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("cp1252")
    except FileNotFoundError:
        return {}
    sections = {}
    current = None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("[") and line.endswith("]"):
            current = sections.setdefault(line[1:-1], {})
        elif current is not None and "=" in line:
            key, _, value = line.partition("=")
            current[key] = value
    return sections


def write_ini(path, sections):
    """An ini file as the program writes it: Windows-1252, CR LF."""
    lines = []
    for section, keys in sections.items():
        lines.append("[%s]" % section)
        lines += ["%s=%s" % item for item in keys.items()]
        lines.append("")
    with open(path, "wb") as f:
        f.write("\r\n".join(lines).encode("cp1252"))


# ---- windows on X --------------------------------------------------------------


def main_windows(session, pid):
    """The program's normal top-level windows titled like the program (the main window; not the splash, the
    dialogs or the tray icon)."""
    found = []
    for w in ds.top_windows_titled(session.x, pid, TITLE):
        types = ds.window_types(session.x, w)
        if types[:1] == ["_NET_WM_WINDOW_TYPE_NORMAL"] and _trayer_ancestor(session, w) is None:
            found.append(w)
    return found


def shown_main_window(session, pid):
    """The program's viewable, not minimised main window, or None."""
    for w in main_windows(session, pid):
        if ds.is_viewable(w) and "_NET_WM_STATE_HIDDEN" not in ds.net_wm_state(session.x, w):
            return w
    return None


def wait_main_window(session, proc, timeout=20.0):
    """The main window once it is on screen and, on a session with the accessibility bus, once the program
    serves its accessibility tree (its event loop runs: start-up is over)."""
    def shown():
        if proc.poll() is not None:
            raise ProgramError("the program ended with code %s before showing its window" % proc.returncode)
        return shown_main_window(session, proc.pid)

    try:
        window = ds.wait_until(shown, timeout, what="the main window \"%s\"" % TITLE)
    except ds.SessionError as e:
        raise ProgramError("%s; the program's windows: %s" % (e, describe_windows(session, proc.pid)))
    if session.accessibility:
        wait_ready(session, proc, timeout)
    # The splash stays on top for up to a second after the main window shows: a click meant for a window
    # below it would land on it.
    ds.wait_until(lambda: not splash_shown(session, proc.pid), timeout, interval=0.05, what="the splash to close")
    return window


def splash_shown(session, pid):
    """The program's splash window is on the screen."""
    return any(ds.is_viewable(w) and "_NET_WM_WINDOW_TYPE_SPLASH" in ds.window_types(session.x, w)
               for w in ds.top_windows_titled(session.x, pid, TITLE))


def describe_windows(session, pid):
    found = []
    for w in ds.windows_of(session.x, pid):
        found.append("%#x %r %s%s" % (w.id, ds.window_title(session.x, w), ",".join(ds.window_types(session.x, w)),
                                     " viewable" if ds.is_viewable(w) else ""))
    return "; ".join(found) or "none"


def wait_ready(session, proc, timeout=20.0):
    """Waits until the program's accessibility tree holds its main window, shown or not."""
    ui = Accessible(session, proc.pid)

    def ready():
        if proc.poll() is not None:
            raise ProgramError("the program ended with code %s during start-up" % proc.returncode)
        return ui.windows(showing=False)

    ds.wait_until(ready, timeout, interval=0.05, what="the program's accessibility tree")


def tray_icon(session, pid):
    """The program's window embedded in the tray, or None."""
    if session.tray_window() is None:
        return None
    # The tray reparents the icon's window into its own panel: among the program's windows, the one that
    # sits inside a trayer window and is viewable there.
    for w in ds.windows_of(session.x, pid):
        if ds.is_viewable(w) and _trayer_ancestor(session, w) is not None:
            return w
    return None


def _trayer_ancestor(session, window):
    w = window
    for _ in range(64):
        try:
            tree = w.query_tree()
        except Exception:
            return None
        parent = tree.parent
        if parent is None or parent.id in (0, tree.root.id):
            return None
        cls = ds.window_class(session.x, parent)
        if cls and "trayer" in (c.lower() for c in cls):
            return parent
        w = parent
    return None


def xdotool(session, *args, timeout=10):
    done = session.run(["xdotool", *args], timeout=timeout)
    if done.returncode != 0:
        raise ProgramError("xdotool %s failed: %s" % (" ".join(args), done.stderr))
    return done.stdout.strip()


# ---- the accessibility tree ---------------------------------------------------


class Accessible:
    """Finds and drives the program's controls by role and accessible name."""

    def __init__(self, session, pid):
        self.atspi = session.atspi()
        self.session = session
        self.pid = pid

    def application(self):
        desktop = self.atspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            try:
                app = desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == self.pid:
                    return app
            except Exception:
                continue
        return None

    def windows(self, name=TITLE, showing=True):
        """The program's top-level windows with this accessible name (the main window is one)."""
        app = self.application()
        if app is None:
            return []
        found = []
        for i in range(app.childCount):
            try:
                node = app.getChildAtIndex(i)
                if node is not None and node.name == name and (
                        not showing or node.getState().contains(self.atspi.STATE_SHOWING)):
                    found.append(node)
            except Exception:
                continue
        return found

    def find_all(self, role, name=None, contains=None, root=None, showing=True, limit=4000):
        """Nodes of the role (e.g. "push button") whose name equals name or holds contains; breadth first."""
        start = root if root is not None else self.application()
        if start is None:
            return []
        found = []
        queue = [start]
        seen = 0
        while queue and seen < limit:
            node = queue.pop(0)
            seen += 1
            try:
                if node.getRoleName() == role and (name is None or node.name == name) and (
                        contains is None or contains in (node.name or "") or contains in text_of(node)):
                    if not showing or node.getState().contains(self.atspi.STATE_SHOWING):
                        found.append(node)
                queue.extend(node.getChildAtIndex(i) for i in range(node.childCount))
            except Exception:
                continue
        return [n for n in found if n is not None]

    def wait_for(self, role, name=None, contains=None, root=None, timeout=15.0, proc=None):
        def present():
            if proc is not None and proc.poll() is not None:
                raise ProgramError("the program ended with code %s while waiting for %s %r" %
                                   (proc.returncode, role, name or contains))
            nodes = self.find_all(role, name, contains, root)
            return nodes[0] if nodes else None

        return ds.wait_until(present, timeout, interval=0.05, what="%s %r" % (role, name or contains))

    def dialog_with_text(self, text, timeout=15.0, proc=None):
        """The dialog showing a label that holds text."""
        label = self.wait_for("label", contains=text, timeout=timeout, proc=proc)
        node = label
        for _ in range(32):
            node = node.parent
            if node is None:
                break
            if node.getRoleName() in ("dialog", "alert", "frame", "window"):
                return node
        raise ProgramError("no dialog around the label %r" % text)

    def click(self, node):
        action = node.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        index = names.index("Press") if "Press" in names else 0
        if not action.doAction(index):
            raise ProgramError("the control %r did not take the action %s" % (node.name, names))

    def click_at(self, node):
        """Clicks the middle of the control with the mouse, through X (for items that have no action)."""
        x, y, w, h = node.queryComponent().getExtents(self.atspi.DESKTOP_COORDS)
        if w <= 0 or h <= 0:
            raise ProgramError("the control %r has no place on the screen" % node.name)
        xdotool(self.session, "mousemove", str(x + w // 2), str(y + h // 2), "click", "1")

    def type_into(self, field, text):
        """Focuses the field and types as a user does (key events through X), replacing its contents.

        xdotool types a character missing from the keyboard map ("ó") through a key it maps for a moment and
        maps back; on a loaded machine the program may read that key after it was mapped back, and the
        character is lost. Text with such characters is therefore read back from the field and typed again
        (at most three times) until the field holds it."""
        plain = all(" " <= c <= "~" for c in text)
        for attempt in range(3):
            field.queryComponent().grabFocus()
            ds.wait_until(lambda: field.getState().contains(self.atspi.STATE_FOCUSED), 5, what="the field's focus")
            xdotool(self.session, "key", "--clearmodifiers", "ctrl+a", "BackSpace")
            xdotool(self.session, "type", "--delay", "5", text)
            if plain:
                return
            try:
                ds.wait_until(lambda: text_of(field) == text, 5, interval=0.1, what="the typed text %r" % text)
                return
            except ds.SessionError:
                if attempt == 2:
                    raise


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, -1) or ""
    except Exception:
        return ""


def wait_exit(proc, timeout):
    """The exit code, or a failure past the timeout (the process is then killed)."""
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout=10)
        raise ProgramError("the process %d did not end within %.0f s" % (proc.pid, timeout))


def pid_alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
        return state != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    except OSError:
        return True


def monotonic():
    return time.monotonic()


def processes_running(exe):
    """PIDs of the live processes whose executable (/proc/PID/exe) is the file exe now."""
    target = os.path.realpath(exe)
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % name) == target and pid_alive(int(name)):
                found.append(int(name))
        except OSError:
            continue
    return found


def processes_below(folder):
    """PIDs of the live processes started from a file in folder or working in it (the program, a replaced
    program, the update script): what a test of that folder must end when it fails."""
    root = os.path.realpath(folder)
    prefix = root + os.sep
    found = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            exe = os.readlink("/proc/%s/exe" % name)
            cwd = os.readlink("/proc/%s/cwd" % name)
        except OSError:
            continue
        if (exe.startswith(prefix) or cwd == root or cwd.startswith(prefix)) and pid_alive(int(name)):
            found.append(int(name))
    return found


class ProcessById:
    """A process the tests did not start (a program restarted by its update script), watched and ended by its
    PID; offers the part of Popen that the helpers above use."""

    def __init__(self, pid):
        self.pid = pid
        self.returncode = None

    def poll(self):
        if self.returncode is None and not pid_alive(self.pid):
            self.returncode = -1  # not our child: its exit code is not ours to read
        return self.returncode

    def send_signal(self, sig):
        try:
            os.kill(self.pid, sig)
        except ProcessLookupError:
            pass

    def kill(self):
        self.send_signal(signal.SIGKILL)

    def wait(self, timeout=None):
        if not ds.poll_until(lambda: self.poll() is not None, timeout if timeout is not None else 3600, 0.05):
            raise subprocess.TimeoutExpired("pid %d" % self.pid, timeout)
        return self.returncode


# ---- the program's clock and its schedule --------------------------------------


class ShiftedClock:
    """The clock a program started with env(clock) reads: ROZORUZA_CLOCK_OFFSET puts it at the local moment start
    (a naive datetime) the instant the offset is taken, and from then on it runs with the real clock. File times
    stay the kernel's. Take it right before starting the program."""

    def __init__(self, start):
        self.offset = start.timestamp() - time.time()

    def now(self):
        return datetime.datetime.fromtimestamp(time.time() + self.offset)

    def env(self, base):
        """base with the offset, and with every schedule tick told on the program's standard error."""
        return dict(base, ROZORUZA_CLOCK_OFFSET="%.3f" % self.offset, ROZORUZA_TRACE_SCHEDULE="1")


class ScheduleTick:
    def __init__(self, when, moment, outcome):
        self.when = when  # "tique" (a tick of the schedule timer) or "início" (the catch-up after start-up)
        self.moment = moment  # the program's clock
        self.outcome = outcome  # "nada a fazer", "backup iniciado" or "backup em andamento"

    @property
    def started(self):
        return self.outcome == "backup iniciado"

    def __repr__(self):
        return "%s %s %s" % (self.when, self.moment.strftime("%d/%m/%Y %H:%M:%S"), self.outcome)


class ScheduleTrace:
    """The lines "agenda <tique|início> dd/mm/yyyy hh:mm:ss <outcome>" that a program started with
    ROZORUZA_TRACE_SCHEDULE writes to the log of its start (Installation.start's output file)."""

    def __init__(self, inst, proc):
        self.proc = proc
        self.log_path = os.path.join(inst.root, "rozoruza-%d.log" % inst.processes.index(proc))

    def lines(self):
        try:
            with open(self.log_path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
        except FileNotFoundError:
            return []
        found = []
        for line in text.splitlines():
            parts = line.split(" ", 4)
            if len(parts) == 5 and parts[0] == "agenda":
                moment = datetime.datetime.strptime(parts[2] + " " + parts[3], "%d/%m/%Y %H:%M:%S")
                found.append(ScheduleTick(parts[1], moment, parts[4]))
        return found

    def ticks(self):
        return [t for t in self.lines() if t.when == "tique"]

    def wait(self, predicate, timeout, what):
        """The trace once predicate(trace lines) is true."""
        def seen():
            if self.proc.poll() is not None:
                raise ProgramError("the program ended with %s while waiting for %s" % (self.proc.returncode, what))
            lines = self.lines()
            return lines if predicate(lines) else None

        try:
            return ds.wait_until(seen, timeout, interval=0.1, what=what)
        except ds.SessionError as e:
            raise ProgramError("%s; the schedule's trace: %s" % (e, self.lines()[-12:]))

    def wait_ticks(self, count, after=0, timeout=None):
        """The ticks once count of them came after the first after ticks (0.9 s apart; bounded)."""
        self.wait(lambda lines: len([t for t in lines if t.when == "tique"]) >= after + count,
                  timeout or 10 + 2 * count, "%d ticks of the schedule after the first %d" % (count, after))
        return self.ticks()[after:]
