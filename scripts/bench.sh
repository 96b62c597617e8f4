#!/usr/bin/env bash
# Runs every benchmark (bench/<name>/run.sh) against an optimised build and
# prints their figures. Generated data goes to bench/data (not tracked).
#   scripts/bench.sh [name...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The references the benchmarks measure against, not needed to build or test.
refs=()
for p in python3-pandas python3-openpyxl python3-xlsxwriter libreoffice-calc-nogui time; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || refs+=("$p")
done
if [ ${#refs[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${refs[@]}"
fi
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLYFIN_SHELL=OFF >/dev/null
cmake --build build/bench -j "$(nproc)"
mkdir -p bench/data
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for d in bench/*/; do [ -f "$d/run.sh" ] && names+=("$(basename "$d")"); done
fi
for n in "${names[@]}"; do
  echo "== bench $n"
  BUILD_DIR="$PWD/build/bench" DATA_DIR="$PWD/bench/data" bash "bench/$n/run.sh"
done
