#!/usr/bin/env bash
# Archive benchmark: our builder against zip -9 and 7z (zip format, -mx=9)
# over the same small-office corpus, warm cache, medians of several runs.
#
#   bash bench/run.sh BUILD_DIR            the corpus run (make bench)
#   bash bench/run.sh BUILD_DIR zip64      by hand: one 5 GiB file (ZIP64, memory bound)
#   bash bench/run.sh BUILD_DIR reuse      only the reuse of the previous archive (part of the corpus run)
#   bash bench/run.sh BUILD_DIR encrypt    only the encrypted first build beside the plain one (part of the corpus run)
#
# Environment:
#   RZ_BENCH_DIR     where the corpus lives (default bench/corpus, gitignored)
#   RZ_BENCH_SCALE   corpus scale, 1 = ~1 GB (default 1)
#   RZ_BENCH_REPS    runs per builder, the median is reported (default 3)
#   RZ_BENCH_7Z      0: leave 7z out; 1: run it on the corpus (default);
#                    a number below 1 such as 0.1: run it on a corpus of that scale
#                    (7z takes ~10 minutes at full scale on 2 cores) and compare
#                    it with zip -9 on that same small corpus
set -euo pipefail

BUILD_DIR=${1:-build}
MODE=${2:-corpus}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
CORPUS=${RZ_BENCH_DIR:-$HERE/corpus}
SCALE=${RZ_BENCH_SCALE:-1}
REPS=${RZ_BENCH_REPS:-3}
SEVENZ=${RZ_BENCH_7Z:-1}
TIME=/usr/bin/time
BENCH="$BUILD_DIR/bench/archive_bench"
FOLDERS=(BD Files Office Media Src)

[ -x "$TIME" ] || { echo "run.sh: $TIME is missing (Debian package 'time'; scripts/install-deps.sh installs it)"; exit 1; }
cmake --build "$BUILD_DIR" --target archive_bench >/dev/null
OUT=$(mktemp -d "${TMPDIR:-/tmp}/rz-bench-XXXXXX")
# The corpus is left as make_corpus.py wrote it, even when a step fails.
trap 'python3 "$HERE/make_corpus.py" --out "$CORPUS" --restore >/dev/null 2>&1 || true; rm -rf "$OUT"' EXIT

warm() { find "$1" -type f -print0 | xargs -0 cat >/dev/null; }

# measure NAME DIR COMMAND...: runs the command in DIR, appends "wall cpu rss_kb size" to $OUT/NAME.runs
measure() {
  local name=$1 dir=$2
  shift 2
  local zip="$OUT/$name.zip"
  rm -f "$zip"
  (cd "$dir" && "$TIME" -f "%e %U %S %M" -o "$OUT/$name.time" "$@" >"$OUT/$name.log" 2>&1) || {
    echo "run.sh: $name failed:"; cat "$OUT/$name.log"; exit 1; }
  unzip -tqq "$zip" >/dev/null || { echo "run.sh: unzip -t rejects the archive of $name"; exit 1; }
  read -r wall user sys rss <"$OUT/$name.time"
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}') $rss $(stat -c %s "$zip")" >>"$OUT/$name.runs"
  [ "${KEEP:-0}" = 1 ] || rm -f "$zip" # KEEP=1: a later build reuses it
}

median() { # column of $OUT/NAME.runs
  awk -v c="$2" '{print $c}' "$OUT/$1.runs" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'
}

row() { # NAME REFERENCE
  local w c r s rw rs
  w=$(median "$1" 1); c=$(median "$1" 2); r=$(median "$1" 3); s=$(median "$1" 4)
  rw=$(median "$2" 1); rs=$(median "$2" 4)
  printf "%-28s %9.2f %9.2f %9.0f %14d %8.3f %8.3f\n" "$1" "$w" "$c" "$((r / 1024))" "$s" \
    "$(awk -v a="$w" -v b="$rw" 'BEGIN {print a / b}')" "$(awk -v a="$s" -v b="$rs" 'BEGIN {print a / b}')"
}

# target NAME MEASURED LIMIT: one line per target, measured against its limit (lower is better).
target() {
  printf "target  %-62s %10.3f  <= %8.3f  %s\n" "$1" "$2" "$3" \
    "$(awk -v a="$2" -v b="$3" 'BEGIN {print (a <= b) ? "met" : "NOT MET"}')"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }

header() {
  printf "%-28s %9s %9s %9s %14s %8s %8s\n" builder "wall s" "cpu s" "RSS MiB" "size bytes" "time/zip" "size/zip"
}

ours()  { measure "$1" "$2" "$BENCH" "$OUT/$1.zip" "$2" "${FOLDERS[@]/#/$2/}"; }
zip9()  { measure "$1" "$2" zip -9 -r -q "$OUT/$1.zip" "${FOLDERS[@]}"; }
sevenz() { measure "$1" "$2" 7z a -tzip -mx=9 -bd "$OUT/$1.zip" "${FOLDERS[@]}"; }

if [ "$MODE" = zip64 ]; then
  # One 5 GiB file: text pages with a stretch of noise, so that both sizes and
  # offsets pass 4 GiB. Checks ZIP64 with unzip -t and Python, and the peak memory.
  BIG=${RZ_BENCH_BIG_DIR:-$CORPUS-big}
  mkdir -p "$BIG/BD"
  if [ ! -f "$BIG/BD/grande.fbk" ] || [ "$(stat -c %s "$BIG/BD/grande.fbk")" != 5368709120 ]; then
    echo "zip64: writing $BIG/BD/grande.fbk (5 GiB)"
    python3 - "$BIG/BD/grande.fbk" <<'PY'
import random, sys
rng = random.Random(5)
page = b"".join(b"%08d|cliente %d|Rua das Flores, %d|%s\n" % (i, rng.randrange(10**6), rng.randrange(3000),
        rng.randbytes(8).hex().encode()) for i in range(40000))
with open(sys.argv[1], "wb") as f:
    left = 5 * 2**30
    n = 0
    while left > 0:
        chunk = rng.randbytes(1 << 20) if n % 50 == 49 else page[: 1 << 20]
        chunk = chunk[:left]
        f.write(chunk)
        left -= len(chunk)
        n += 1
PY
  fi
  FOLDERS=(BD)
  ours ours-5GiB "$BIG"
  read -r wall cpu rss size <"$OUT/ours-5GiB.runs"
  echo "zip64: 5 GiB file: wall ${wall} s, cpu ${cpu} s, peak RSS $((rss / 1024)) MiB, archive $size bytes"
  exit 0
fi

# Reuse of the previous archive: (a) a first build that writes its index,
# (b) a second build over the unchanged corpus reusing (a), (c) a build after
# 10 % of the files changed (the dump in a few places) reusing (b); each
# against zip -9 of the same corpus, then the builder's CPU time beside
# libdeflate level 9's own over the same bytes.
reuse_part() {
  local idx="$OUT/indices" folders=("${FOLDERS[@]/#/$CORPUS/}") i
  echo "== reuse of the previous archive: load $(cut -d' ' -f1-3 /proc/loadavg), $REPS runs each, medians"
  for i in $(seq "$REPS"); do
    rm -rf "$idx" # every first build starts without an index
    KEEP=1 measure first "$CORPUS" "$BENCH" "$OUT/first.zip" "$CORPUS" "${folders[@]}" --index-folder "$idx"
    [ -f "$OUT/zip-9.runs" ] && [ "$(wc -l <"$OUT/zip-9.runs")" -ge "$REPS" ] || zip9 zip-9 "$CORPUS"
  done
  for i in $(seq "$REPS"); do
    KEEP=1 measure unchanged "$CORPUS" "$BENCH" "$OUT/unchanged.zip" "$CORPUS" "${folders[@]}" \
      --previous "$OUT/first.zip" --index-folder "$idx"
  done
  # Same corpus, same chunks, same level: the reusing build gives the same bytes.
  if cmp -s "$OUT/first.zip" "$OUT/unchanged.zip"; then identical=yes; else identical=NO; fi
  python3 "$HERE/make_corpus.py" --out "$CORPUS" --mutate 0.10
  warm "$CORPUS"
  for i in $(seq "$REPS"); do
    zip9 zip-9-changed "$CORPUS"
    measure changed "$CORPUS" "$BENCH" "$OUT/changed.zip" "$CORPUS" "${folders[@]}" \
      --previous "$OUT/unchanged.zip" --index-folder "$idx"
  done
  python3 "$HERE/make_corpus.py" --out "$CORPUS" --restore
  header
  row first zip-9
  row unchanged zip-9
  row zip-9 zip-9
  row changed zip-9-changed
  row zip-9-changed zip-9-changed
  for name in first unchanged changed; do
    echo "$name: $(grep -o 'files=[0-9]*' "$OUT/$name.log" | head -1)" \
      "$(grep -o 'reused_files=[0-9]* reused_bytes=[0-9]*' "$OUT/$name.log")"
    grep '^reuse_note:' "$OUT/$name.log" || true
  done
  echo "unchanged build byte-identical to the first: $identical"
  target "first build wall / zip -9 -r wall" "$(ratio "$(median first 1)" "$(median zip-9 1)")" 0.25
  target "first build size / zip -9 -r size" "$(ratio "$(median first 4)" "$(median zip-9 4)")" 0.99
  target "unchanged build wall / zip -9 -r wall" "$(ratio "$(median unchanged 1)" "$(median zip-9 1)")" 0.05
  target "10 % changed build wall / zip -9 -r wall (changed corpus)" \
    "$(ratio "$(median changed 1)" "$(median zip-9-changed 1)")" 0.12
  for name in first unchanged changed; do
    target "$name build peak RSS, MB" "$(awk -v k="$(median "$name" 3)" 'BEGIN {print k * 1024 / 1e6}')" 150
  done
  "$BENCH" --libdeflate-reference "${folders[@]}" >"$OUT/libdeflate.log"
  echo "CPU s: builder's first build (median) $(median first 2);" \
    "libdeflate level 9, one thread, 4 MiB chunks, same bytes: $(grep -o 'libdeflate_level9_cpu_s=[0-9.]*' \
    "$OUT/libdeflate.log" | cut -d= -f2)"
}

# Encryption (AES-256, WinZip AE-2) on a first build, side by side with the
# same build in the clear, runs alternating: the build, and the build with the
# read-back of its copy as the local copy does it (--verify). 7-Zip (7zz) checks every
# encrypted archive with the password.
encrypt_part() {
  local folders=("${FOLDERS[@]/#/$CORPUS/}") i name
  echo "== encryption on a first build: load $(cut -d' ' -f1-3 /proc/loadavg), $REPS runs each, medians"
  for i in $(seq "$REPS"); do
    for name in plain encrypted; do
      rm -f "$OUT/$name.zip"
      local flag=()
      [ "$name" = encrypted ] && flag=(--encrypt)
      echo "Senha do benchmark" | "$TIME" -f "%e %U %S %M" -o "$OUT/$name.time" \
        "$BENCH" "$OUT/$name.zip" "$CORPUS" "${folders[@]}" --verify "${flag[@]}" >"$OUT/$name.log" 2>&1 || {
        echo "run.sh: $name failed:"; cat "$OUT/$name.log"; exit 1; }
      if [ "$name" = encrypted ]; then
        7zz t -bso0 -bse0 -bsp0 "-pSenha do benchmark" "$OUT/$name.zip" || { echo "run.sh: 7-Zip rejects the encrypted archive"; exit 1; }
      fi
      local build verify
      build=$(grep -o 'wall_s=[0-9.]*' "$OUT/$name.log" | cut -d= -f2)
      verify=$(grep -o 'verify_s=[0-9.]*' "$OUT/$name.log" | cut -d= -f2)
      read -r _ user sys rss <"$OUT/$name.time"
      echo "$build $(awk -v b="$build" -v v="$verify" 'BEGIN {print b + v}') $(awk -v u="$user" -v s="$sys" \
        'BEGIN {print u + s}') $rss $(stat -c %s "$OUT/$name.zip")" >>"$OUT/$name.enc"
    done
  done
  printf "%-12s %9s %14s %9s %9s %14s\n" build "build s" "with read-back" "cpu s" "RSS MiB" "size bytes"
  for name in plain encrypted; do
    cp "$OUT/$name.enc" "$OUT/$name.runs"
    printf "%-12s %9.2f %14.2f %9.2f %9.0f %14d\n" "$name" "$(median "$name" 1)" "$(median "$name" 2)" \
      "$(median "$name" 3)" "$(($(median "$name" 4) / 1024))" "$(median "$name" 5)"
  done
  target "encrypted first build wall / plain build wall" "$(ratio "$(median encrypted 1)" "$(median plain 1)")" 1.05
  target "encrypted build and read-back wall / plain" "$(ratio "$(median encrypted 2)" "$(median plain 2)")" 1.05
}

echo "== corpus: $CORPUS (scale $SCALE)"
python3 "$HERE/make_corpus.py" --out "$CORPUS" --scale "$SCALE"
warm "$CORPUS"
if [ "$MODE" = reuse ]; then
  reuse_part
  exit 0
fi
if [ "$MODE" = encrypt ]; then
  encrypt_part
  exit 0
fi
echo "== $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $REPS runs each, medians"
for i in $(seq "$REPS"); do
  ours ours "$CORPUS"
  zip9 zip-9 "$CORPUS"
done
header
row ours zip-9
row zip-9 zip-9
target "build wall / zip -9 -r wall" "$(ratio "$(median ours 1)" "$(median zip-9 1)")" 0.30
target "build size / zip -9 -r size" "$(ratio "$(median ours 4)" "$(median zip-9 4)")" 0.99
target "build peak RSS, MB" "$(awk -v k="$(median ours 3)" 'BEGIN {print k * 1024 / 1e6}')" 150

if [ "$SEVENZ" != 0 ]; then
  if [ "$SEVENZ" = 1 ]; then
    sevenz "7z-mx9" "$CORPUS"
    row 7z-mx9 zip-9
  else
    SMALL="$CORPUS-scale-$SEVENZ"
    python3 "$HERE/make_corpus.py" --out "$SMALL" --scale "$SEVENZ"
    warm "$SMALL"
    echo "== 7z on a corpus of scale $SEVENZ: $SMALL (one run each)"
    ours "ours-small" "$SMALL"
    zip9 "zip-9-small" "$SMALL"
    sevenz "7z-mx9-small" "$SMALL"
    header
    row ours-small zip-9-small
    row zip-9-small zip-9-small
    row 7z-mx9-small zip-9-small
  fi
fi

# Read-back of the archive as the local copy verifies its copy: the time it
# adds, as a fraction of the archive step (target <= 0.10).
echo "== verification (read back after the build; median of $REPS)"
for i in $(seq "$REPS"); do
  rm -rf "$OUT/verify.zip" "$OUT/verify-indices"
  # With the index the build writes, as the backup's read-back of its copy has.
  "$BENCH" "$OUT/verify.zip" "$CORPUS" "${FOLDERS[@]/#/$CORPUS/}" --index-folder "$OUT/verify-indices" --verify |
    tee -a "$OUT/verify.log"
done
rm -rf "$OUT/verify.zip" "$OUT/verify.inf" "$OUT/verify-indices"
target "read-back / build (median)" "$(grep -o 'verify_vs_archive=[0-9.]*' "$OUT/verify.log" | cut -d= -f2 | sort -g |
  awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}')" 0.10

reuse_part

encrypt_part

# Cancel latency: builds cancelled from another thread 0.5, 1.5 and 2.5 s after they start.
echo "== cancel"
for ms in 500 1500 2500; do
  rm -f "$OUT/cancel.zip"
  line=$("$BENCH" "$OUT/cancel.zip" "$CORPUS" "${FOLDERS[@]/#/$CORPUS/}" --cancel-after "$ms" || true)
  echo "$line"
  latency=$(echo "$line" | grep -o 'cancel_latency_ms=[0-9.]*' | cut -d= -f2)
  [ -n "$latency" ] && target "cancel ${ms} ms into the build: latency, s" "$(ratio "$latency" 1000)" 0.5
done
