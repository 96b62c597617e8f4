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
# Debian's python3 carries python3-openpyxl (installed by hand, not by setup).
py=/usr/bin/python3
[ -x "$py" ] || py=python3
ours="$("$bin" run "$book" 5)"
echo "$ours" | grep -v '^RESULT'
# What a page fault costs here: the rows alone are some 100 MiB of fresh memory.
"$py" - <<'PY' 2>/dev/null || true
import mmap, time
n = 96 << 20
m = mmap.mmap(-1, n)
t = time.perf_counter()
for i in range(0, n, 4096):
    m[i] = 1
s = time.perf_counter() - t
print("page faults on this machine: %.1f us each (96 MiB first touched in %.3f s)" % (s / (n // 4096) * 1e6, s))
PY
# The same with glibc's heap on huge pages: on virtual machines where a page
# fault is dear, faulting in the rows' memory is a large part of the time.
huge="$(GLIBC_TUNABLES=glibc.malloc.hugetlb=1 "$bin" run "$book" 5)"
echo "with GLIBC_TUNABLES=glibc.malloc.hugetlb=1: $(echo "$huge" | grep -v '^RESULT')"
if ! "$py" -c 'import openpyxl' 2>/dev/null; then
  echo "openpyxl not installed (apt-get install python3-openpyxl): no reference figure"
  exit 0
fi
ref="$("$py" "$here/openpyxl_read.py" "$book" Orders)"
echo "$ref" | grep -v '^RESULT'
first="$(echo "$ours" | sed -n 's/^RESULT first=\([0-9.]*\).*/\1/p')"
best="$(echo "$ours" | sed -n 's/^RESULT.* best=\([0-9.]*\).*/\1/p')"
ref_s="$(echo "$ref" | sed -n 's/^RESULT seconds=\([0-9.]*\).*/\1/p')"
huge_first="$(echo "$huge" | sed -n 's/^RESULT first=\([0-9.]*\).*/\1/p')"
huge_best="$(echo "$huge" | sed -n 's/^RESULT.* best=\([0-9.]*\).*/\1/p')"
"$py" -c "print('ratio: read_sheet_rows is %.1fx openpyxl read-only (first call), %.1fx (best call); with the huge-page heap %.1fx and %.1fx' % ($ref_s / $first, $ref_s / $best, $ref_s / $huge_first, $ref_s / $huge_best))"
