#!/usr/bin/env bash
# FTP upload benchmark: a 1 GB archive to the loopback FTP server of the
# tests (pyftpdlib), the program's client against curl -T in the same run.
# Targets: at least 0.95 times curl's speed (median of the per-round ratios),
# client peak memory under 30 MB.
#   bench/run-ftp.sh BUILD_DIR [SIZE_MB] [ROUNDS]
#
# Each round uploads once with curl and once with the program, in turns
# (curl first in odd rounds, the program first in even ones), each timed from
# the start to the end of its process, after the previous upload's bytes were
# removed and flushed to disk (sync), so that neither pays for the other's
# write-back. The machine's load average is printed at the start and at the end.
set -euo pipefail

BUILD_DIR=${1:-build}
SIZE_MB=${2:-1024}
ROUNDS=${3:-5}
HERE=$(cd "$(dirname "$0")" && pwd)
BENCH="$BUILD_DIR/bench/ftp_upload_bench"
[ -x "$BENCH" ] || { echo "run-ftp: $BENCH not built" >&2; exit 2; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/rz-ftp-bench-XXXXXX")
SERVER_PID=""
cleanup() {
  if [ -n "$SERVER_PID" ]; then kill "$SERVER_PID" 2>/dev/null || true; wait "$SERVER_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

USER_NAME=bench
PASSWORD=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
mkdir -p "$WORK/root" "$WORK/data"
/usr/bin/python3 "$HERE/../tests/servers/ftp_server.py" --root "$WORK/root" --user "$USER_NAME" \
  --password "$PASSWORD" --port-file "$WORK/port" >"$WORK/server.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 100); do [ -s "$WORK/port" ] && break; sleep 0.1; done
[ -s "$WORK/port" ] || { echo "run-ftp: the FTP server did not start" >&2; cat "$WORK/server.log" >&2; exit 1; }
PORT=$(cat "$WORK/port")

ARCHIVE="$WORK/data/bak 2026-12-15 22;00;00 BENCH (CAIXA01).zip"
# Incompressible bytes, as a zip archive is.
head -c "$((SIZE_MB * 1024 * 1024))" /dev/urandom >"$ARCHIVE"
BYTES=$(stat -c %s "$ARCHIVE")
# curl reads the credentials from a private netrc, never from its command line.
NETRC="$WORK/netrc"
( umask 077; printf 'machine 127.0.0.1 login %s password %s\n' "$USER_NAME" "$PASSWORD" >"$NETRC" )

calc() { awk "BEGIN { print ($1) }"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
fresh_root() { rm -rf "$WORK/root/"*; sync; }

run_curl() {
  fresh_root
  local t0 t1
  t0=$(date +%s.%N)
  curl -sS --netrc-file "$NETRC" --ftp-create-dirs -T "$ARCHIVE" "ftp://127.0.0.1:$PORT/curl/bench.zip"
  t1=$(date +%s.%N)
  curl_s=$(calc "$t1 - $t0")
  local got
  got=$(stat -c %s "$WORK/root/curl/bench.zip")
  [ "$got" = "$BYTES" ] || { echo "run-ftp: curl uploaded $got bytes of $BYTES" >&2; exit 1; }
}

run_ours() {
  fresh_root
  local t0 t1 line got
  t0=$(date +%s.%N)
  line=$(RZ_BENCH_FTP_PASSWORD="$PASSWORD" "$BENCH" 127.0.0.1 "$PORT" "$USER_NAME" "$ARCHIVE" /rozoruza/CAIXA01 | grep '^RESULT')
  t1=$(date +%s.%N)
  ours_s=$(calc "$t1 - $t0")
  peak_kb=$(echo "$line" | sed -n 's/.*peak_kb=\([0-9]*\).*/\1/p')
  got=$(stat -c %s "$WORK/root/rozoruza/CAIXA01/$(basename "$ARCHIVE")")
  [ "$got" = "$BYTES" ] || { echo "run-ftp: uploaded $got bytes of $BYTES" >&2; exit 1; }
}

load() { cut -d' ' -f1-3 /proc/loadavg; }
echo "load average at the start: $(load)"
curl_all=(); ours_all=(); ratios=(); peak=0
for round in $(seq 1 "$ROUNDS"); do
  if [ $((round % 2)) = 1 ]; then run_curl; run_ours; else run_ours; run_curl; fi
  ratio=$(calc "$curl_s / $ours_s")
  printf 'round %d: curl -T %.2f s (%.0f MB/s), RO-Zoruza %.2f s (%.0f MB/s), ratio %.2f, peak %d KB\n' "$round" \
    "$curl_s" "$(calc "$BYTES / $curl_s / 1000000")" "$ours_s" "$(calc "$BYTES / $ours_s / 1000000")" "$ratio" "$peak_kb"
  curl_all+=("$curl_s"); ours_all+=("$ours_s"); ratios+=("$ratio")
  [ "$peak_kb" -gt "$peak" ] && peak=$peak_kb
done
echo "load average at the end: $(load)"

median_ratio=$(median "${ratios[@]}")
printf 'ftp upload %d MB, %d rounds: median curl -T %.2f s, median RO-Zoruza %.2f s, median speed ratio %.2fx (target >= 0.95), peak memory %.1f MB (target < 30)\n' \
  "$SIZE_MB" "$ROUNDS" "$(median "${curl_all[@]}")" "$(median "${ours_all[@]}")" "$median_ratio" "$(calc "$peak / 1024")"
ok=1
[ "$(calc "$median_ratio >= 0.95")" = 1 ] || ok=0
[ "$peak" -lt $((30 * 1024)) ] || ok=0
[ $ok = 1 ] && echo "ftp upload: targets met" || { echo "ftp upload: targets NOT met"; exit 1; }
