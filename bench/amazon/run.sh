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
# - the analysis's peak memory against the two files' size; goal at most 1.5;
# - the analysis's peak memory on every core against one thread, on this pair
#   and on a 1 GB transaction report (the pair's rows three times over, made
#   in bench/data and deleted at the end); goal at most 1.1 for both;
# - the time from a cut to the answer: the 1 GB report is cut to nothing
#   halfway through its read by the analysis (once the analysis has mapped it,
#   after half the time its row count takes), on every core and on one thread,
#   AMAZON_CUT_RUNS times each (default 3), the median, from the start of the
#   truncate call to the answer's text (the truncate call of a cached 1 GB file
#   itself takes a few tenths of a second, shown beside); the answer must be
#   the changed-file text (nan when it was not); goal at most 1 s.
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

pair_of parse_amazon_reports "parse_amazon_reports --one-thread" -- "$invoke" \
  parse_amazon_reports "$args" -- "$invoke" --one-thread parse_amazon_reports "$args"
figure 'parse_amazon_reports peak memory, every core / one thread: %.2f (goal <= 1.1)' \
  "$(awk "BEGIN{print $peak_a_kb/$peak_b_kb}")"

# The 1 GB transaction report: the pair's preamble and header, then its rows
# three times over.
big="$DATA_DIR/amazon_transactions_1gb.csv"
cut="$DATA_DIR/amazon_transactions_cut.csv"
trap 'rm -f "$timing" "$big" "$cut"' EXIT
header_line=$(grep -n -m1 '^"date/time"' "$transactions" | cut -d: -f1)
{
  cat "$transactions"
  tail -n "+$((header_line + 1))" "$transactions"
  tail -n "+$((header_line + 1))" "$transactions"
} > "$big"
big_args="{\"ordersReportPath\":\"$orders\",\"transactionsReportPath\":\"$big\"}"
cut_args="{\"ordersReportPath\":\"$orders\",\"transactionsReportPath\":\"$cut\"}"
echo "1 GB transaction report: $(awk "BEGIN{printf \"%.1f\", $(stat -c %s "$big")/1e6}") MB"
cat "$big" > /dev/null
cut_runs="${AMAZON_CUT_RUNS:-3}"
# cut_after FLAG DELAY: the analysis of a fresh copy of the 1 GB report, the
# copy cut to nothing DELAY s after the analysis has mapped it; sets cut_s to
# the time from the start of the cut to the answer (its text on standard
# error), or leaves it empty when the answer was not the changed-file text,
# and truncate_s to the time the system's truncate call itself took.
cut_after() {
  local flag=$1 delay=$2 answer at cut_done
  cp "$big" "$cut"
  cat "$cut" > /dev/null
  answer="$(mktemp)"
  "$invoke" $flag parse_amazon_reports "$cut_args" > /dev/null \
    2> >(read -r line; echo "$EPOCHREALTIME $line" > "$answer.part"; mv "$answer.part" "$answer") &
  local pid=$!
  until grep -qF "$cut" "/proc/$pid/maps" 2> /dev/null || ! kill -0 "$pid" 2> /dev/null; do
    sleep 0.002
  done
  sleep "$delay"
  at=$EPOCHREALTIME
  truncate -s 0 "$cut"
  cut_done=$EPOCHREALTIME
  wait "$pid" || true
  for _ in $(seq 500); do [ -s "$answer" ] && break; sleep 0.002; done
  cut_s=""
  truncate_s=$(awk "BEGIN{print $cut_done - $at}")
  if grep -q "changed while it was being read" "$answer"; then
    cut_s=$(awk "BEGIN{print $(cut -d' ' -f1 "$answer") - $at}")
  fi
  rm -f "$answer"
}
for plan in "every core" "one thread"; do
  flag=""
  [ "$plan" = "one thread" ] && flag="--one-thread"
  runs_before=$runs
  runs=$cut_runs
  best_of "parse_amazon_reports 1 GB, $plan" "$invoke" $flag parse_amazon_reports "$big_args"
  if [ -z "$flag" ]; then every_core_big_kb=$peak_kb; else one_thread_big_kb=$peak_kb; fi
  best_of "count_transactions_rows 1 GB, $plan" "$invoke" $flag count_transactions_rows \
    "{\"path\":\"$big\"}"
  runs=$runs_before
  times=()
  truncates=()
  for _ in $(seq "$cut_runs"); do
    cut_after "$flag" "$(awk "BEGIN{print $best_wall / 2}")"
    times+=("${cut_s:-nan}")
    truncates+=("$truncate_s")
  done
  median=$(printf '%s\n' "${times[@]}" | sort -g | awk '{v[NR]=$1} END{print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}')
  printf "%-${best_of_width}s %7.3f s  (median of %s: %s; the truncate call itself: %s s)\n" \
    "cut to answer, $plan" "$median" "$cut_runs" "${times[*]}" "${truncates[*]}"
  figure "1 GB report cut to nothing while read, $plan: answered %.2f s after the cut (goal <= 1)" \
    "$median"
done
rm -f "$big" "$cut"
figure 'parse_amazon_reports peak memory on the 1 GB report, every core / one thread: %.2f (goal <= 1.1)' \
  "$(awk "BEGIN{print $every_core_big_kb/$one_thread_big_kb}")"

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
