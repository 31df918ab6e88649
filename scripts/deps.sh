#!/usr/bin/env bash
# Installs every Debian and npm package the build, the tests and the program need.
# Safe to run again: it only installs what is missing.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"

packages=(
  build-essential cmake pkg-config ninja-build ccache
  qt6-base-dev qt6-charts-dev qt6-serialport-dev libqt6opengl6-dev qt6-base-dev-tools
  libqt6svg6 qt6-qpa-plugins
  libsqlite3-dev sqlite3 libssl-dev openssl ca-certificates libcurl4-openssl-dev curl
  libxlsxwriter-dev libmicrohttpd-dev libsodium-dev
  libgtest-dev googletest
  libmodbus-dev socat python3 python3-aiosmtpd python3-openpyxl
  xvfb xauth chromium wrk fonts-dejavu-core
  mosquitto mosquitto-clients libmosquitto-dev libsystemd-dev
  clang libclang-rt-14-dev dpkg-dev fakeroot poppler-utils
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Node.js and npm usually come with the machine; Debian's nodejs is the fallback.
if ! command -v npm >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi

# Browser-side packages: the chart and view libraries of the web client and playwright-core for
# its tests.
if [ -f "$here/package.json" ]; then
  if [ ! -d "$here/node_modules" ] || [ "$here/package.json" -nt "$here/node_modules/.stamp" ]; then
    (cd "$here" && npm install --no-audit --no-fund --loglevel=error && touch node_modules/.stamp)
  fi
fi
