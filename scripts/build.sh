#!/usr/bin/env bash
# Builds the page into web/dist and the native program into build/<config>.
#   scripts/build.sh [release|asan]
set -euo pipefail
cd "$(dirname "$0")/.."
config=${1:-release}
if [ -f web/package.json ]; then
  (cd web && npm run --silent build)
fi
case "$config" in
  release) flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALLYFIN_SANITIZE=OFF -DTALLYFIN_SHELL=ON -DTALLYFIN_E2E=ON) ;;
  asan) flags=(-DCMAKE_BUILD_TYPE=Debug -DTALLYFIN_SANITIZE=ON -DTALLYFIN_SHELL=ON -DTALLYFIN_E2E=OFF) ;;
  *) echo "unknown configuration: $config" >&2; exit 2 ;;
esac
cmake -S . -B "build/$config" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$config" -j "$(nproc)"
