"""Desktop program benchmark during a backup run: the main window's event-loop
latency and the program's memory while the window's own run (started with F9)
compresses a 2 GiB file and 20,000 small files, with every file's line in the
message view.

    /usr/bin/python3 bench/desktop_run_bench.py BUILD_DIR [RUNS]

The corpus is written once into BUILD_DIR/bench-cache/desktop-run/ and reused
(RZ_BENCH_RUN_CORPUS moves it): big/dados.bin, 2 GiB in which every 64 KiB
holds 32 KiB of random bytes and 32 KiB of repetitive text (deflate halves
it), and small/ with 20,000 XML documents of 1-6 KB in 200 folders.

The program runs on a private Xvfb without a window manager, so that the
_NET_WM_PING answers come to this process (desktop_session.PingClock), and
without the accessibility bridge, as on an ordinary desktop. The program
folder's ROZoruza.ini asks for the detailed messages (one line per file).

Figures (targets):
  ping latency during the run    a _NET_WM_PING every 20 ms from the F9 until
                                 3 s after the run wrote its messages file:
                                 max (< 100 ms), p99 (< 30 ms), p50
  VmRSS peak during the run      the largest of the samples taken with every
                                 ping, and the kernel's VmHWM      (< 150 MB)
  VmRSS after the run            once three samples 0.25 s apart agree within
                                 1 %, the message view full        (< 100 MB)
  message lines                  lines of the run's messages file (the view's)
"""

import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
if len(sys.argv) > 1:
    os.environ["RZ_BUILD_DIR"] = os.path.abspath(sys.argv[1])

import desktop_session as ds  # noqa: E402
import program as pg  # noqa: E402

RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 1
BIG_BYTES = 2 << 30
SMALL_FILES = 20000
SMALL_FOLDERS = 200
PING_EVERY = 0.020
PING_TIMEOUT = 5.0
AFTER_RUN = 3.0
RUN_TIMEOUT = 900.0
MIB = 1024.0 * 1024.0


def corpus_folder():
    return os.environ.get("RZ_BENCH_RUN_CORPUS") or os.path.join(pg.BUILD_DIR, "bench-cache", "desktop-run")


def make_corpus(folder):
    """Writes the corpus once (a stamp file marks it complete); returns (big folder, small folder)."""
    big = os.path.join(folder, "big")
    small = os.path.join(folder, "small")
    stamp = os.path.join(folder, "complete-%d-%d" % (BIG_BYTES, SMALL_FILES))
    if os.path.exists(stamp):
        return big, small
    print("writing the corpus into %s (once)" % folder, flush=True)
    os.makedirs(big, exist_ok=True)
    rng = random.Random(20261215)
    # Random halves drawn from a 16 MiB pool: their repeats lie far beyond deflate's 32 KiB window.
    pool = rng.randbytes(16 << 20)
    text = (b"<registro><conta>1.1.01</conta><historico>VENDA A VISTA</historico><valor>123,45</valor>"
            b"</registro>\n" * 400)[:32 << 10]
    unit = 64 << 10
    with open(os.path.join(big, "dados.bin"), "wb") as f:
        offset = 0
        chunk = []
        for _ in range(BIG_BYTES // unit):
            chunk.append(pool[offset:offset + (32 << 10)])
            chunk.append(text)
            offset = (offset + (32 << 10) + 4096) % (len(pool) - (32 << 10))
            if len(chunk) >= 256:
                f.write(b"".join(chunk))
                chunk = []
        f.write(b"".join(chunk))
    for n in range(SMALL_FILES):
        sub = os.path.join(small, "%03d" % (n % SMALL_FOLDERS))
        os.makedirs(sub, exist_ok=True)
        items = "".join("<item><codigo>%d</codigo><descricao>PRODUTO %d</descricao><qtd>%d</qtd></item>\n" %
                        (rng.randrange(99999), rng.randrange(9999), rng.randrange(1, 50))
                        for _ in range(rng.randrange(12, 70)))
        with open(os.path.join(sub, "nfe-%05d.xml" % n), "w") as f:
            f.write("<nfe numero=\"%d\">\n%s</nfe>\n" % (n, items))
    with open(stamp, "w") as f:
        f.write("ok\n")
    return big, small


def plain_env(inst):
    """The program as on an ordinary desktop: no accessibility client forcing the bridge on."""
    env = dict(inst.env)
    for name in ("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "QT_ACCESSIBILITY"):
        env.pop(name, None)
    return env


def status_kb(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def configure(inst, folders, local):
    inst.set_customer(INICIAR="false", LOCAL_BACKUP="true", LOCAL_PASTA=local + "/", LOCAL_APAGAR="false",
                      BACK_ENVIAR="false", EMAIL_ENVIAR="false")
    for line in inst.cli("folders", "list").stdout.splitlines():
        codi = line.split(" ", 1)[0]
        if codi.isdigit():
            inst.cli("folders", "remove", codi)
    for folder in folders:
        inst.cli("folders", "add", folder)
    # One message line per file archived.
    with open(inst.path("ROZoruza.ini"), "ab") as f:
        f.write(b"\r\n[Config]\r\nDebug=1\r\n")


def settle_rss(pid):
    samples = [status_kb(pid, "VmRSS")]
    for _ in range(60):  # at most 15 s
        time.sleep(0.25)
        samples.append(status_kb(pid, "VmRSS"))
        last = samples[-3:]
        if len(last) == 3 and max(last) - min(last) <= 0.01 * max(last):
            break
    return samples[-1]


def one_run(session, clock, folders):
    inst = pg.Installation(session)
    try:
        local = os.path.join(inst.root, "copias")
        os.makedirs(local)
        configure(inst, folders, local)
        messages_file = inst.path("_backupMessages.log")
        staging = os.path.join(inst.home, ".cache", "RO-ZORUZA")
        proc = inst.start(env=plain_env(inst))
        try:
            window = ds.wait_until(lambda: clock.pump(0.01) or pg.shown_main_window(session, proc.pid), 60,
                                   interval=0, what="the main window")
            ds.wait_until(lambda: clock.round_trip(window.id, timeout=0.5), 30, what="a first ping")
            clock.pump(1.0)
            idle = sorted(p for p in (clock.round_trip(window.id) for _ in range(25)) if p is not None)
            rss_before = status_kb(proc.pid, "VmRSS")

            # The messages file is (re)written when a run ends.
            def messages_stamp():
                try:
                    st = os.stat(messages_file)
                    return (st.st_mtime_ns, st.st_size)
                except OSError:
                    return None

            before = messages_stamp()
            # F9 to the focused main window: the window's own run.
            pg.xdotool(session, "windowfocus", "--sync", str(window.id))
            pg.xdotool(session, "key", "F9")
            t0 = time.monotonic()
            latencies, moments, rss_peak, ended, started = [], [], rss_before, None, False
            while True:
                now = time.monotonic()
                if now - t0 > RUN_TIMEOUT:
                    raise ds.SessionError("the run did not end within %.0f s" % RUN_TIMEOUT)
                if proc.poll() is not None:
                    raise ds.SessionError("the program ended with %s during the run" % proc.returncode)
                answer = clock.round_trip(window.id, timeout=PING_TIMEOUT)
                latencies.append(answer if answer is not None else PING_TIMEOUT)
                moments.append(now - t0)
                rss_peak = max(rss_peak, status_kb(proc.pid, "VmRSS"))
                started = started or os.path.isdir(staging)
                if not started and now - t0 > 15:
                    raise ds.SessionError("F9 started no run within 15 s (no staging folder %s)" % staging)
                if ended is None and messages_stamp() not in (None, before):
                    ended = time.monotonic()
                    rss_at_end = status_kb(proc.pid, "VmRSS")
                if ended is not None and time.monotonic() - ended >= AFTER_RUN:
                    break
                rest = PING_EVERY - (time.monotonic() - now)
                if rest > 0:
                    clock.pump(rest)
            run_seconds = ended - t0
            hwm = status_kb(proc.pid, "VmHWM")
            rss_after = settle_rss(proc.pid)
            with open(messages_file, "rb") as f:
                lines = f.read().decode("cp1252", "replace").count("\n")
            archives = [n for n in os.listdir(local) if n.startswith("bak") and n.endswith(".zip")]
            size = os.path.getsize(os.path.join(local, archives[0])) if archives else 0
        finally:
            ds.stop_process(proc, grace=20.0)
    finally:
        inst.cleanup()
    worst = sorted(zip(latencies, moments), reverse=True)[:5]
    return dict(latencies=sorted(latencies), worst=worst, rss_at_end=rss_at_end, idle=idle, rss_before=rss_before,
                rss_peak=rss_peak, hwm=hwm, rss_after=rss_after, lines=lines, seconds=run_seconds, archive=size)


def percentile(values, q):
    return values[min(len(values) - 1, int(q * (len(values) - 1) + 0.5))]


def verdict(value, target):
    return "met" if value < target else "NOT MET"


def main():
    folders = make_corpus(corpus_folder())
    print("== desktop program during a backup run: %s, %d cores, load %s, %d run(s)" % (
        os.path.join(pg.BUILD_DIR, "src/gui/rozoruza"), os.cpu_count(),
        open("/proc/loadavg").read().split()[0], RUNS), flush=True)
    results = []
    with ds.DesktopSession(window_manager=False, tray=False, accessibility=False) as session:
        clock = ds.PingClock(session.display_name)
        try:
            for run in range(RUNS):
                r = one_run(session, clock, folders)
                results.append(r)
                lat = r["latencies"]
                print("run %d: %.1f s, archive %.1f MiB, %d message lines, %d pings, load %s" % (
                    run + 1, r["seconds"], r["archive"] / MIB, r["lines"], len(lat),
                    open("/proc/loadavg").read().split()[0]), flush=True)
        finally:
            clock.close()

    print()
    print("%-38s %12s %12s %12s" % ("figure", "value", "target", ""))
    for i, r in enumerate(results):
        lat = r["latencies"]
        tag = " (run %d)" % (i + 1) if len(results) > 1 else ""
        rows = [
            ("ping latency during run, max" + tag, max(lat) * 1000, "ms", 100),
            ("ping latency during run, p99" + tag, percentile(lat, 0.99) * 1000, "ms", 30),
            ("ping latency during run, p50" + tag, statistics.median(lat) * 1000, "ms", None),
            ("ping latency idle, p50" + tag, statistics.median(r["idle"]) * 1000 if r["idle"] else 0, "ms", None),
            ("VmRSS before the run" + tag, r["rss_before"] / 1024.0, "MiB", None),
            ("VmRSS when the run wrote its messages" + tag, r["rss_at_end"] / 1024.0, "MiB", None),
            ("VmRSS peak during the run" + tag, r["rss_peak"] / 1024.0, "MiB", 150),
            ("VmHWM (kernel's peak)" + tag, r["hwm"] / 1024.0, "MiB", 150),
            ("VmRSS after the run, settled" + tag, r["rss_after"] / 1024.0, "MiB", 100),
        ]
        for name, value, unit, target in rows:
            print("%-38s %9.1f %-3s %12s %s" % (name, value, unit, "< %g %s" % (target, unit) if target else "",
                                               verdict(value, target) if target else ""))
        # The window answers within 100 ms all through a run that uses every core.
        print("target  %-62s %10.1f  <  %8.1f  %s" % ("window's ping latency during the run, max, ms (%d cores)" % (
            len(os.sched_getaffinity(0))), max(lat) * 1000, 100, verdict(max(lat) * 1000, 100)))
        print("%-38s %9d     %12s" % ("message lines (the view's)" + tag, r["lines"], ">= %d" % SMALL_FILES))
        print("%-38s %9.1f s" % ("run time (F9 to messages file)" + tag, r["seconds"]))
        print("slowest answers%s: %s" % (tag, ", ".join("%.0f ms at %.1f s" % (lat * 1000, at)
                                                        for lat, at in r["worst"])))


if __name__ == "__main__":
    main()
