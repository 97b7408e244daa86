#!/usr/bin/env bash
# Settings window benchmark: opening it with 2,000 rows in each list
# (target < 300 ms) and scrolling its three grids a page at a time.
#   bench/run-settings.sh BUILD_DIR [ROWS]
set -euo pipefail

BUILD_DIR=${1:-build}
shift || true
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
if ! grep -q '^BUILD_GUI:BOOL=ON' "$BUILD_DIR/CMakeCache.txt" 2>/dev/null; then
    echo "== settings window: skipped (built without the desktop program)"
    exit 0
fi
cmake --build "$BUILD_DIR" --target settings_window_bench >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/rz-settings-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
echo "== settings window: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD_DIR/bench/settings_window_bench" "$WORK" "$@"
