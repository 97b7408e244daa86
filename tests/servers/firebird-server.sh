#!/usr/bin/env bash
# A private Firebird 3 server on a loopback port, for tests. No systemd, no
# system-wide files: everything lives under BASE.
#   firebird-server.sh start BASE PORT PASSWORD   prints the server's PID when it accepts connections
#                                                 on PORT; exit code 3 when another process holds PORT
#                                                 (a port found free can be taken before the server
#                                                 binds it: the caller tries another)
#   firebird-server.sh stop PID
set -euo pipefail
FB=/usr/lib/x86_64-linux-gnu/firebird/3.0

# The inode of the socket listening on 127.0.0.1:PORT, if any.
listener_inode() {
  local hex
  hex=$(printf '0100007F:%04X' "$1")
  awk -v address="$hex" '$2 == address && $4 == "0A" { print $10; exit }' /proc/net/tcp
}

# Whether process PID holds the socket with that inode.
holds_socket() {
  local fd
  for fd in /proc/"$1"/fd/*; do
    [ "$(readlink "$fd" 2>/dev/null)" = "socket:[$2]" ] && return 0
  done
  return 1
}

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
  local pid=$! inode
  for _ in $(seq 1 200); do
    inode=$(listener_inode "$port")
    if [ -n "$inode" ]; then
      # Ready once this server holds the port; one listening that is another's never is.
      if holds_socket "$pid" "$inode"; then echo "$pid"; return 0; fi
      sleep 0.1
      if ! holds_socket "$pid" "$inode" && [ "$(listener_inode "$port")" = "$inode" ]; then
        kill -KILL "$pid" 2>/dev/null || true
        echo "firebird-server: port $port is held by another process" >&2
        return 3
      fi
    fi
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
  start) rc=0; start "$2" "$3" "$4" || rc=$?; exit "$rc" ;;
  stop) stop "$2" ;;
  *) echo "usage: $0 start BASE PORT PASSWORD | stop PID" >&2; exit 2 ;;
esac
