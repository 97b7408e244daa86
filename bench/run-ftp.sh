#!/usr/bin/env bash
# FTP upload benchmark: a 1 GB archive to the loopback FTP server of the
# tests (pyftpdlib), the program's client against curl -T in the same run.
# Targets: at least 0.9 times curl's speed, client peak memory under 30 MB.
#   bench/run-ftp.sh BUILD_DIR [SIZE_MB] [ROUNDS]
set -euo pipefail

BUILD_DIR=${1:-build}
SIZE_MB=${2:-1024}
ROUNDS=${3:-3}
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

best_curl=""; best_ours=""; peak=""
for round in $(seq 1 "$ROUNDS"); do
  rm -rf "$WORK/root/"*
  t0=$(date +%s.%N)
  curl -sS --netrc-file "$NETRC" --ftp-create-dirs -T "$ARCHIVE" "ftp://127.0.0.1:$PORT/curl/bench.zip"
  t1=$(date +%s.%N)
  curl_s=$(calc "$t1 - $t0")
  rm -rf "$WORK/root/"*
  line=$(RZ_BENCH_FTP_PASSWORD="$PASSWORD" "$BENCH" 127.0.0.1 "$PORT" "$USER_NAME" "$ARCHIVE" /rozoruza/CAIXA01 | grep '^RESULT')
  ours_s=$(echo "$line" | sed -n 's/.*seconds=\([0-9.]*\).*/\1/p')
  peak_kb=$(echo "$line" | sed -n 's/.*peak_kb=\([0-9]*\).*/\1/p')
  got=$(stat -c %s "$WORK/root/rozoruza/CAIXA01/$(basename "$ARCHIVE")")
  [ "$got" = "$BYTES" ] || { echo "run-ftp: uploaded $got bytes of $BYTES" >&2; exit 1; }
  printf 'round %d: curl -T %.2f s (%.0f MB/s), RO-Zoruza %.2f s (%.0f MB/s), peak %d KB\n' "$round" \
    "$curl_s" "$(calc "$BYTES / $curl_s / 1000000")" "$ours_s" "$(calc "$BYTES / $ours_s / 1000000")" "$peak_kb"
  if [ -z "$best_curl" ] || [ "$(calc "$curl_s < $best_curl")" = 1 ]; then best_curl=$curl_s; fi
  if [ -z "$best_ours" ] || [ "$(calc "$ours_s < $best_ours")" = 1 ]; then best_ours=$ours_s; fi
  if [ -z "$peak" ] || [ "$peak_kb" -gt "$peak" ]; then peak=$peak_kb; fi
done

ratio=$(calc "$best_curl / $best_ours")
printf 'ftp upload %d MB: best curl -T %.2f s, best RO-Zoruza %.2f s, speed ratio %.2fx (target >= 0.90), peak memory %.1f MB (target < 30)\n' \
  "$SIZE_MB" "$best_curl" "$best_ours" "$ratio" "$(calc "$peak / 1024")"
ok=1
[ "$(calc "$ratio >= 0.9")" = 1 ] || ok=0
[ "$peak" -lt $((30 * 1024)) ] || ok=0
[ $ok = 1 ] && echo "ftp upload: targets met" || { echo "ftp upload: targets NOT met"; exit 1; }
