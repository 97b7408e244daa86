#!/usr/bin/env bash
# Makes DIR a complete program folder: the programs side by side, the report
# template, rozoruza.conf (mode 0600), the configuration database, the
# database tools of both generations, and the headless service's systemd
# units (the system one run by SERVICE_USER, default rozoruza).
#   [SERVICE_USER=NAME] install-program-folder.sh BUILD_DIR DIR
set -euo pipefail
build=${1:?build folder}
dest=${2:?program folder}
src=$(cd "$(dirname "$0")/.." && pwd)

mkdir -p "$dest/fire" "$dest/fire25"
install -m 0755 "$build/src/cli/rozoruza-cli" "$dest/rozoruza-cli"
if [ -x "$build/src/gui/rozoruza" ]; then
  install -m 0755 "$build/src/gui/rozoruza" "$dest/rozoruza"
  # The desktop launcher and the application icon: copies in the program
  # folder, and where the desktop's menus look for them.
  dest_abs=$(cd "$dest" && pwd)
  data_home=${XDG_DATA_HOME:-$HOME/.local/share}
  install -m 0644 "$src/resources/icons/rozoruza.svg" "$dest/rozoruza.svg"
  sed -e "s|@EXEC@|\"$dest_abs/rozoruza\"|" -e "s|@PATH@|$dest_abs|" \
    "$src/resources/rozoruza.desktop.in" > "$dest/rozoruza.desktop"
  chmod 0644 "$dest/rozoruza.desktop"
  mkdir -p "$data_home/applications" "$data_home/icons/hicolor/scalable/apps"
  install -m 0644 "$dest/rozoruza.desktop" "$data_home/applications/rozoruza.desktop"
  install -m 0644 "$src/resources/icons/rozoruza.svg" "$data_home/icons/hicolor/scalable/apps/rozoruza.svg"
fi
install -m 0644 "$src/resources/ROZoruzaEmail.html" "$dest/ROZoruzaEmail.html"
# The implementation settings hold passwords: private to the user, and an
# existing file (the office's own values) is kept.
if [ ! -e "$dest/rozoruza.conf" ] && [ -e "$src/resources/rozoruza.conf" ]; then
  install -m 0600 "$src/resources/rozoruza.conf" "$dest/rozoruza.conf"
fi
# Debian ships one gbak (Firebird 3.0); both generations keep their own path.
gbak=$(command -v gbak || echo /usr/bin/gbak)
ln -sfn "$gbak" "$dest/fire/gbak"
ln -sfn "$gbak" "$dest/fire25/gbak"
if [ -x "$src/scripts/create-config-db.sh" ] || [ -e "$src/scripts/create-config-db.sh" ]; then
  bash "$src/scripts/create-config-db.sh" "$dest"
fi
# The units of "rozoruza-cli service" for this folder (put in place by
# "rozoruza-cli service install [--user]").
ROZORUZA_HOME="$(cd "$dest" && pwd)/" "$dest/rozoruza-cli" service units --service-user "${SERVICE_USER:-rozoruza}" >/dev/null ||
  echo "Aviso: as unidades do serviço não foram gravadas em $dest." >&2
echo "Pasta do programa: $dest"
