#!/usr/bin/env bash
# Whole backups with rozoruza-cli beside tar | pigz -9, zip -9 -r, libdeflate
# level 9, cat and cp, on 2 cores and on all cores (make bench); see
# bench/backup_bench.py and bench/README.md.
#   bash bench/run-backup.sh BUILD_DIR [CORES ...]     (default: 2 all)
set -euo pipefail
BUILD_DIR=${1:-build}
shift || true
HERE=$(cd "$(dirname "$0")" && pwd)
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR="$(pwd)/$BUILD_DIR" ;; esac
exec env PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$HERE/backup_bench.py" "$BUILD_DIR" "$@"
