#!/usr/bin/env bash
# Saving 3,000 cost prices the way the page does (one upsert and commit each),
# with the store's commit setting before and after, in the same run, on the
# disk of the benchmark data folder.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must point at a Release build}"
: "${DATA_DIR:?DATA_DIR must point at the benchmark data folder}"
mkdir -p "$DATA_DIR"
"$BUILD_DIR/bench/store/store_bench" "$DATA_DIR/store" "${STORE_BENCH_PRICES:-3000}"
