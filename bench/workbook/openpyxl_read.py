#!/usr/bin/env python3
"""Reference: openpyxl in read-only mode iterating the values of one sheet."""
import resource
import sys
import time

import openpyxl

path, sheet = sys.argv[1], sys.argv[2]
start = time.perf_counter()
book = openpyxl.load_workbook(path, read_only=True, data_only=True)
cells = 0
for row in book[sheet].iter_rows(values_only=True):
    cells += len(row)
book.close()
seconds = time.perf_counter() - start
rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print("openpyxl read-only: %d cells in %.3f s = %.2f million cells/s, peak RSS %.0f MiB"
      % (cells, seconds, cells / seconds / 1e6, rss))
print("RESULT seconds=%.6f cells=%d rss_mib=%.1f" % (seconds, cells, rss))
