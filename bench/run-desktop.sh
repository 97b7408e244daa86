#!/usr/bin/env bash
# Desktop program benchmark (make bench): start-up to the main window and to an
# idle event loop, resident memory idle in the tray, the second start's
# hand-over; each on a private Xvfb, medians of several runs.
#   bench/run-desktop.sh BUILD_DIR [RUNS]
set -euo pipefail
BUILD_DIR=${1:-build}
RUNS=${2:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$(pwd)/$BUILD_DIR" ;; esac
[ -x "$BUILD_DIR/src/gui/rozoruza" ] || { echo "run-desktop: $BUILD_DIR/src/gui/rozoruza not built (BUILD_GUI=ON)" >&2; exit 2; }
cmake --build "$BUILD_DIR" --target rozoruza rozoruza-cli >/dev/null
exec env PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$HERE/desktop_bench.py" "$BUILD_DIR" "$RUNS"
