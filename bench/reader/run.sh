#!/usr/bin/env bash
# Reader throughput on a ~200 MB quoted comma-separated transaction-like file
# and a ~100 MB tab-delimited orders-like file, against libcsv and a newline
# count on the same bytes. Data is generated once into DATA_DIR and reused.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must point at a Release build}"
: "${DATA_DIR:?DATA_DIR must point at the benchmark data folder}"
bin="$BUILD_DIR/bench/reader/reader_bench"
mkdir -p "$DATA_DIR"
csv="$DATA_DIR/reader_transactions.csv"
tsv="$DATA_DIR/reader_orders.tsv"
[ -s "$csv" ] || "$bin" generate-csv "$csv" 200
[ -s "$tsv" ] || "$bin" generate-tsv "$tsv" 100
"$bin" run "$csv" ,
"$bin" run "$tsv" tab
