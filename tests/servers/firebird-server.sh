#!/usr/bin/env bash
# A private Firebird 3 server on a loopback port, for tests. No systemd, no
# system-wide files: everything lives under BASE.
#   firebird-server.sh start BASE PORT PASSWORD   prints the server's PID when it accepts connections
#   firebird-server.sh stop PID
set -euo pipefail
FB=/usr/lib/x86_64-linux-gnu/firebird/3.0

start() {
  local base=$1 port=$2 password=$3
  local root=$base/root
  mkdir -p "$root/intl" "$base/lock" "$base/tmp"
  for item in plugins lib UDF firebird.msg; do ln -sfn "$FB/$item" "$root/$item"; done
  # The character-set library must be a copy: through a link the server does not find WIN1252.
  cp -f "$FB/intl/libfbintl.so" "$FB/intl/fbintl.conf" "$root/intl/"
  cp -f "$FB/plugins.conf" "$root/plugins.conf"
  : > "$root/databases.conf"
  cat > "$root/firebird.conf" <<CONF
RemoteServicePort = $port
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $base/security3.fdb
ServerMode = Super
AuthServer = Srp
UserManager = Srp
WireCrypt = Enabled
CONF
  rm -f "$base/security3.fdb"
  FIREBIRD=$root FIREBIRD_LOCK=$base/lock FIREBIRD_TMP=$base/tmp \
    isql-fb -q >/dev/null <<SQL
create database '$base/security3.fdb' user SYSDBA;
create or alter user SYSDBA password '$password' using plugin Srp;
commit;
SQL
  FIREBIRD=$root FIREBIRD_LOCK=$base/lock FIREBIRD_TMP=$base/tmp \
    setsid /usr/sbin/firebird </dev/null >"$base/server.log" 2>&1 &
  local pid=$!
  for _ in $(seq 1 200); do
    if (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then echo "$pid"; return 0; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  kill -KILL "$pid" 2>/dev/null || true
  echo "firebird-server: the server did not start" >&2
  cat "$base/server.log" >&2 || true
  return 1
}

stop() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 40); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
}

case "${1:-}" in
  start) start "$2" "$3" "$4" ;;
  stop) stop "$2" ;;
  *) echo "usage: $0 start BASE PORT PASSWORD | stop PID" >&2; exit 2 ;;
esac
