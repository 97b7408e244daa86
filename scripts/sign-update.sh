#!/usr/bin/env bash
# Makes a signed update folder, ready to be copied to the update folder of the
# vendor's FTP server (/update/ROZoruza):
#
#   scripts/sign-update.sh -s SECRET_KEY [-p PUBLIC_KEY] [-v VERSION] [-d DATE]
#                          [-i INSTALLER] FILES_FOLDER OUT_FOLDER
#
# FILES_FOLDER holds the program files a user's update replaces (every regular
# file directly in it, e.g. rozoruza, rozoruza-cli, ROZoruzaEmail.html).
# OUT_FOLDER (created; must be empty) receives copies of them, the installer
# that root's update runs (-i, as ROZoruza-Instalador.run), the control file
# Rozoruza.ini with the size and SHA-256 of every file and of the installer,
# and its detached signature Rozoruza.ini.minisig made with minisign and the
# secret key. VERSION defaults to the version stamp of FILES_FOLDER/rozoruza,
# DATE to today (dd/mm/yyyy). With -p the signature is checked against that
# public key file before the script ends.
set -euo pipefail

usage() {
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

secret="" public="" version="" date="" installer=""
while getopts "s:p:v:d:i:h" option; do
  case "$option" in
    s) secret=$OPTARG ;;
    p) public=$OPTARG ;;
    v) version=$OPTARG ;;
    d) date=$OPTARG ;;
    i) installer=$OPTARG ;;
    *) usage ;;
  esac
done
shift $((OPTIND - 1))
[ $# -eq 2 ] && [ -n "$secret" ] || usage
files=$1
out=$2

fail() {
  echo "sign-update: $*" >&2
  exit 1
}

command -v minisign >/dev/null || fail "minisign is not installed (apt-get install minisign)"
[ -f "$secret" ] || fail "no secret key at $secret"
[ -d "$files" ] || fail "no folder $files"
[ -z "$installer" ] || [ -f "$installer" ] || fail "no installer at $installer"
if [ -e "$out" ] && [ -n "$(ls -A "$out")" ]; then fail "$out is not empty"; fi

# The names the program accepts: plain names that do not begin with "." or "-".
names=()
while IFS= read -r -d '' path; do
  name=${path##*/}
  case "$name" in
    .* | -* | *..* | _update.sh | Rozoruza.ini | Rozoruza.ini.minisig | ROZoruza-Instalador.run)
      fail "a file name the update cannot carry: $name" ;;
  esac
  [[ "$name" == *[[:cntrl:]]* ]] && fail "a file name with a control character: $name"
  names+=("$name")
done < <(find "$files" -mindepth 1 -maxdepth 1 -type f -print0 | LC_ALL=C sort -z)
if [ -n "$(find "$files" -mindepth 1 -maxdepth 1 ! -type f -print -quit)" ]; then
  fail "$files holds something other than files (folders and links are not published)"
fi
[ ${#names[@]} -gt 0 ] || [ -n "$installer" ] || fail "nothing to publish in $files"

if [ -z "$version" ]; then
  [ -f "$files/rozoruza" ] || fail "no version given (-v) and no rozoruza in $files to read it from"
  stamps=$(LC_ALL=C grep -a -o 'RZ-VERSAO:[0-9][0-9.]*' "$files/rozoruza" | sort -u || true)
  [ -n "$stamps" ] && [ "$(printf '%s\n' "$stamps" | wc -l)" -eq 1 ] || fail "no single version stamp in $files/rozoruza: give -v"
  version=${stamps#RZ-VERSAO:}
fi
[[ "$version" =~ ^[0-9]+(\.[0-9]+){0,3}$ ]] || fail "not a version: $version"
[ -n "$date" ] || date=$(date +%d/%m/%Y)

mkdir -p "$out"
size_of() { stat -c %s -- "$1"; }
sha256_of() { sha256sum -- "$1" | cut -d' ' -f1; }

{
  printf '[Update]\r\nVersão=%s\r\nData=%s\r\n\r\n[update]\r\nfiles=%d\r\n' "$version" "$date" ${#names[@]}
  n=0
  for name in "${names[@]}"; do
    n=$((n + 1))
    cp -- "$files/$name" "$out/$name"
    printf 'file%d=%s\r\nsize%d=%s\r\nsha256%d=%s\r\n' "$n" "$name" "$n" "$(size_of "$out/$name")" \
      "$n" "$(sha256_of "$out/$name")"
  done
  if [ -n "$installer" ]; then
    cp -- "$installer" "$out/ROZoruza-Instalador.run"
    printf 'sizeROZoruza-Instalador.run=%s\r\nsha256ROZoruza-Instalador.run=%s\r\n' \
      "$(size_of "$out/ROZoruza-Instalador.run")" "$(sha256_of "$out/ROZoruza-Instalador.run")"
  fi
} | iconv -f UTF-8 -t CP1252 > "$out/Rozoruza.ini"

minisign -S -s "$secret" -m "$out/Rozoruza.ini" -t "RO-Zoruza $version de $date" >/dev/null
if [ -n "$public" ]; then
  minisign -V -q -p "$public" -m "$out/Rozoruza.ini" || fail "the signature does not verify with $public"
fi
echo "sign-update: $out holds version $version (${#names[@]} file(s)$([ -n "$installer" ] && echo ", installer")), signed"
