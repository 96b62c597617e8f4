#!/usr/bin/env python3
"""Reference: openpyxl in read-only mode iterating the values of one sheet."""
import resource
import sys
import time

import openpyxl

path, sheet = sys.argv[1], sys.argv[2]
start = time.perf_counter()
cpu_start = time.process_time()
book = openpyxl.load_workbook(path, read_only=True, data_only=True)
cells = 0
for row in book[sheet].iter_rows(values_only=True):
    cells += len(row)
book.close()
seconds = time.perf_counter() - start
cpu = time.process_time() - cpu_start
rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024
print("openpyxl read-only: %d cells in %.3f s (%.3f s of processor time) = %.2f million cells/s, "
      "peak RSS %.0f MiB" % (cells, seconds, cpu, cells / seconds / 1e6, rss))
print("RESULT seconds=%.6f cpu=%.6f cells=%d rss_mib=%.1f" % (seconds, cpu, cells, rss))
