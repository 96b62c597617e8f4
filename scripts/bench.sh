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
# The code before the analysis was spread over the cores, built once from its
# commit, for the figures set against it (BASELINE_BUILD_DIR).
baseline_commit=056cb75e524ddecc9ca46948fed110855ce8f2a1
if git cat-file -e "$baseline_commit^{commit}" 2>/dev/null; then
  if [ ! -x build/bench-baseline/tools/tallyfin-invoke ]; then
    rm -rf build/bench-baseline-src
    mkdir -p build/bench-baseline-src
    git archive "$baseline_commit" | tar -x -C build/bench-baseline-src
    cmake -S build/bench-baseline-src -B build/bench-baseline -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DTALLYFIN_SHELL=OFF -DTALLYFIN_BENCH=OFF >/dev/null
    cmake --build build/bench-baseline -j "$(nproc)" --target tallyfin-invoke
  fi
  export BASELINE_BUILD_DIR="$PWD/build/bench-baseline"
fi
mkdir -p bench/data
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for d in bench/*/; do [ -f "$d/run.sh" ] && names+=("$(basename "$d")"); done
fi
for n in "${names[@]}"; do
  echo "== bench $n"
  BUILD_DIR="$PWD/build/bench" DATA_DIR="$PWD/bench/data" bash "bench/$n/run.sh"
done
