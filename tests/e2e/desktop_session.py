"""A private X desktop for driving the desktop program like a user.

DesktopSession starts, each as a child process of its own started and stopped
by PID (in a process group of its own, so helpers they spawn go with them):

- Xvfb on a free display number (Xvfb picks it and reports it through -displayfd),
- a D-Bus session bus (dbus-daemon --session),
- the accessibility bus (at-spi-bus-launcher --launch-immediately), or, for
  sessions whose programs run under another user id (unprivileged=True), a
  private accessibility bus of its own that also admits them,
- optionally the openbox window manager and a system tray (trayer).

Every wait is bounded by a deadline and polls; nothing sleeps and hopes.
stop() ends everything in reverse order and also runs at interpreter exit and
when start() fails half-way, so no Xvfb outlives a failed test.

The accessibility client (pyatspi) binds to the session bus of the first
session its process sees: import it only through DesktopSession.atspi(),
after start(), and use one accessibility-enabled session per process.
"""

import atexit
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time

from Xlib import X, Xatom, display as xdisplay, error as xerror
from Xlib.protocol import event as xevent

DEFAULT_SCREEN = "1280x800x24"


# The buses of a session whose programs run under another user id also admit anonymous clients of any user.
BUS_CONFIG_HEAD = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
"""
BUS_CONFIG_OPEN = """  <auth>EXTERNAL</auth>
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  <policy context="default">
    <allow user="*"/>
  </policy>
"""
BUS_CONFIG_POLICY = """  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


class SessionError(RuntimeError):
    pass


def wait_until(predicate, timeout, interval=0.02, what="condition"):
    """Polls predicate() until it returns a true value (returned) or the deadline passes (SessionError)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise SessionError("timed out after %.1f s waiting for %s" % (timeout, what))
        time.sleep(interval)


def poll_until(predicate, timeout, interval=0.02):
    """Like wait_until, but returns the last (false) value instead of raising."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(interval)


def _die_with_parent():
    """In the child before exec: SIGTERM when the test process dies, even by SIGKILL (a CTest time-out),
    so that no X server or bus outlives it."""
    try:
        import ctypes

        ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except Exception:
        pass


def child_options():
    """Popen options for every process the tests start: a process group of its own, ended with the tests."""
    return dict(start_new_session=True, preexec_fn=_die_with_parent)


def _exit_on_sigterm():
    """A SIGTERM to the test process runs the clean-up (finally blocks, atexit) instead of skipping it."""
    if signal.getsignal(signal.SIGTERM) == signal.SIG_DFL:
        def handler(signum, frame):
            raise SystemExit(128 + signum)

        signal.signal(signal.SIGTERM, handler)


def stop_process(proc, grace=5.0):
    """SIGTERM to the process group the child leads, a bounded wait, then SIGKILL. By PID only."""
    if proc is None or proc.poll() is not None:
        return
    for sig, wait in ((signal.SIGTERM, grace), (signal.SIGKILL, 5.0)):
        try:
            os.killpg(proc.pid, sig)
        except ProcessLookupError:
            pass
        except PermissionError:
            proc.send_signal(sig)
        try:
            proc.wait(timeout=wait)
            return
        except subprocess.TimeoutExpired:
            continue


class DesktopSession:
    def __init__(self, window_manager=True, tray=True, accessibility=True, screen=DEFAULT_SCREEN,
                 unprivileged=False):
        self.window_manager = window_manager
        self.tray = tray
        self.accessibility = accessibility
        self.unprivileged = unprivileged
        self.accessibility_bus = None  # the private accessibility bus's address, when there is one
        self.screen = screen
        self.display_name = None
        self.env = None
        self.folder = None
        self._procs = []  # (name, Popen) in start order
        self._x = None
        self._atexit = False

    # ---- life cycle -------------------------------------------------------

    def start(self, timeout=20.0):
        if not self._atexit:
            atexit.register(self.stop)
            _exit_on_sigterm()
            self._atexit = True
        self.folder = tempfile.mkdtemp(prefix="rz-desktop-")
        try:
            self._start_x(timeout)
            self._start_dbus(timeout)
            if self.accessibility and self.unprivileged:
                self._start_private_accessibility_bus(timeout)
            elif self.accessibility:
                self._start_accessibility(timeout)
            if self.window_manager:
                self._start_window_manager(timeout)
            if self.tray:
                self._start_tray(timeout)
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self):
        while self._procs:
            _, proc = self._procs.pop()
            stop_process(proc)
        if self._x is not None:
            try:
                self._x.close()
            except Exception:
                pass
            self._x = None
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)
            self.folder = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _spawn(self, name, argv, **kwargs):
        log = open(os.path.join(self.folder, name + ".log"), "wb")
        try:
            proc = subprocess.Popen(argv, env=kwargs.pop("env", self.env), stdin=subprocess.DEVNULL,
                                    stdout=kwargs.pop("stdout", log), stderr=log, **child_options(),
                                    **kwargs)
        finally:
            log.close()
        self._procs.append((name, proc))
        return proc

    def log_of(self, name):
        try:
            with open(os.path.join(self.folder, name + ".log"), "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def _check_alive(self, name, proc):
        if proc.poll() is not None:
            raise SessionError("%s ended with code %s:\n%s" % (name, proc.returncode, self.log_of(name)))

    def _start_x(self, timeout):
        read_end, write_end = os.pipe()
        try:
            proc = self._spawn("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
                                        "-nolisten", "tcp", "-noreset", "+extension", "RANDR"],
                               env=dict(os.environ), pass_fds=(write_end,))
        finally:
            os.close(write_end)
        # Xvfb writes the display number once it accepts connections; the read is bounded by polling.
        os.set_blocking(read_end, False)
        text = b""

        def number_written():
            nonlocal text
            self._check_alive("Xvfb", proc)
            try:
                chunk = os.read(read_end, 64)
            except BlockingIOError:
                return False
            text += chunk
            return text.endswith(b"\n") or not chunk

        try:
            wait_until(number_written, timeout, what="Xvfb to report its display")
        finally:
            os.close(read_end)
        self.display_name = ":" + text.decode().strip()
        self.env = dict(os.environ)
        for name in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                     "SESSION_MANAGER", "XAUTHORITY"):
            self.env.pop(name, None)
        self.env["DISPLAY"] = self.display_name
        # The helpers keep their files (the accessibility bus socket, openbox's cache) in the session's folder.
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(runtime, mode=0o700)
        self.env["HOME"] = self.folder
        self.env["XDG_RUNTIME_DIR"] = runtime
        for name in ("XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"):
            self.env.pop(name, None)
        self.env["QT_QPA_PLATFORM"] = "xcb"
        self.env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
        self.env["NO_AT_BRIDGE"] = "0"
        self.env["QT_ACCESSIBILITY"] = "1"
        self._x = wait_until(self._try_connect, timeout, what="the X display")

    def _try_connect(self):
        try:
            return xdisplay.Display(self.display_name)
        except Exception:
            return None

    def _start_dbus(self, timeout):
        kind = ["--session"]
        if self.unprivileged:
            # A session bus also open to programs of another user id (see _start_private_accessibility_bus),
            # without the system's services: nothing but the session's own helpers answers on it.
            config = os.path.join(self.folder, "session-bus.conf")
            with open(config, "w") as f:
                f.write(BUS_CONFIG_HEAD + "  <type>session</type>\n  <listen>unix:path=%s</listen>\n" %
                        os.path.join(self.folder, "session-bus") + BUS_CONFIG_OPEN + BUS_CONFIG_POLICY)
            kind = ["--config-file=" + config]
        proc = self._spawn("dbus", ["dbus-daemon", *kind, "--nofork", "--nopidfile", "--print-address=1"],
                           stdout=subprocess.PIPE)
        os.set_blocking(proc.stdout.fileno(), False)
        text = b""

        def address_printed():
            nonlocal text
            self._check_alive("dbus", proc)
            try:
                chunk = os.read(proc.stdout.fileno(), 4096)
            except BlockingIOError:
                return False
            text += chunk or b""
            return b"\n" in text

        wait_until(address_printed, timeout, what="the D-Bus session bus address")
        proc.stdout.close()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = text.decode().splitlines()[0].strip()

    def _start_accessibility(self, timeout):
        proc = self._spawn("at-spi-bus", ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"])

        def bus_answers():
            self._check_alive("at-spi-bus", proc)
            reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--reply-timeout=2000",
                                    "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                                   env=self.env, capture_output=True, timeout=10)
            return reply.returncode == 0 and b"unix:" in reply.stdout

        wait_until(bus_answers, timeout, interval=0.1, what="the accessibility bus")

    def _start_private_accessibility_bus(self, timeout):
        """An accessibility bus for programs started in a user namespace of their own (see
        program.Installation.start). Such a program's D-Bus library claims its namespace's user id, which a bus
        cannot match with the socket's credentials, so this bus and the session bus also accept anonymous
        clients of any user. The bus lives in the session's private folder with the registry daemon on it;
        accessibility_bus_name.py names it on the session bus as the bus launcher names its own (Qt 6.4 only
        turns its accessibility on through that name), and the test's client finds it through
        AT_SPI_BUS_ADDRESS."""
        socket_path = os.path.join(self.folder, "a11y-bus")
        config = os.path.join(self.folder, "a11y-bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG_HEAD + "  <type>accessibility</type>\n  <listen>unix:path=%s</listen>\n" % socket_path +
                    BUS_CONFIG_OPEN + BUS_CONFIG_POLICY)
        address = "unix:path=" + socket_path
        self.accessibility_bus = address
        bus = self._spawn("a11y-bus", ["dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"])

        def answers(proc, name, *call):
            self._check_alive(name, proc)
            reply = subprocess.run(["dbus-send", *call[:1], "--print-reply", "--reply-timeout=2000", *call[1:]],
                                   env=self.env, capture_output=True, timeout=10)
            return reply.returncode == 0 and b"boolean false" not in reply.stdout

        wait_until(lambda: answers(bus, "a11y-bus", "--bus=" + address, "--dest=org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"),
                   timeout, interval=0.1, what="the private accessibility bus")
        # The registry must be there before a program starts: a program that finds no registry when it connects
        # stays out of the tree.
        registry = self._spawn("a11y-registry", ["/usr/libexec/at-spi2-registryd"],
                               env=dict(self.env, AT_SPI_BUS_ADDRESS=address))
        wait_until(lambda: answers(registry, "a11y-registry", "--bus=" + address, "--dest=org.freedesktop.DBus",
                                   "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                   "string:org.a11y.atspi.Registry"),
                   timeout, interval=0.1, what="the accessibility registry")
        name = self._spawn("a11y-bus-name", ["/usr/bin/python3", os.path.join(os.path.dirname(
            os.path.abspath(__file__)), "accessibility_bus_name.py"), address])
        wait_until(lambda: answers(name, "a11y-bus-name", "--session", "--dest=org.a11y.Bus", "/org/a11y/bus",
                                   "org.a11y.Bus.GetAddress"),
                   timeout, interval=0.1, what="the accessibility bus's name on the session bus")

    def _start_window_manager(self, timeout):
        proc = self._spawn("openbox", ["openbox", "--sm-disable"])
        root = self._x.screen().root
        check = self._x.intern_atom("_NET_SUPPORTING_WM_CHECK")

        def wm_running():
            self._check_alive("openbox", proc)
            prop = root.get_full_property(check, Xatom.WINDOW)
            return prop is not None and len(prop.value) > 0

        wait_until(wm_running, timeout, what="the window manager")

    def add_tray(self, timeout=20.0):
        """Starts the tray on a running session (a tray that appears after the program)."""
        self._start_tray(timeout)
        self.tray = True

    def remove_tray(self, timeout=10.0):
        """Stops the tray (by its PID) and waits until its selection is free."""
        for i, (name, proc) in enumerate(self._procs):
            if name == "trayer":
                stop_process(proc)
                del self._procs[i]
                break
        self.tray = False
        wait_until(lambda: self.tray_window() is None, timeout, what="the tray to go")

    def _start_tray(self, timeout):
        proc = self._spawn("trayer", ["trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                      "--height", "24", "--SetDockType", "true", "--transparent", "false"])
        selection = self._x.intern_atom("_NET_SYSTEM_TRAY_S%d" % self._x.get_default_screen())

        def tray_owned():
            self._check_alive("trayer", proc)
            return self._x.get_selection_owner(selection) not in (0, X.NONE)

        wait_until(tray_owned, timeout, what="the system tray")

    # ---- the accessibility client -----------------------------------------

    def atspi(self):
        """pyatspi bound to this session's buses (see the module note)."""
        if not self.accessibility:
            raise SessionError("this session has no accessibility bus")
        for name in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            os.environ[name] = self.env[name]
        if self.accessibility_bus:
            os.environ["AT_SPI_BUS_ADDRESS"] = self.accessibility_bus
        else:
            os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        import pyatspi  # noqa: E402 - bound to the environment set just above

        return pyatspi

    # ---- X queries ---------------------------------------------------------

    @property
    def x(self):
        return self._x

    def root(self):
        return self._x.screen().root

    def atom(self, name):
        return self._x.intern_atom(name)

    def tray_window(self):
        """The window that owns the tray selection, or None."""
        owner = self._x.get_selection_owner(self.atom("_NET_SYSTEM_TRAY_S%d" % self._x.get_default_screen()))
        if owner in (0, X.NONE):
            return None
        return owner

    def run(self, argv, timeout=20, **kwargs):
        """Runs a command in this session, bounded in time, and returns its CompletedProcess."""
        return subprocess.run(argv, env=kwargs.pop("env", self.env), capture_output=True, text=True,
                              timeout=timeout, **kwargs)


# ---- window helpers working on a python-xlib display ------------------------


def _prop(x, window, name, kind=X.AnyPropertyType):
    try:
        prop = window.get_full_property(x.intern_atom(name), kind)
    except xerror.XError:
        return None
    return None if prop is None else prop.value


def window_pid(x, window):
    value = _prop(x, window, "_NET_WM_PID", Xatom.CARDINAL)
    return int(value[0]) if value is not None and len(value) else None


def window_title(x, window):
    value = _prop(x, window, "_NET_WM_NAME", x.intern_atom("UTF8_STRING"))
    if value is None:
        value = _prop(x, window, "WM_NAME", Xatom.STRING)
    if value is None:
        return None
    if isinstance(value, bytes):
        return value.decode("utf-8", "replace")
    return str(value)


def window_class(x, window):
    try:
        cls = window.get_wm_class()
    except xerror.XError:
        return None
    return cls


def is_viewable(window):
    try:
        return window.get_attributes().map_state == X.IsViewable
    except xerror.XError:
        return False


def window_types(x, window):
    """The _NET_WM_WINDOW_TYPE names, most specific first."""
    value = _prop(x, window, "_NET_WM_WINDOW_TYPE", Xatom.ATOM)
    if value is None:
        return []
    return [x.get_atom_name(a) for a in value]


def net_wm_state(x, window):
    value = _prop(x, window, "_NET_WM_STATE", Xatom.ATOM)
    if value is None:
        return set()
    return {x.get_atom_name(a) for a in value}


def walk(window):
    """The window and all its descendants, depth first."""
    stack = [window]
    while stack:
        w = stack.pop()
        yield w
        try:
            stack.extend(reversed(w.query_tree().children))
        except xerror.XError:
            continue


def windows_of(x, pid, root=None):
    """Every window in the tree (from root) whose _NET_WM_PID is pid."""
    root = root if root is not None else x.screen().root
    return [w for w in walk(root) if window_pid(x, w) == pid]


def top_windows_titled(x, pid, title):
    """Client windows of the process with this exact title."""
    return [w for w in windows_of(x, pid) if window_title(x, w) == title]


def is_inside(x, window, ancestor):
    """True when ancestor is window or one of its ancestors."""
    w = window
    for _ in range(64):
        if w.id == ancestor.id:
            return True
        try:
            parent = w.query_tree().parent
        except xerror.XError:
            return False
        if parent in (0, X.NONE) or parent.id == 0:
            return False
        w = parent
    return False


def active_window(x):
    value = _prop(x, x.screen().root, "_NET_ACTIVE_WINDOW", Xatom.WINDOW)
    if value is None or not len(value) or value[0] == 0:
        return None
    return int(value[0])


def request_close(x, window):
    """Asks the window to close as a window manager's close button does (WM_DELETE_WINDOW)."""
    protocols = x.intern_atom("WM_PROTOCOLS")
    delete = x.intern_atom("WM_DELETE_WINDOW")
    ev = xevent.ClientMessage(window=window, client_type=protocols, data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(ev, event_mask=0)
    x.flush()


def wm_state_iconic(x, window):
    """True when the window is minimised (ICCCM WM_STATE IconicState)."""
    value = _prop(x, window, "WM_STATE", x.intern_atom("WM_STATE"))
    return value is not None and len(value) > 0 and value[0] == 3


def frame_origin(x, window):
    """The window's top-left corner on the root window."""
    root = x.screen().root
    coords = window.translate_coords(root, 0, 0)
    return -coords.x, -coords.y


class PingClock:
    """Times _NET_WM_PING round trips to a window. The client answers by sending
    the message back to the root window for whoever holds the root's
    SubstructureRedirect, the window manager's privilege: so this clock takes it
    and needs a display without a window manager. While it holds it, windows map
    only through it: pump() (and round_trip(), which pumps) lets every map and
    configure request through as asked, so wait loops on this display must call
    pump() instead of sleeping."""

    def __init__(self, display_name):
        self.x = xdisplay.Display(display_name)
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.x.sync()
        self.protocols = self.x.intern_atom("WM_PROTOCOLS")
        self.ping = self.x.intern_atom("_NET_WM_PING")
        self.serial = 1000
        self.answers = {}

    def close(self):
        self.x.close()

    def pump(self, timeout):
        """Handles the events that arrive within timeout seconds."""
        deadline = time.monotonic() + timeout
        while True:
            for _ in range(self.x.pending_events()):
                self._handle(self.x.next_event())
            left = deadline - time.monotonic()
            if left <= 0:
                return
            # pending_events() only counts what was read already: wait for the socket to have data.
            if not select.select([self.x.fileno()], [], [], left)[0]:
                return

    def _handle(self, e):
        if e.type == X.ClientMessage and e.client_type == self.protocols:
            fmt, data = e.data
            if data[0] == self.ping:
                self.answers[data[1]] = time.monotonic()
        elif e.type == X.MapRequest:
            e.window.map()
            self.x.flush()
        elif e.type == X.ConfigureRequest:
            values = {}
            for name, bit in (("x", X.CWX), ("y", X.CWY), ("width", X.CWWidth), ("height", X.CWHeight),
                              ("border_width", X.CWBorderWidth), ("stack_mode", X.CWStackMode)):
                if e.value_mask & bit:
                    values[name] = getattr(e, name)
            if values:
                e.window.configure(**values)
                self.x.flush()

    def round_trip(self, window_id, timeout=5.0):
        """Seconds until the window's client answers one ping, or None past the timeout."""
        self.serial += 1
        stamp = self.serial
        window = self.x.create_resource_object("window", window_id)
        ev = xevent.ClientMessage(window=window, client_type=self.protocols,
                                  data=(32, [self.ping, stamp, window_id, 0, 0]))
        start = time.monotonic()
        window.send_event(ev, event_mask=0)
        self.x.flush()
        deadline = start + timeout
        while stamp not in self.answers:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.pump(min(left, 0.05))
        return self.answers.pop(stamp) - start
