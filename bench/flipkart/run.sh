#!/usr/bin/env bash
# The Flipkart analysis on a big realistic set (~50,000 order lines, three
# settlement workbooks of ~50,000 rows each whose periods overlap, an ads
# report of ~5,000 records; xlsx with shared strings), run the way the page
# runs it: through tallyfin-invoke, one process per command. References, in
# the same run: SheetJS (npm xlsx, pinned in tools/producers, under Node) and
# pandas read_excel (openpyxl) merely loading the same sheets and the ads
# report; and the code before the workbooks were read together. Figures are the best wall time of FLIPKART_BENCH_RUNS runs (default
# 3) and the largest peak RSS.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must point at a Release build}"
: "${DATA_DIR:?DATA_DIR must point at the benchmark data folder}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
invoke="$BUILD_DIR/tools/tallyfin-invoke"
runs="${FLIPKART_BENCH_RUNS:-3}"
data="$DATA_DIR/flipkart"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
mkdir -p "$data"
if [ ! -s "$data/ads.csv" ]; then
  echo "generating the Flipkart set into $data"
  "$py" "$here/generate.py" "$data" --order-lines 50000 --settlement-rows 50000 \
    --settlements 3 --ads-rows 5000 --seed 3
fi
orders="$data/orders.xlsx"
settlements=("$data/settlement_1.xlsx" "$data/settlement_2.xlsx" "$data/settlement_3.xlsx")
ads="$data/ads.csv"
cat "$orders" "${settlements[@]}" "$ads" > /dev/null  # every run starts from the page cache
for f in "$orders" "${settlements[@]}" "$ads"; do
  printf '%-20s %6.1f MB\n' "$(basename "$f")" "$(awk "BEGIN{print $(stat -c %s "$f")/1e6}")"
done
timing="$(mktemp)"
trap 'rm -f "$timing"' EXIT

best_of_width=34
source "$here/../best_of.sh"

best_of count_flipkart_orders_rows "$invoke" count_flipkart_orders_rows "{\"path\":\"$orders\"}"
best_of count_flipkart_settlement_rows "$invoke" count_flipkart_settlement_rows \
  "{\"path\":\"${settlements[0]}\"}"
list=$(printf '"%s",' "${settlements[@]}")
args="{\"ordersReportPath\":\"$orders\",\"settlementReportPaths\":[${list%,}],\"adsReportPath\":\"$ads\"}"
"$invoke" parse_flipkart_reports "$args" | "$py" -c '
import json, sys
r = json.load(sys.stdin)
print("analysis: %d units sold in %d orders, %d settlement rows taken, %d SKU rows, %d multi-SKU orders, %d unsettled"
      % (sum(s["unitsSold"] for s in r["skuBreakdown"]), r["orderCounts"]["total"],
         r["transactionRowsProcessed"], len(r["skuBreakdown"]), len(r["multiSkuOrders"]),
         len(r["leakage"]["unsettledOrders"])))'
best_of parse_flipkart_reports "$invoke" parse_flipkart_reports "$args"
ours_wall=$best_wall
ours_kb=$peak_kb
# Against the code before the workbooks were read together
# (BASELINE_BUILD_DIR, built by scripts/bench.sh), in turn A B A B ...
baseline="${BASELINE_BUILD_DIR:-}/tools/tallyfin-invoke"
if [ -x "$baseline" ]; then
  pair_of parse_flipkart_reports "the same before" -- "$invoke" parse_flipkart_reports "$args" \
    -- "$baseline" parse_flipkart_reports "$args"
  before_ratio=$ratio
fi

report() {
  printf 'parse_flipkart_reports / %s load time: %.3f (goal <= %s)\n' "$1" \
    "$(awk "BEGIN{print $ours_wall/$2}")" "$4"
  printf 'parse_flipkart_reports / %s peak memory: %.3f (goal < 1)\n' "$1" \
    "$(awk "BEGIN{print $ours_kb/$3}")"
}

producers="$root/tools/producers"
if command -v node > /dev/null && { [ -d "$producers/node_modules/xlsx" ] ||
  (cd "$producers" && npm ci --silent > /dev/null 2>&1); }; then
  node "$here/sheetjs_load.js" "$producers/node_modules" "$orders" "${settlements[@]}" "$ads"
  best_of "SheetJS readFile (process)" node "$here/sheetjs_load.js" "$producers/node_modules" \
    "$orders" "${settlements[@]}" "$ads"
  sheetjs_wall=$best_wall
  sheetjs_kb=$peak_kb
else
  echo "Node or the pinned xlsx package unavailable: no SheetJS figure"
fi
if "$py" -c 'import pandas, openpyxl' 2>/dev/null; then
  "$py" "$here/pandas_load.py" "$orders" "${settlements[@]}" "$ads"
  best_of "pandas read_excel (process)" "$py" "$here/pandas_load.py" "$orders" "${settlements[@]}" "$ads"
  pandas_wall=$best_wall
  pandas_kb=$peak_kb
else
  echo "pandas or openpyxl not installed: no pandas figure"
fi
echo
[ -n "${before_ratio:-}" ] &&
  printf 'parse_flipkart_reports / before: %.3f (goal <= 0.5)\n' "$before_ratio"
[ -n "${sheetjs_wall:-}" ] && report SheetJS "$sheetjs_wall" "$sheetjs_kb" 0.3
[ -n "${pandas_wall:-}" ] && report pandas "$pandas_wall" "$pandas_kb" 0.05
true
