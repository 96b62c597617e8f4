#!/usr/bin/env bash
# The Amazon analysis on a big realistic pair (~300,000 order lines, ~1,000,000
# transaction rows with preamble, quoting, CR LF and every row kind), run the
# way the page runs it: through tallyfin-invoke, one process per command.
# Every figure is a ratio of two commands run in turn (A B A B ...,
# AMAZON_BENCH_RUNS times each, default 5), the median over the pairs:
# - parse_amazon_reports on every core against nodejs-polars merely loading
#   the same two files as text on every core (pinned in bench/amazon/polars,
#   installed there from npm on first use); goal at most 0.5;
# - parse_amazon_reports on one thread (--one-thread) against the code before
#   the reading was spread over the cores (BASELINE_BUILD_DIR, built by
#   scripts/bench.sh); goal at most 1;
# - count_transactions_rows against wc -l of the same file; goal at most 1.5;
# - the analysis's peak memory against the two files' size; goal at most 1.5.
# pandas read_csv is timed once more as the older reference.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must point at a Release build}"
: "${DATA_DIR:?DATA_DIR must point at the benchmark data folder}"
here="$(cd "$(dirname "$0")" && pwd)"
invoke="$BUILD_DIR/tools/tallyfin-invoke"
baseline="${BASELINE_BUILD_DIR:-}/tools/tallyfin-invoke"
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

best_of_width=34
source "$here/../best_of.sh"

echo "orders report:      $(awk "BEGIN{printf \"%.1f\", $orders_bytes/1e6}") MB"
echo "transaction report: $(awk "BEGIN{printf \"%.1f\", $transactions_bytes/1e6}") MB"
args="{\"ordersReportPath\":\"$orders\",\"transactionsReportPath\":\"$transactions\"}"
figures=()
figure() { figures+=("$(printf "$@")"); }

pair_of count_transactions_rows "wc -l" -- "$invoke" count_transactions_rows \
  "{\"path\":\"$transactions\"}" -- wc -l "$transactions"
figure 'count_transactions_rows / wc -l wall time: %.2f (goal <= 1.5)' "$ratio"
pair_of count_orders_rows "wc -l" -- "$invoke" count_orders_rows "{\"path\":\"$orders\"}" \
  -- wc -l "$orders"
figure 'count_orders_rows / wc -l wall time: %.2f' "$ratio"

polars="$here/polars"
if command -v node > /dev/null && { [ -d "$polars/node_modules/nodejs-polars" ] ||
  (cd "$polars" && npm ci --silent --no-audit --no-fund > /dev/null 2>&1); }; then
  node "$here/polars_load.js" "$polars/node_modules" "$orders" "$transactions"
  pair_of parse_amazon_reports "nodejs-polars readCSV (process)" -- "$invoke" \
    parse_amazon_reports "$args" -- node "$here/polars_load.js" "$polars/node_modules" \
    "$orders" "$transactions"
  figure 'parse_amazon_reports / nodejs-polars wall time: %.2f (goal <= 0.5)' "$ratio"
else
  echo "Node or the pinned nodejs-polars unavailable: no nodejs-polars figure"
  best_of parse_amazon_reports "$invoke" parse_amazon_reports "$args"
  peak_a_kb=$peak_kb
fi
figure 'parse_amazon_reports peak memory / input size: %.2f (goal <= 1.5)' \
  "$(awk "BEGIN{print $peak_a_kb*1024/($orders_bytes+$transactions_bytes)}")"

if [ -x "$baseline" ]; then
  pair_of "parse_amazon_reports --one-thread" "the same before (one thread)" -- "$invoke" \
    --one-thread parse_amazon_reports "$args" -- "$baseline" parse_amazon_reports "$args"
  figure 'parse_amazon_reports one thread / before: %.2f (goal <= 1)' "$ratio"
  pair_of parse_amazon_reports "the same before (one thread)" -- "$invoke" \
    parse_amazon_reports "$args" -- "$baseline" parse_amazon_reports "$args"
  figure 'parse_amazon_reports / before: %.2f' "$ratio"
else
  echo "no build of the code before (BASELINE_BUILD_DIR): no one-thread figure"
fi

# Debian's python3 carries python3-pandas (installed by scripts/bench.sh).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
if "$py" -c 'import pandas' 2>/dev/null; then
  pair_of parse_amazon_reports "pandas read_csv (process)" -- "$invoke" parse_amazon_reports \
    "$args" -- "$py" "$here/pandas_load.py" "$orders" "$transactions"
  figure 'parse_amazon_reports / pandas wall time: %.2f (goal <= 0.2)' "$ratio"
fi

echo
printf '%s\n' "${figures[@]}"
