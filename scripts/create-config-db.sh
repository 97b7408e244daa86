#!/usr/bin/env bash
# Creates PROGRAM_FOLDER/ROZORUZA.FDB with the baseline schema (sql/baseline.sql)
# through the embedded engine; the program upgrades it at its first start.
# An existing ROZORUZA.FDB is never touched.
#   usage: create-config-db.sh PROGRAM_FOLDER
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "uso: $0 PASTA_DO_PROGRAMA" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
folder="$(cd "$1" && pwd)"
target="$folder/ROZORUZA.FDB"
if [ -e "$target" ]; then
  echo "create-config-db: $target já existe; mantido"
  exit 0
fi

isql="$(command -v isql-fb || true)"
[ -n "$isql" ] || { echo "create-config-db: isql-fb não encontrado (firebird3.0-utils)" >&2; exit 1; }

# A private lock folder: the system's /tmp/firebird is not writable by users.
lock="$(mktemp -d)"
work="$(mktemp -d "$folder/.rozoruza-db-XXXXXX")"
trap 'rm -rf "$lock" "$work"' EXIT

# Built under a temporary name and renamed, so an interrupted run never leaves a half-made file.
new="$work/ROZORUZA.FDB"
quoted="${new//\'/\'\'}"
{
  printf "CREATE DATABASE '%s' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET WIN1252;\n" "$quoted"
  cat "$here/sql/baseline.sql"
} | FIREBIRD_LOCK="$lock" "$isql" -q -bail -ch UTF8 >"$work/isql.log" 2>&1 || {
  cat "$work/isql.log" >&2
  echo "create-config-db: falha ao criar $target" >&2
  exit 1
}
chmod 0600 "$new"
if [ -e "$target" ]; then
  echo "create-config-db: $target já existe; mantido"
  exit 0
fi
mv -n "$new" "$target"
echo "create-config-db: $target criado"
