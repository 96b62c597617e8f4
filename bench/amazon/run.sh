#!/usr/bin/env bash
# The Amazon analysis on a big realistic pair (~300,000 order lines, ~1,000,000
# transaction rows with preamble, quoting, CR LF and every row kind), run the
# way the page runs it: through tallyfin-invoke, one process per command.
# Reference, in the same run: pandas merely loading the same two files with
# read_csv (all columns as text, the preamble skipped). Figures are the best
# wall time of AMAZON_BENCH_RUNS runs (default 3) and the largest peak RSS.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must point at a Release build}"
: "${DATA_DIR:?DATA_DIR must point at the benchmark data folder}"
here="$(cd "$(dirname "$0")" && pwd)"
invoke="$BUILD_DIR/tools/tallyfin-invoke"
runs="${AMAZON_BENCH_RUNS:-3}"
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

# best_of NAME COMMAND...: sets best_wall (s) and peak_kb over $runs runs.
best_of() {
  local name="$1"
  shift
  best_wall=""
  peak_kb=0
  for _ in $(seq "$runs"); do
    /usr/bin/time -f "%e %M" -o "$timing" "$@" > /dev/null
    read -r wall kb < "$timing"
    if [ -z "$best_wall" ] || awk "BEGIN{exit !($wall < $best_wall)}"; then best_wall=$wall; fi
    [ "$kb" -gt "$peak_kb" ] && peak_kb=$kb
  done
  printf '%-28s %7.2f s  %8.1f MB peak\n' "$name" "$best_wall" "$(awk "BEGIN{print $peak_kb/1024}")"
}

echo "orders report:      $(awk "BEGIN{printf \"%.1f\", $orders_bytes/1e6}") MB"
echo "transaction report: $(awk "BEGIN{printf \"%.1f\", $transactions_bytes/1e6}") MB"

best_of count_orders_rows "$invoke" count_orders_rows "{\"path\":\"$orders\"}"
orders_rate=$(awk "BEGIN{print $orders_bytes/1e9/$best_wall}")
best_of count_transactions_rows "$invoke" count_transactions_rows "{\"path\":\"$transactions\"}"
transactions_rate=$(awk "BEGIN{print $transactions_bytes/1e9/$best_wall}")
best_of parse_amazon_reports "$invoke" parse_amazon_reports \
  "{\"ordersReportPath\":\"$orders\",\"transactionsReportPath\":\"$transactions\"}"
ours_wall=$best_wall
ours_kb=$peak_kb

# Debian's python3 carries python3-pandas (installed by hand, not by setup).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
if ! "$py" -c 'import pandas' 2>/dev/null; then
  echo "pandas not installed (apt-get install python3-pandas): no reference figure"
  exit 0
fi
"$py" "$here/pandas_load.py" "$orders" "$transactions"
best_of "pandas read_csv (process)" "$py" "$here/pandas_load.py" "$orders" "$transactions"
pandas_wall=$best_wall
pandas_kb=$peak_kb

echo
printf 'count_orders_rows:       %.2f GB/s (goal >= 1)\n' "$orders_rate"
printf 'count_transactions_rows: %.2f GB/s (goal >= 1)\n' "$transactions_rate"
printf 'parse_amazon_reports / pandas wall time: %.2f (goal <= 0.2)\n' \
  "$(awk "BEGIN{print $ours_wall/$pandas_wall}")"
printf 'parse_amazon_reports / pandas peak memory: %.2f (goal < 1)\n' \
  "$(awk "BEGIN{print $ours_kb/$pandas_kb}")"
