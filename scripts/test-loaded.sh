#!/usr/bin/env bash
# The whole suite several times in a row while two CPU-bound jobs run beside
# it, as on a machine that is busy with other work: a test that only passes
# when the machine is idle fails here.
#   test-loaded.sh BUILD_DIR [RUNS] [JOBS]
# The hogs are stress-ng's (Debian's stress-ng) when it is installed, else two
# "yes > /dev/null"; they are ended by their process ids when the runs end.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
runs=${2:-3}
jobs=${3:-$(nproc)}

hogs=()
stop_hogs() {
  for pid in "${hogs[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${hogs[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap stop_hogs EXIT

if command -v stress-ng >/dev/null; then
  stress-ng --cpu 2 --quiet &
  hogs+=($!)
else
  for _ in 1 2; do
    yes >/dev/null &
    hogs+=($!)
  done
fi

for run in $(seq 1 "$runs"); do
  echo "== run $run of $runs (ctest -j $jobs beside two CPU-bound jobs)"
  (cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 900)
done
echo "== $runs runs in a row passed"
