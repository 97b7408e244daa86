"""Whole backups of the archive benchmark's corpus with rozoruza-cli, side by
side with the peer tools, on 2 cores (taskset -c 0,1) and on all the
machine's cores:

    python3 bench/backup_bench.py BUILD_DIR [CORES ...]      (default: 2 all)

Each figure is a median of RZ_BENCH_REPS runs (default 3); every ratio is
taken between runs made in the same pass on the same bytes, and printed as a
"target" line with its limit and whether it is met.

  first run     `rozoruza-cli backup --folder ... --local DIR` with no previous
                archive (archive, local copy and its read-back) against
                `tar cf - | pigz -9 -p N` of the same folders on the same N
                cores (wall); its CPU (user + system) against libdeflate level
                9's (user + system: it reads the same files) on one thread
                over the same bytes (archive_bench --libdeflate-reference);
                its system time against its user
                time; the archive's size against `zip -9 -r` of the same folders
                (the same entry names); its peak RSS
                against 64 MB + 12 MB per worker (one worker per core)
  read-back     the first run's read-back of its copy ("Verificando a cópia..."
                to "Copiado.") against its archive step ("COMPACTAR O BACKUP"
                to "COPIAR PARA PASTA LOCAL")
  routine run   the same backup again, nothing changed, reusing the previous
                archive, against `cat` of every file of the corpus plus `cp` of
                the archive (both from the page cache, on the same cores)
  10 % changed  after make_corpus.py --mutate 0.10, a backup reusing the
                unchanged corpus's archive against `zip -9 -r` of the changed
                corpus (2 cores only)

Environment: RZ_BENCH_DIR (the corpus, default bench/corpus), RZ_BENCH_SCALE
(default 1), RZ_BENCH_REPS (default 3), RZ_BENCH_WORK (where the runs write,
default a temporary folder beside the corpus).
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
FOLDERS = ["BD", "Files", "Office", "Media", "Src"]
REPS = int(os.environ.get("RZ_BENCH_REPS", "3"))
SCALE = os.environ.get("RZ_BENCH_SCALE", "1")
CORPUS = os.path.abspath(os.environ.get("RZ_BENCH_DIR", os.path.join(HERE, "corpus")))
MB = 1000.0 * 1000.0

# The targets: (name, limit).
TARGET_FIRST_VS_PIGZ = 0.75
TARGET_CPU_VS_LIBDEFLATE = 1.10
TARGET_SYSTEM_VS_USER = 0.10
TARGET_SIZE_VS_ZIP = 0.99
TARGET_RSS_BASE_MB, TARGET_RSS_PER_WORKER_MB = 64, 12
TARGET_ROUTINE_ALL, TARGET_ROUTINE_2 = 1.5, 2.0
TARGET_CHANGED_VS_ZIP = 0.06
TARGET_READBACK_VS_ARCHIVE = 0.10


def log(text):
    print(text, flush=True)


def median(values):
    return statistics.median(values) if values else float("nan")


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Cores:
    def __init__(self, name):
        self.name = name
        if name == "all":
            self.count = len(os.sched_getaffinity(0))
            self.prefix = []
        else:
            self.count = int(name)
            self.prefix = ["taskset", "-c", ",".join(str(c) for c in sorted(os.sched_getaffinity(0))[: self.count])]

    def __str__(self):
        return "%d cores" % self.count


def timed(command, cwd=None, stdout=subprocess.DEVNULL, lines=None):
    """Runs command under /usr/bin/time; gives (wall, user, system, rss_kb). With
    lines, stdout is read as it comes and each line kept with its moment."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as t:
        full = ["/usr/bin/time", "-f", "%e %U %S %M", "-o", t.name] + command
        if lines is None:
            subprocess.run(full, cwd=cwd, stdout=stdout, stderr=subprocess.DEVNULL, check=True)
        else:
            start = time.monotonic()
            with subprocess.Popen(full, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL) as p:
                for raw in p.stdout:
                    lines.append((time.monotonic() - start, raw.decode("utf-8", "replace").strip()))
            if p.returncode != 0:
                raise RuntimeError("failed (%d): %s" % (p.returncode, " ".join(command)))
        wall, user, system, rss = t.read().split()
        return float(wall), float(user), float(system), int(rss)


def warm():
    subprocess.run("find %s -type f -print0 | xargs -0 cat > /dev/null" % " ".join(FOLDERS), shell=True,
                   cwd=CORPUS, check=True)


def wait_next_second():
    # Archive names carry the second of the run: two runs never share one.
    now = time.time()
    time.sleep(1.02 - (now - int(now)))


class Backup:
    """rozoruza-cli with a private program folder, staging, cache and local folder."""

    def __init__(self, build, work):
        self.cli = os.path.join(build, "src", "cli", "rozoruza-cli")
        self.work = work
        self.local = os.path.join(work, "local")
        self.cache = os.path.join(work, "cache")
        for d in ("program", "staging", "tmp", "local"):
            os.makedirs(os.path.join(work, d), exist_ok=True)

    def env(self):
        return ["env", "ROZORUZA_HOME=" + os.path.join(self.work, "program"),
                "ROZORUZA_STAGINGFOLDER=" + os.path.join(self.work, "staging"),
                "TMPDIR=" + os.path.join(self.work, "tmp"), "XDG_CACHE_HOME=" + self.cache]

    def forget(self):
        """No previous archive, no index: the next run is a first run."""
        shutil.rmtree(self.cache, ignore_errors=True)
        for name in os.listdir(self.local):
            os.unlink(os.path.join(self.local, name))

    def archives(self):
        return sorted(n for n in os.listdir(self.local) if n.endswith(".zip"))

    def newest(self):
        names = self.archives()
        return os.path.join(self.local, names[-1]) if names else None

    def keep_newest(self):
        names = self.archives()
        for name in names[:-1]:
            for path in (os.path.join(self.local, name), os.path.join(self.local, name[:-4] + ".inf")):
                if os.path.exists(path):
                    os.unlink(path)

    def drop_newest(self):
        """Removes the newest archive, its information file and its index."""
        path = self.newest()
        name = os.path.basename(path)
        for p in (path, path[:-4] + ".inf", os.path.join(self.cache, "rozoruza", "indices", name + ".idx")):
            if os.path.exists(p):
                os.unlink(p)

    def run(self, cores):
        wait_next_second()
        lines = []
        command = cores.prefix + self.env() + [self.cli, "backup"]
        for f in FOLDERS:
            command += ["--folder", os.path.join(CORPUS, f)]
        command += ["--local", self.local, "--document", "123.456.789-09", "--customer", "Bench", "--name",
                    "Bench"]
        wall, user, system, rss = timed(command, lines=lines)

        def moment(text):
            for when, line in lines:
                if text in line:
                    return when
            raise RuntimeError("the run did not print %r" % text)

        archive = moment("COMPACTAR O BACKUP")
        copy = moment("COPIAR PARA PASTA LOCAL")
        check, copied = moment("Verificando a cópia..."), moment("Copiado.")
        return {"wall": wall, "user": user, "system": system, "cpu": user + system, "rss_mb": rss * 1024 / MB,
                "archive_step": copy - archive, "readback": copied - check,
                "size": os.path.getsize(self.newest())}


def target(name, measured, limit, unit="", lower_is_better=True):
    met = measured <= limit if lower_is_better else measured >= limit
    log("target  %-62s %10.3f%s  <= %8.3f%s  %s" % (name, measured, unit, limit, unit, "met" if met else "NOT MET"))
    return met


def pigz(cores, folders_cwd):
    command = cores.prefix + ["bash", "-c", "tar cf - %s | pigz -9 -p %d > /dev/null" % (" ".join(FOLDERS),
                                                                                      cores.count)]
    return timed(command, cwd=folders_cwd)


def zip9(cores, out):
    # Run from "/", so that its entry names are the backup's: the folders' paths without the leading "/".
    if os.path.exists(out):
        os.unlink(out)
    result = timed(cores.prefix + ["zip", "-9", "-r", "-q", out] + [os.path.join(CORPUS, f)[1:] for f in FOLDERS],
                   cwd="/")
    size = os.path.getsize(out)
    os.unlink(out)
    return result, size


def cat_and_cp(cores, archive, work):
    cat = timed(cores.prefix + ["bash", "-c", "find %s -type f -print0 | xargs -0 cat > /dev/null" % " ".join(
        FOLDERS)], cwd=CORPUS)[0]
    copy = os.path.join(work, "copy.zip")
    cp = timed(cores.prefix + ["cp", archive, copy])[0]
    os.unlink(copy)
    return cat, cp


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build"))
    core_sets = [Cores(c) for c in (sys.argv[2:] or ["2", "all"])]
    for tool in ("pigz", "zip", "taskset", "/usr/bin/time"):
        if not shutil.which(tool):
            log("backup_bench: %s is missing (scripts/install-deps.sh installs it)" % tool)
            return 2
    subprocess.run(["cmake", "--build", build, "--target", "rozoruza-cli", "archive_bench"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), "--out", CORPUS, "--scale", SCALE],
                   check=True, stdout=subprocess.DEVNULL)
    work = os.environ.get("RZ_BENCH_WORK") or tempfile.mkdtemp(prefix="rz-backup-bench-",
                                                               dir=os.path.dirname(CORPUS))
    backup = Backup(build, work)
    all_met = True
    try:
        warm()
        log("== whole backups of %s (scale %s), %d runs each, medians; %d cores here, load %s" % (
            CORPUS, SCALE, REPS, len(os.sched_getaffinity(0)), load()))
        # Its CPU as ours is counted: user and system time (it reads the
        # files as the backup does).
        reference = [timed([os.path.join(build, "bench", "archive_bench"), "--libdeflate-reference"] +
                           [os.path.join(CORPUS, f) for f in FOLDERS]) for _ in range(REPS)]
        libdeflate_cpu = median([r[1] + r[2] for r in reference])
        libdeflate_user = median([r[1] for r in reference])
        (_, _, _, _), zip_size = zip9(Cores("all"), os.path.join(work, "zip9.zip"))
        log("libdeflate level 9, one thread, the same bytes: %.2f s CPU (user %.2f s); zip -9 -r: %d bytes" % (
            libdeflate_cpu, libdeflate_user, zip_size))
        for cores in core_sets:
            warm()
            log("")
            log("== %s, load %s" % (cores, load()))
            pigz_runs, first_runs, routine_runs, baseline = [], [], [], []
            for _ in range(REPS):
                pigz_runs.append(pigz(cores, CORPUS))
                backup.forget()
                first_runs.append(backup.run(cores))
            for _ in range(REPS):
                routine_runs.append(backup.run(cores))
                backup.keep_newest()
                baseline.append(cat_and_cp(cores, backup.newest(), work))
            pigz_wall = median([r[0] for r in pigz_runs])
            first = {k: median([r[k] for r in first_runs]) for k in first_runs[0]}
            routine = median([r["wall"] for r in routine_runs])
            cat = median([b[0] for b in baseline])
            cp = median([b[1] for b in baseline])
            log("first run: wall %.2f s (archive step %.2f s, read-back %.2f s), user %.2f s, system %.2f s, "
                "peak RSS %.0f MB, archive %d bytes" % (first["wall"], first["archive_step"], first["readback"],
                                                        first["user"], first["system"], first["rss_mb"],
                                                        first["size"]))
            log("tar | pigz -9 -p %d: wall %.2f s, CPU %.2f s" % (cores.count, pigz_wall,
                                                                   median([r[1] + r[2] for r in pigz_runs])))
            log("routine run: wall %.2f s; cat of every file %.2f s + cp of the archive %.2f s = %.2f s" % (
                routine, cat, cp, cat + cp))
            workers = cores.count
            all_met &= target("first run wall / tar|pigz -9 -p %d wall (%s)" % (cores.count, cores),
                              first["wall"] / pigz_wall, TARGET_FIRST_VS_PIGZ)
            all_met &= target("first run CPU / libdeflate level 9 CPU (%s)" % cores, first["cpu"] / libdeflate_cpu,
                              TARGET_CPU_VS_LIBDEFLATE)
            log("        (first run CPU / libdeflate level 9 user time alone: %.3f)" % (first["cpu"] / libdeflate_user))
            all_met &= target("first run system / user time (%s)" % cores, first["system"] / first["user"],
                              TARGET_SYSTEM_VS_USER)
            all_met &= target("first run archive size / zip -9 -r size (%s)" % cores, first["size"] / zip_size,
                              TARGET_SIZE_VS_ZIP)
            all_met &= target("first run peak RSS, MB (%d workers: 64 + 12 x %d) (%s)" % (workers, workers, cores),
                              first["rss_mb"], TARGET_RSS_BASE_MB + TARGET_RSS_PER_WORKER_MB * workers, " MB")
            all_met &= target("read-back of the copy / archive step of the first run (%s)" % cores,
                              first["readback"] / first["archive_step"], TARGET_READBACK_VS_ARCHIVE)
            all_met &= target("routine run wall / (cat of every file + cp of the archive) (%s)" % cores,
                              routine / (cat + cp), TARGET_ROUTINE_2 if cores.count <= 2 else TARGET_ROUTINE_ALL)
            if cores.count == 2:
                # 10 % of the files changed, the backup reusing the unchanged corpus's archive.
                subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), "--out", CORPUS, "--mutate",
                                "0.10"], check=True, stdout=subprocess.DEVNULL)
                try:
                    warm()
                    changed_runs, zip_runs = [], []
                    for _ in range(REPS):
                        zip_runs.append(zip9(cores, os.path.join(work, "zip9.zip"))[0][0])
                        changed_runs.append(backup.run(cores)["wall"])
                        backup.drop_newest()
                finally:
                    subprocess.run([sys.executable, os.path.join(HERE, "make_corpus.py"), "--out", CORPUS,
                                    "--restore"], check=True, stdout=subprocess.DEVNULL)
                changed, zip_wall = median(changed_runs), median(zip_runs)
                log("10 %% changed: wall %.2f s; zip -9 -r of the changed corpus %.2f s" % (changed, zip_wall))
                all_met &= target("10 %% changed wall / zip -9 -r wall (%s)" % cores, changed / zip_wall,
                                  TARGET_CHANGED_VS_ZIP)
        log("")
        log("load at the end: %s" % load())
    finally:
        if not os.environ.get("RZ_BENCH_WORK"):
            shutil.rmtree(work, ignore_errors=True)
    return 0 if all_met else 1


if __name__ == "__main__":
    sys.exit(main())
