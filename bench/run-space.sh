#!/usr/bin/env bash
# Space on the local destination after a month of routine runs.
#
#   bash bench/run-space.sh BUILD_DIR
#
# Every archive is a complete copy of the office's data, so what the
# destination holds is the size of one routine archive times the archives
# the retention rules keep. This script measures the first, and simulates
# the second:
#   1. two real runs of rozoruza-cli over the benchmark corpus into a private
#      local folder: the first one, then one after 1 % of the files changed
#      (make_corpus.py --mutate 0.01), which reuses the rest from the first
#      archive; the size of the second is the routine archive's size;
#   2. space_bench replays 30 days of runs (1 and 4 a day) through the
#      retention plan the local copy applies after every run, under the
#      default rules and under the versions by calendar, with archives of
#      that size (the runs are simulated by the names' dates, not waited for).
#
# Environment:
#   RZ_BENCH_DIR     where the corpus lives (default bench/corpus, gitignored)
#   RZ_BENCH_SCALE   corpus scale, 1 = ~1 GB (default 1)
#   RZ_BENCH_DAYS    days of runs (default 30)
set -euo pipefail

BUILD_DIR=${1:-build}
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
CORPUS=${RZ_BENCH_DIR:-$HERE/corpus}
SCALE=${RZ_BENCH_SCALE:-1}
DAYS=${RZ_BENCH_DAYS:-30}
FOLDERS=(BD Files Office Media Src)

cmake --build "$BUILD_DIR" --target rozoruza-cli space_bench >/dev/null
CLI="$BUILD_DIR/src/cli/rozoruza-cli"
SPACE="$BUILD_DIR/bench/space_bench"
python3 "$HERE/make_corpus.py" --out "$CORPUS" --scale "$SCALE" >/dev/null
OUT=$(mktemp -d "${TMPDIR:-/tmp}/rz-space-XXXXXX")
# The corpus is left as make_corpus.py wrote it, even when a step fails.
trap 'python3 "$HERE/make_corpus.py" --out "$CORPUS" --restore >/dev/null 2>&1 || true; rm -rf "$OUT"' EXIT
mkdir -p "$OUT/programa"

args=()
for f in "${FOLDERS[@]}"; do args+=(--folder "$CORPUS/$f"); done

# run N: one backup into $OUT/destino; prints the new archive's size and the wall time.
run() {
  local before start end archive
  before=$(ls "$OUT/destino"/*.zip 2>/dev/null | wc -l || true)
  start=$(date +%s.%N)
  env ROZORUZA_HOME="$OUT/programa" ROZORUZA_STAGINGFOLDER="$OUT/staging" XDG_CACHE_HOME="$OUT/cache" \
    TMPDIR="$OUT" "$CLI" backup "${args[@]}" --local "$OUT/destino" --document 11.222.333/0001-81 \
    --customer Bench --name Bench --debug </dev/null >"$OUT/run$1.log" 2>&1 || {
    echo "run-space.sh: run $1 failed:"; tail -20 "$OUT/run$1.log"; exit 1; }
  end=$(date +%s.%N)
  archive=$(ls -t "$OUT/destino"/*.zip | head -1)
  [ "$(ls "$OUT/destino"/*.zip | wc -l)" -gt "$before" ] || { echo "run-space.sh: run $1 made no new archive"; exit 1; }
  echo "$(stat -c %s "$archive") $(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.1f", b - a}')"
}

# Archive names carry the second of the run's start: the next run starts in a later second.
next_second() { local s; s=$(date +%s); while [ "$(date +%s)" = "$s" ]; do sleep 0.05; done; }

corpus_bytes=$(du -sb "${FOLDERS[@]/#/$CORPUS/}" | awk '{s += $1} END {print s}')
read -r first first_s < <(run 1)
python3 "$HERE/make_corpus.py" --out "$CORPUS" --mutate 0.01 >/dev/null
next_second
read -r routine routine_s < <(run 2)
reused=$(grep -o 'Reaproveitados do backup anterior: .*' "$OUT/run2.log" | head -1 || true)

echo "Corpus: $corpus_bytes bytes in ${FOLDERS[*]} (scale $SCALE)"
echo "First archive:   $first bytes, ${first_s} s"
echo "Routine archive: $routine bytes, ${routine_s} s (1 % of the files changed; $reused)"
echo
for per_day in 1 4; do
  "$SPACE" --archive-bytes "$routine" --days "$DAYS" --runs-per-day "$per_day"
  echo
done
