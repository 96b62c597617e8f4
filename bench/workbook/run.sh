#!/usr/bin/env bash
# read_sheet_rows on a 50,000 rows x 60 columns settlement-like xlsx "Orders"
# sheet (numbers and short shared-string texts), against openpyxl's read-only
# mode iterating the same sheet's values in the same run.
set -euo pipefail
: "${BUILD_DIR:?BUILD_DIR must point at a Release build}"
: "${DATA_DIR:?DATA_DIR must point at the benchmark data folder}"
here="$(cd "$(dirname "$0")" && pwd)"
bin="$BUILD_DIR/bench/workbook/workbook_bench"
mkdir -p "$DATA_DIR"
book="$DATA_DIR/workbook_orders_50000x60.xlsx"
[ -s "$book" ] || "$bin" generate "$book" 50000 60
ours="$("$bin" run "$book" 5)"
echo "$ours" | grep -v '^RESULT'
# The same with glibc's heap on huge pages: on virtual machines where a page
# fault is dear, faulting in the rows' memory is a large part of the time.
echo -n "with GLIBC_TUNABLES=glibc.malloc.hugetlb=1: "
GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$bin" run "$book" 5 | grep -v '^RESULT'
# Debian's python3 carries python3-openpyxl (installed by hand, not by setup).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
if ! "$py" -c 'import openpyxl' 2>/dev/null; then
  echo "openpyxl not installed (apt-get install python3-openpyxl): no reference figure"
  exit 0
fi
ref="$("$py" "$here/openpyxl_read.py" "$book" Orders)"
echo "$ref" | grep -v '^RESULT'
first="$(echo "$ours" | sed -n 's/^RESULT first=\([0-9.]*\).*/\1/p')"
best="$(echo "$ours" | sed -n 's/^RESULT.* best=\([0-9.]*\).*/\1/p')"
ref_s="$(echo "$ref" | sed -n 's/^RESULT seconds=\([0-9.]*\).*/\1/p')"
"$py" -c "print('ratio: read_sheet_rows is %.1fx openpyxl read-only (first call), %.1fx (best call)' % ($ref_s / $first, $ref_s / $best))"
