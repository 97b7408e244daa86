#!/usr/bin/env bash
# Desktop program during a backup run (make bench): the main window's
# event-loop latency (_NET_WM_PING every 20 ms) and the program's memory while
# its own run, started with F9, archives a 2 GiB file and 20,000 small files;
# on a private Xvfb. The corpus is written once under BUILD_DIR/bench-cache/.
#   bench/run-desktop-run.sh BUILD_DIR [RUNS]
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-1}
HERE=$(cd "$(dirname "$0")" && pwd)
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$(pwd)/$BUILD_DIR" ;; esac
[ -x "$BUILD_DIR/src/gui/rozoruza" ] || { echo "run-desktop-run: $BUILD_DIR/src/gui/rozoruza not built (BUILD_GUI=ON)" >&2; exit 2; }
cmake --build "$BUILD_DIR" --target rozoruza rozoruza-cli >/dev/null
exec env PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$HERE/desktop_run_bench.py" "$BUILD_DIR" "$RUNS"
