#!/usr/bin/env bash
# Makes DIR a complete program folder: the programs side by side, the report
# template, rozoruza.conf (mode 0600), the configuration database and the
# database tools of both generations.
#   install-program-folder.sh BUILD_DIR DIR
set -euo pipefail
build=${1:?build folder}
dest=${2:?program folder}
src=$(cd "$(dirname "$0")/.." && pwd)

mkdir -p "$dest/fire" "$dest/fire25"
install -m 0755 "$build/src/cli/rozoruza-cli" "$dest/rozoruza-cli"
if [ -x "$build/src/gui/rozoruza" ]; then install -m 0755 "$build/src/gui/rozoruza" "$dest/rozoruza"; fi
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
echo "Pasta do programa: $dest"
