#!/usr/bin/env bash
# Installs every Debian package that building, testing, the demo and the
# benchmarks need. Safe to run again: it only installs what is missing.
set -euo pipefail

PACKAGES=(
  # toolchain; ccache lets a second build tree reuse the first one's objects
  build-essential cmake pkg-config clang-format git ccache
  # core libraries
  libzip-dev libdeflate-dev libxxhash-dev zlib1g-dev libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libcli11-dev
  # the UUID of a removable drive, read from its superblock where udev keeps no /dev/disk/by-uuid
  libblkid-dev
  # Firebird: client, embedded engine, gbak and a server for tests
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils
  firebird3.0-server
  # tests
  googletest libgtest-dev python3 python3-pyftpdlib python3-aiosmtpd
  # the FTP test peer offers TLS through pyftpdlib's handler, which needs pyOpenSSL
  python3-openssl
  # the SMTP test peer makes its throwaway CA with openssl; the FTP benchmark compares with curl
  openssl curl
  unzip zip p7zip-full e2fsprogs procps
  # 7-Zip itself (7zz) opens the encrypted archives (AES-256) with their password in the tests
  7zip
  # the restore tests count the sync calls of a restore
  strace
  # benchmarks: wall time, CPU time and peak memory of each builder; the parallel peer of the backup benchmark
  time pigz
  # desktop program: Qt 6 Widgets (JPEG through the image plugin of libqt6gui6), fonts
  qt6-base-dev qt6-base-dev-tools libqt6svg6-dev libqt6svg6 qt6-qpa-plugins
  libgl-dev libxkbcommon-dev fonts-dejavu-core
  # desktop tests: a real X server, a window manager, a tray, the accessibility bus and its client
  xvfb xauth openbox trayer x11-utils xdotool dbus-x11 at-spi2-core python3-pyatspi python3-xlib
  # a private bus standing in for the system bus (the login manager's resume signal)
  dbus-daemon
  imagemagick
  # signed updates: the vendor's release step and the tests sign with minisign
  minisign
  # the headless service's units: systemctl places them, the tests check them with systemd-analyze verify
  systemd
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: everything is installed"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
# The Firebird server package must not start a system service here: tests
# start their own server on a loopback port.
if [ ! -e /usr/sbin/policy-rc.d ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee /usr/sbin/policy-rc.d >/dev/null
  $SUDO chmod +x /usr/sbin/policy-rc.d
  trap '$SUDO rm -f /usr/sbin/policy-rc.d' EXIT
fi
echo "install-deps: installing ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
