#!/usr/bin/env bash
# The Amazon analysis on a big realistic pair (~300,000 order lines, ~1,000,000
# transaction rows with preamble, quoting, CR LF and every row kind), run the
# way the page runs it: through tallyfin-invoke, one process per command.
# Reference, in the same run: pandas merely loading the same two files with
# read_csv (all columns as text, the preamble skipped). The two row counts
# are set against a plain newline count of the same file by a process of its
# own (bench/reader's `lines`, or wc -l), the floor of any process that reads
# the file. Figures are the best wall time of AMAZON_BENCH_RUNS runs (default
# 5), timed to the microsecond, and the largest peak RSS.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must point at a Release build}"
: "${DATA_DIR:?DATA_DIR must point at the benchmark data folder}"
here="$(cd "$(dirname "$0")" && pwd)"
invoke="$BUILD_DIR/tools/tallyfin-invoke"
runs="${AMAZON_BENCH_RUNS:-5}"
mkdir -p "$DATA_DIR"
orders="$DATA_DIR/amazon_orders.txt"
transactions="$DATA_DIR/amazon_transactions.csv"
if [ ! -s "$orders" ] || [ ! -s "$transactions" ]; then
  echo "generating the report pair into $DATA_DIR"
  python3 "$here/generate.py" "$orders" "$transactions" --order-lines 300000 \
    --transaction-rows 1000000
fi
cat "$orders" "$transactions" > /dev/null  # both runs start from the page cache
orders_bytes=$(stat -c %s "$orders")
transactions_bytes=$(stat -c %s "$transactions")
timing="$(mktemp)"
trap 'rm -f "$timing"' EXIT

source "$here/../best_of.sh"

echo "orders report:      $(awk "BEGIN{printf \"%.1f\", $orders_bytes/1e6}") MB"
echo "transaction report: $(awk "BEGIN{printf \"%.1f\", $transactions_bytes/1e6}") MB"

lines="$BUILD_DIR/bench/reader/reader_bench"
if [ -x "$lines" ]; then lines_cmd=("$lines" lines); else lines_cmd=(wc -l); fi

best_of "newline count (orders)" "${lines_cmd[@]}" "$orders"
orders_floor=$best_wall
best_of count_orders_rows "$invoke" count_orders_rows "{\"path\":\"$orders\"}"
orders_wall=$best_wall
best_of "newline count (transactions)" "${lines_cmd[@]}" "$transactions"
transactions_floor=$best_wall
best_of count_transactions_rows "$invoke" count_transactions_rows "{\"path\":\"$transactions\"}"
transactions_wall=$best_wall
orders_rate=$(awk "BEGIN{print $orders_bytes/1e9/$orders_wall}")
transactions_rate=$(awk "BEGIN{print $transactions_bytes/1e9/$transactions_wall}")
counts() {
  printf 'count_orders_rows:       %.2f GB/s (goal >= 1), %.2f of the newline count'"'"'s speed\n' \
    "$orders_rate" "$(awk "BEGIN{print $orders_floor/$orders_wall}")"
  printf 'count_transactions_rows: %.2f GB/s (goal >= 1), %.2f of the newline count'"'"'s speed\n' \
    "$transactions_rate" "$(awk "BEGIN{print $transactions_floor/$transactions_wall}")"
}
best_of parse_amazon_reports "$invoke" parse_amazon_reports \
  "{\"ordersReportPath\":\"$orders\",\"transactionsReportPath\":\"$transactions\"}"
ours_wall=$best_wall
ours_kb=$peak_kb

# Debian's python3 carries python3-pandas (installed by hand, not by setup).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
if ! "$py" -c 'import pandas' 2>/dev/null; then
  echo "pandas not installed (apt-get install python3-pandas): no reference figure"
  echo
  counts
  exit 0
fi
"$py" "$here/pandas_load.py" "$orders" "$transactions"
best_of "pandas read_csv (process)" "$py" "$here/pandas_load.py" "$orders" "$transactions"
pandas_wall=$best_wall
pandas_kb=$peak_kb

echo
counts
printf 'parse_amazon_reports / pandas wall time: %.2f (goal <= 0.2)\n' \
  "$(awk "BEGIN{print $ours_wall/$pandas_wall}")"
printf 'parse_amazon_reports / pandas peak memory: %.2f (goal < 1)\n' \
  "$(awk "BEGIN{print $ours_kb/$pandas_kb}")"
