#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine: the
# native toolchain and libraries, the web-view shell's platform packages,
# the headless display for end-to-end tests, and the page's npm packages
# from the lockfile. Safe to run again: it installs only what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  libicu-dev libsqlite3-dev libssl-dev libsodium-dev libcurl4-openssl-dev
  libbrotli-dev brotli zlib1g-dev libzip-dev libexpat1-dev libcsv-dev libarchive-dev
  minisign openssl
  nlohmann-json3-dev libxlsxwriter-dev libdeflate-dev libtbb-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  xvfb xauth dbus-daemon dbus-x11 at-spi2-core fonts-dejavu-core fonts-noto-core openbox trayer

)

missing=()
# The machine image carries Node.js with its own npm; Debian's npm package
# conflicts with that build, so Node.js is installed only when absent.
command -v node >/dev/null 2>&1 || packages+=(nodejs npm)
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

if [ -f web/package-lock.json ]; then
  if [ ! -d web/node_modules ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
    (cd web && npm ci --no-audit --no-fund)
  fi
fi
