#!/usr/bin/env bash
# The real window with big reports: the automation build of the shell under
# Xvfb, driven through WebKitWebDriver as a seller would use it, with
# generated Amazon pairs of 10,000, 300,000 and 1,000,000 order lines and a
# 20,000-SKU pair (bench/window/measure.mjs takes the figures of one pair).
# Reference, in the same run: the core's own analysis of the same pair
# (tallyfin-invoke parse_amazon_reports, best of WINDOW_BENCH_RUNS, default 2).
# The window's share is "Calculate" to the drawn dashboard less that core
# time (goal at 300,000 lines: at most 1 s, with no frame gap above 200 ms).
# First, the start-up of the plain program without WebDriver (the trace
# build, bench/window/startup.py, WINDOW_BENCH_STARTS later starts, default 5).
#   WINDOW_BENCH_PAIRS="10k 300k" limits the pairs.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must point at a Release build}"
: "${DATA_DIR:?DATA_DIR must point at the benchmark data folder}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
runs="${WINDOW_BENCH_RUNS:-2}"
pairs=(${WINDOW_BENCH_PAIRS:-10k 20ksku 300k 1m})
invoke="$BUILD_DIR/tools/tallyfin-invoke"

# The automation build of the window, with the page as it is now.
shell_build="$(dirname "$BUILD_DIR")/window"
(cd "$root/web" && npm run --silent build >/dev/null)
cmake -S "$root" -B "$shell_build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTALLYFIN_SHELL=ON \
  -DTALLYFIN_E2E=ON >/dev/null
cmake --build "$shell_build" -j "$(nproc)" --target amazon-tallyfin-automation \
  amazon-tallyfin-startup-trace >/dev/null
binary="$shell_build/src/shell/amazon-tallyfin-automation"

data="$DATA_DIR/window"
mkdir -p "$data"
generate() {  # name order-lines transaction-rows [skus]
  local orders="$data/orders_$1.txt" transactions="$data/transactions_$1.csv"
  if [ ! -s "$orders" ] || [ ! -s "$transactions" ]; then
    echo "generating the $1 pair into $data"
    python3 "$root/bench/amazon/generate.py" "$orders" "$transactions" --order-lines "$2" \
      --transaction-rows "$3" ${4:+--skus "$4"}
  fi
}

core_seconds() {  # orders transactions: best wall time of the core's analysis
  local best=""
  for _ in $(seq "$runs"); do
    local start=$EPOCHREALTIME
    "$invoke" parse_amazon_reports \
      "{\"ordersReportPath\":\"$1\",\"transactionsReportPath\":\"$2\"}" > /dev/null
    local wall
    wall=$(awk "BEGIN{print $EPOCHREALTIME - $start}")
    if [ -z "$best" ] || awk "BEGIN{exit !($wall < $best)}"; then best=$wall; fi
  done
  echo "$best"
}

# The shipped program draws with WebKit's other renderer on a machine without
# a graphics card's render node; the test build keeps the DMA-BUF renderer
# for WebDriver's screenshots, which this benchmark does not take, so it is
# given the shipped program's choice.
if ! compgen -G '/dev/dri/renderD*' >/dev/null; then
  export WEBKIT_DISABLE_DMABUF_RENDERER="${WEBKIT_DISABLE_DMABUF_RENDERER:-1}"
fi
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "renderer: WEBKIT_DISABLE_DMABUF_RENDERER=${WEBKIT_DISABLE_DMABUF_RENDERER:-unset (the DMA-BUF renderer)}"
echo "-- start-up"
xvfb-run -a -s '-screen 0 1920x1080x24' python3 "$here/startup.py" \
  "$shell_build/src/shell/amazon-tallyfin-startup-trace" "${WINDOW_BENCH_STARTS:-5}"
for pair in "${pairs[@]}"; do
  case "$pair" in
    10k) generate 10k 10000 33333 ;;
    20ksku) generate 20ksku 100000 333333 20000 ;;
    300k) generate 300k 300000 1000000 ;;
    1m) generate 1m 1000000 3333333 ;;
    *) echo "unknown pair $pair" >&2; exit 2 ;;
  esac
  orders="$data/orders_$pair.txt"
  transactions="$data/transactions_$pair.csv"
  cat "$orders" "$transactions" > /dev/null
  core=$(core_seconds "$orders" "$transactions")
  # A session bus of its own, ended with the run, and GTK's accessibility
  # bridge off, as in the end-to-end tests, so that no bus daemon outlives it.
  # The figures are the last line: a service the bus starts may write to the
  # same output before them.
  figures=$(NO_AT_BRIDGE=1 xvfb-run -a -s '-screen 0 1920x1080x24' dbus-run-session -- \
    node "$here/measure.mjs" "$binary" "$orders" "$transactions" | tail -n 1)
  node -e '
    const [pair, core, json] = process.argv.slice(1);
    const f = JSON.parse(json);
    const s = (ms) => (ms / 1000).toFixed(2) + " s";
    const ms = (v) => Math.round(v) + " ms";
    const coreMs = Number(core) * 1000;
    const lines = [
      ["core analysis (tallyfin-invoke)", s(coreMs)],
      ["answer size", (f.answerBytes / 1e6).toFixed(1) + " MB"],
      ["launch to first content", ms(f.launchToContentMs) + " (document ready " + ms(f.launchToReadyMs) + "; goal <= 500 ms)"],
      ["restart (restoring it) to first content", ms(f.restartToContentMs)],
      ["Calculate to first reply of the answer", s(f.pressToFirstReplyMs)],
      ["Calculate to answer in the page", s(f.pressToAnswerMs) + " (put together from its parts)"],
      ["answer to prompt drawn", ms(f.answerToPromptMs) + (pair === "20ksku" ? " (goal <= 1000 ms)" : "")],
      ["cost rows loaded to prompt drawn", ms(f.costsToPromptMs) + " (the page alone)"],
      ["Calculate to prompt drawn", s(f.pressToPromptMs)],
      ["prompt closed to dashboard drawn", s(f.skipToDashboardMs)],
      ["Calculate to dashboard drawn", s(f.pressToDashboardMs) + ", " + (f.pressToDashboardMs / coreMs).toFixed(2) + "x the core"],
      ["first reply to dashboard drawn", s(f.firstReplyToDashboardMs)],
      ["share of the window (dashboard less core)", s(f.pressToDashboardMs - coreMs) + (pair === "300k" ? " (goal <= 1 s)" : "")],
      ["longest frame gap", ms(f.longestFrameGapMs) + " (goal <= 200 ms)"],
      ["program peak memory", f.programPeakMb.toFixed(0) + " MB"],
      ["web process peak memory", f.webPeakMb.toFixed(0) + " MB" + (pair === "1m" ? " (goal < 1536 MB)" : "")],
      ["scroll frame median / p95 / max", ms(f.scrollMedianMs) + " / " + ms(f.scrollP95Ms) + " / " + ms(f.scrollMaxMs) + " over " + f.scrollFrames + " frames (goal median <= 20 ms)"],
      ["trivial page scroll median / p95", ms(f.floorMedianMs) + " / " + ms(f.floorP95Ms) + " (the floor: same place, same window)"],
      ["SKU rows in the document", String(f.skuRows)],
    ];
    console.log("-- " + pair);
    for (const [k, v] of lines) console.log("  " + k.padEnd(42) + v);
  ' "$pair" "$core" "$figures"
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
