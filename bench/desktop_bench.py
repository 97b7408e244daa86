"""Desktop program benchmark: start-up, idle memory in the tray and the
second start's hand-over, on private X servers (the end-to-end tests' desktop
harness), medians of several runs.

    /usr/bin/python3 bench/desktop_bench.py BUILD_DIR [RUNS]

Figures (targets):
  start -> first window               any window of the program viewable (the splash)
  start -> main window shown          the window titled "RO-Zoruza" is viewable        (< 0.5 s)
  start -> idle event loop            first _NET_WM_PING answered by the main window     (< 0.5 s)
                                      (measured without a window manager)
  resident memory idle in the tray    VmRSS after /auto once the tray icon is embedded
                                      and three samples 0.25 s apart agree within 1 %    (< 80 MB)
  second start hand-over              second process until it exits 0, and until the
                                      first instance's minimised window is back          (< 0.5 s)
"""

import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
if len(sys.argv) > 1:
    os.environ["RZ_BUILD_DIR"] = os.path.abspath(sys.argv[1])

import desktop_session as ds  # noqa: E402
import program as pg  # noqa: E402

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5


def plain_env(inst):
    """The program as on an ordinary desktop: no accessibility client forcing the bridge on."""
    env = dict(inst.env)
    for name in ("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY"):
        env.pop(name, None)
    return env


def end(proc):
    ds.stop_process(proc, grace=20.0)


def vm_rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def start_up(runs):
    """Seconds from the spawn to the main window shown, and to its first answered ping."""
    first, shown, idle = [], [], []
    with ds.DesktopSession(window_manager=False, tray=False, accessibility=False) as session:
        inst = pg.Installation(session)
        try:
            inst.set_customer(INICIAR=0)
            clock = ds.PingClock(session.display_name)
            try:
                for run in range(runs + 1):  # the first run upgrades the new database: not counted
                    t0 = time.monotonic()
                    proc = inst.start(env=plain_env(inst))

                    t_first = None

                    def window_shown():
                        nonlocal t_first
                        clock.pump(0.002)  # the clock holds the map requests: let them through
                        if t_first is None and any(ds.is_viewable(w) for w in ds.windows_of(session.x, proc.pid)):
                            t_first = time.monotonic() - t0
                        return pg.shown_main_window(session, proc.pid)

                    window = ds.wait_until(window_shown, 30, interval=0, what="the main window")
                    t_shown = time.monotonic() - t0
                    answer = None
                    deadline = time.monotonic() + 30
                    while answer is None and time.monotonic() < deadline:
                        answer = clock.round_trip(window.id, timeout=0.5)
                    if answer is None:
                        raise ds.SessionError("the main window never answered a ping")
                    t_idle = time.monotonic() - t0
                    end(proc)
                    if run:
                        first.append(t_first if t_first is not None else t_shown)
                        shown.append(t_shown)
                        idle.append(t_idle)
                # Idle latency once started: a few pings to a program at rest.
                proc = inst.start(env=plain_env(inst))
                window = ds.wait_until(lambda: clock.pump(0.01) or pg.shown_main_window(session, proc.pid), 30,
                                       interval=0, what="the main window")
                ds.wait_until(lambda: clock.round_trip(window.id, timeout=0.5), 30, what="a first ping")
                clock.pump(1.0)  # let start-up work finish before sampling the idle loop
                pings = [clock.round_trip(window.id) for _ in range(50)]
                end(proc)
            finally:
                clock.close()
        finally:
            inst.cleanup()
    pings = sorted(p for p in pings if p is not None)
    return first, shown, idle, pings


def tray_memory(runs):
    """VmRSS in MiB of the program started with /auto, settled in the tray."""
    figures = []
    with ds.DesktopSession(window_manager=True, tray=True, accessibility=False) as session:
        inst = pg.Installation(session)
        try:
            inst.set_customer(INICIAR=0)
            for run in range(runs + 1):
                proc = inst.start("/auto", env=plain_env(inst))
                ds.wait_until(lambda: pg.tray_icon(session, proc.pid), 30, what="the tray icon")
                ds.wait_until(lambda: pg.shown_main_window(session, proc.pid) is None, 30, what="the hidden window")
                samples = [vm_rss_kb(proc.pid)]
                for _ in range(60):  # at most 15 s
                    time.sleep(0.25)
                    samples.append(vm_rss_kb(proc.pid))
                    last = samples[-3:]
                    if len(last) == 3 and max(last) - min(last) <= 0.01 * max(last):
                        break
                end(proc)
                if run:
                    figures.append(samples[-1] / 1024.0)
        finally:
            inst.cleanup()
    return figures


def hand_over(runs):
    """Seconds of the second start until it exits 0, and until the first instance's window is back."""
    exits, raised = [], []
    with ds.DesktopSession(window_manager=True, tray=True, accessibility=False) as session:
        inst = pg.Installation(session)
        try:
            inst.set_customer(INICIAR=0)
            first = inst.start(env=plain_env(inst))
            try:
                window = pg.wait_main_window(session, first, timeout=30)
                time.sleep(1.0)
                for run in range(runs + 1):
                    pg.xdotool(session, "windowminimize", "--sync", str(window.id))
                    ds.wait_until(lambda: pg.shown_main_window(session, first.pid) is None, 10, what="minimised")
                    t0 = time.monotonic()
                    second = inst.start(env=plain_env(inst))
                    t_exit = t_back = None
                    deadline = t0 + 30
                    while (t_exit is None or t_back is None) and time.monotonic() < deadline:
                        now = time.monotonic()
                        if t_exit is None and second.poll() is not None:
                            if second.returncode != 0:
                                raise ds.SessionError("the second start ended with %d" % second.returncode)
                            t_exit = now - t0
                        if t_back is None and pg.shown_main_window(session, first.pid) is not None:
                            t_back = now - t0
                        time.sleep(0.001)
                    if t_exit is None or t_back is None:
                        raise ds.SessionError("no hand-over within 30 s (exit %s, window %s)" % (t_exit, t_back))
                    if run:
                        exits.append(t_exit)
                        raised.append(t_back)
            finally:
                end(first)
        finally:
            inst.cleanup()
    return exits, raised


def line(name, values, unit, target, scale=1.0):
    med = statistics.median(values) * scale
    verdict = "ok" if med < target else "OVER TARGET"
    print("%-40s median %8.3f %-3s  min %8.3f  max %8.3f  (n=%d, target < %g %s: %s)" % (
        name, med, unit, min(values) * scale, max(values) * scale, len(values), target, unit, verdict))


def main():
    print("== desktop program: %s, %d cores, load %s, %d runs each, medians" % (
        os.path.join(pg.BUILD_DIR, "src/gui/rozoruza"), os.cpu_count(), open("/proc/loadavg").read().split()[0],
        RUNS))
    first, shown, idle, pings = start_up(RUNS)
    line("start -> first window (splash)", first, "s", 0.5)
    line("start -> main window shown", shown, "s", 0.5)
    line("start -> idle event loop (first ping)", idle, "s", 0.5)
    if pings:
        print("%-40s median %8.3f ms  p99 %8.3f ms  (n=%d)" % (
            "idle ping round trip", statistics.median(pings) * 1000, pings[int(0.99 * (len(pings) - 1))] * 1000,
            len(pings)))
    line("resident memory idle in the tray", tray_memory(max(3, RUNS // 2)), "MiB", 80)
    exits, raised = hand_over(RUNS)
    line("second start -> exit 0", exits, "s", 0.5)
    line("second start -> first window back", raised, "s", 0.5)


if __name__ == "__main__":
    main()
