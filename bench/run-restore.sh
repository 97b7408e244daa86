#!/usr/bin/env bash
# Restore benchmark: the archive of the benchmark corpus (~30,000 files, ~1 GB)
# listed, opened and restored by rozoruza-cli beside unzip on the same archive,
# warm cache, medians of several runs; then the same for 200,000 small files.
#
#   bash bench/run-restore.sh BUILD_DIR
#
# Environment:
#   RZ_BENCH_DIR     where the corpus lives (default bench/corpus, gitignored)
#   RZ_BENCH_SCALE   corpus scale, 1 = ~1 GB (default 1)
#   RZ_BENCH_REPS    runs of each, the median is reported (default 3)
#   RZ_BENCH_SMALL   number of small files of the second case (default 200000; 0 leaves it out)
#   RZ_BENCH_OUT     where archives and restored files go (default a folder below $TMPDIR or /tmp)
set -euo pipefail

BUILD_DIR=${1:-build}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
CORPUS=${RZ_BENCH_DIR:-$HERE/corpus}
SCALE=${RZ_BENCH_SCALE:-1}
REPS=${RZ_BENCH_REPS:-3}
SMALL=${RZ_BENCH_SMALL:-200000}
TIME=/usr/bin/time
BENCH="$BUILD_DIR/bench/archive_bench"
CLI="$BUILD_DIR/src/cli/rozoruza-cli"

[ -x "$TIME" ] || { echo "run-restore.sh: $TIME is missing (Debian package 'time')"; exit 1; }
command -v unzip >/dev/null || { echo "run-restore.sh: unzip is missing"; exit 1; }
cmake --build "$BUILD_DIR" --target archive_bench rozoruza-cli >/dev/null
PAGE_BENCH="$BUILD_DIR/bench/restore_page_bench"
if grep -q '^BUILD_GUI:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
  cmake --build "$BUILD_DIR" --target restore_page_bench >/dev/null
else
  PAGE_BENCH=""
fi
OUT=$(mktemp -d "${RZ_BENCH_OUT:-${TMPDIR:-/tmp}}/rz-restore-bench-XXXXXX")
trap 'rm -rf "$OUT"' EXIT
# The program reads nothing of the user's: a private cache and program folder.
export XDG_CACHE_HOME="$OUT/cache" ROZORUZA_HOME="$OUT/programa"
mkdir -p "$ROZORUZA_HOME"
# An archive name of this program, so that "archives --folder" lists it.
NAME="bak 2026-12-15 08;30;00 Bench (PC).zip"

python3 "$HERE/make_corpus.py" --out "$CORPUS" --scale "$SCALE" >/dev/null

# measure NAME COMMAND...: appends "wall cpu rss_kb" to $OUT/NAME.runs
measure() {
  local name=$1
  shift
  "$TIME" -f "%e %U %S %M" -o "$OUT/$name.time" "$@" >"$OUT/$name.log" 2>&1 || {
    echo "run-restore.sh: $name failed:"; tail -20 "$OUT/$name.log"; exit 1; }
  read -r wall user sys rss <"$OUT/$name.time"
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}') $rss" >>"$OUT/$name.runs"
}

median() { # NAME COLUMN
  awk -v c="$2" '{print $c}' "$OUT/$1.runs" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'
}

# The restored files must be the corpus, byte for byte.
same_tree() { # RESTORED SOURCE
  diff -r -q "$1" "$2" >/dev/null || { echo "run-restore.sh: $1 differs from $2"; exit 1; }
}

# run_case LABEL FOLDER...: archive the folders (stored by their absolute
# paths, as a backup stores the office's folders), then list, open and restore
run_case() {
  local label=$1 base="$OUT/staging"
  shift
  local dir="$OUT/$label" zip="$OUT/$label/$NAME" i
  mkdir -p "$dir"
  "$BENCH" "$zip" "$base" "$@" >/dev/null
  local files
  files=$(unzip -Z1 "$zip" | grep -vc '/$' || true)
  find "$@" -type f -print0 | xargs -0 cat >/dev/null
  cat "$zip" >/dev/null
  for i in $(seq "$REPS"); do
    measure "$label-archives" "$CLI" archives --folder "$dir"
    measure "$label-list" "$CLI" list "$zip"
    rm -rf "$OUT/r" "$OUT/u"; sync
    measure "$label-restore" "$CLI" restore "$zip" --to "$OUT/r"
    rm -rf "$OUT/u"; sync
    measure "$label-unzip" unzip -q "$zip" -d "$OUT/u"
    rm -rf "$OUT/u"; sync
    # unzip leaves the data in the page cache; the restore has flushed it to disk.
    measure "$label-unzip-sync" sh -c 'unzip -q "$1" -d "$2" && sync -f "$2"' sh "$zip" "$OUT/u"
  done
  for f in "$@"; do same_tree "$OUT/r/${f#/}" "$f"; done
  rm -rf "$OUT/r" "$OUT/u"
  local r u us
  r=$(median "$label-restore" 1); u=$(median "$label-unzip" 1); us=$(median "$label-unzip-sync" 1)
  echo "== $label: $files files, archive $(stat -c %s "$zip") bytes, load $(cut -d' ' -f1-3 /proc/loadavg), $REPS runs, medians"
  printf "%-34s %9s %9s %9s\n" step "wall s" "cpu s" "RSS MiB"
  for step in archives list restore unzip unzip-sync; do
    printf "%-34s %9.2f %9.2f %9.0f\n" "$step" "$(median "$label-$step" 1)" "$(median "$label-$step" 2)" \
      "$(( $(median "$label-$step" 3 | cut -d. -f1) / 1024 ))"
  done
  echo "listing (archives --folder): $(median "$label-archives" 1) s, target < 1 s"
  echo "opening (list, the contents): $(median "$label-list" 1) s, target < 1 s"
  echo "restore speed vs unzip: $(awk -v a="$u" -v b="$r" 'BEGIN {printf "%.2f", a / b}')x (target >= 0.80x);" \
       "vs unzip followed by sync: $(awk -v a="$us" -v b="$r" 'BEGIN {printf "%.2f", a / b}')x"
  # The desktop program's restore page: the same archive opened as a tree.
  if [ -n "$PAGE_BENCH" ]; then
    echo "restore page, the archive opened in the tree (target open_total_ms < 1000):"
    "$PAGE_BENCH" "$zip" "$REPS" | sed 's/^/  /'
  fi
}

run_case corpus "$CORPUS/BD" "$CORPUS/Files" "$CORPUS/Office" "$CORPUS/Media" "$CORPUS/Src"

if [ "$SMALL" -gt 0 ]; then
  SMALLDIR=${RZ_BENCH_SMALL_DIR:-$CORPUS-small}
  if [ "$(cat "$SMALLDIR/stamp" 2>/dev/null)" != "$SMALL" ]; then
    rm -rf "$SMALLDIR"
    # Small office files in folders of 1,000: 100 bytes to 4 KB of text, the same every time.
    python3 - "$SMALLDIR" "$SMALL" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(25)
words = b"nota fiscal cliente produto valor total pedido recibo contrato caixa banco conta".split()
for i in range(count):
    folder = os.path.join(root, "pequenos", "p%03d" % (i // 1000))
    if i % 1000 == 0:
        os.makedirs(folder, exist_ok=True)
    size = rng.randrange(100, 4096)
    text = b" ".join(rng.choice(words) for _ in range(size // 6))[:size]
    with open(os.path.join(folder, "f%06d.txt" % i), "wb") as f:
        f.write(text)
with open(os.path.join(root, "stamp"), "w") as f:
    f.write(str(count))
PY
  fi
  run_case small "$SMALLDIR/pequenos"
fi
