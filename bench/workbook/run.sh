#!/usr/bin/env bash
# read_sheet_rows on a 50,000 rows x 60 columns settlement-like "Orders" sheet
# (numbers and short texts) saved as xlsx, xls, xlsb and ods, each format in a
# fresh process: the first call and the best of 5. In the same run, SheetJS
# (tools/producers, Node) reading each file and openpyxl's read-only mode
# reading the xlsx one (it reads no other format), as ratios of their time to
# ours.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must point at a Release build}"
: "${DATA_DIR:?DATA_DIR must point at the benchmark data folder}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
bin="$BUILD_DIR/bench/workbook/workbook_bench"
mkdir -p "$DATA_DIR"
base="$DATA_DIR/workbook_orders_50000x60"
py=/usr/bin/python3
[ -x "$py" ] || py=python3
producers="$root/tools/producers"
[ -d "$producers/node_modules" ] || (cd "$producers" && npm ci --silent)
export NODE_PATH="$producers/node_modules"

# The sheet, written by XlsxWriter's C library; LibreOffice saves it as xls
# and ods, SheetJS as xlsb (LibreOffice writes no xlsb).
[ -s "$base.xlsx" ] || "$bin" generate "$base.xlsx" 50000 60
profile="$(mktemp -d)"
trap 'rm -rf "$profile"' EXIT
for format in xls ods; do
  [ -s "$base.$format" ] || HOME="$profile" soffice --headless --norestore \
    --convert-to "$format" --outdir "$DATA_DIR" "$base.xlsx" >/dev/null 2>&1
done
[ -s "$base.xlsb" ] || node -e '
  const X = require("xlsx");
  X.writeFile(X.readFile(process.argv[1]), process.argv[2], { bookType: "xlsb", bookSST: true });
' "$base.xlsx" "$base.xlsb"

field() { sed -n "s/^RESULT.* $1=\([0-9.]*\).*/\1/p"; }
declare -A first best cpu rss text sheetjs sheetjs_cpu
for format in xlsx xls xlsb ods; do
  out="$("$bin" run "$base.$format" 5)"
  echo "$format: $(echo "$out" | grep -v '^RESULT')"
  first[$format]="$(echo "$out" | sed -n 's/^RESULT first=\([0-9.]*\).*/\1/p')"
  best[$format]="$(echo "$out" | field best)"
  cpu[$format]="$(echo "$out" | field cpu)"
  rss[$format]="$(echo "$out" | field rss_mib)"
  text[$format]="$(echo "$out" | field text_mib)"
  # SheetJS takes some twenty seconds a call: its first call only.
  ref="$(node "$here/sheetjs_read.js" "$base.$format" Orders 1)"
  sheetjs[$format]="$(echo "$ref" | sed -n 's/^RESULT first=\([0-9.]*\).*/\1/p')"
  sheetjs_cpu[$format]="$(echo "$ref" | field cpu)"
  echo "$format: SheetJS first call ${sheetjs[$format]} s (${sheetjs_cpu[$format]} s of processor time)," \
    "peak RSS $(echo "$ref" | field rss_mib) MiB"
done
openpyxl=""
openpyxl_cpu=""
if "$py" -c 'import openpyxl' 2>/dev/null; then
  ref="$("$py" "$here/openpyxl_read.py" "$base.xlsx" Orders)"
  echo "$ref" | grep -v '^RESULT'
  openpyxl="$(echo "$ref" | sed -n 's/^RESULT seconds=\([0-9.]*\).*/\1/p')"
  openpyxl_cpu="$(echo "$ref" | field cpu)"
else
  echo "openpyxl not installed (apt-get install python3-openpyxl): no reference figure"
fi

# Ratios are the reference's time over ours, on wall time and, steadier on a
# busy machine, on the first call's processor time.
"$py" - "$openpyxl" "$openpyxl_cpu" <<PY
import sys
openpyxl = float(sys.argv[1]) if sys.argv[1] else None
openpyxl_cpu = float(sys.argv[2]) if sys.argv[2] else None
cells = 3000060
rows = [
$(for f in xlsx xls xlsb ods; do
    echo "    ('$f', ${first[$f]}, ${best[$f]}, ${cpu[$f]}, ${rss[$f]}, ${text[$f]}, ${sheetjs[$f]}, ${sheetjs_cpu[$f]}),"
  done)
]
print()
print("format | first s | M cells/s | first cpu s | M cells/cpu s | best of 5 s | M cells/s | peak MiB | x text"
      " | SheetJS/ours first, cpu, best | openpyxl/ours first, cpu, best")
for name, first, best, cpu, rss, text, sheetjs, sheetjs_cpu in rows:
    op = ""
    if openpyxl and name == "xlsx":
        op = "%.1f, %.1f, %.1f" % (openpyxl / first, openpyxl_cpu / cpu, openpyxl / best)
    print("%-6s | %7.3f | %9.2f | %11.3f | %13.2f | %11.3f | %9.2f | %8.0f | %6.1f | %5.1f, %5.1f, %5.1f | %s"
          % (name, first, cells / first / 1e6, cpu, cells / cpu / 1e6, best, cells / best / 1e6, rss,
             rss / text, sheetjs / first, sheetjs_cpu / cpu, sheetjs / best, op))
PY
