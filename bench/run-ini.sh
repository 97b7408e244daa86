#!/usr/bin/env bash
# Ini benchmark: open, look up every section of and write back ini files of
# 50,000, 100,000 and 200,000 sections. Linear work keeps the 200,000 figure
# about twice the 100,000 one.
#   bench/run-ini.sh BUILD_DIR [SECTIONS...]
set -euo pipefail

BUILD_DIR=${1:-build}
shift || true
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$ROOT/$BUILD_DIR" ;; esac
cmake --build "$BUILD_DIR" --target ini_bench >/dev/null
WORK=$(mktemp -d "${TMPDIR:-/tmp}/rz-ini-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
echo "== ini: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
"$BUILD_DIR/bench/ini_bench" "$WORK" "$@"
