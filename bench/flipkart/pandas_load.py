#!/usr/bin/env python3
"""Reference for the Flipkart benchmark: pandas merely loading the "Orders"
sheet of each workbook with read_excel (openpyxl, every cell as text, no
header) and the ads report with read_csv. Prints the row counts and the time
spent loading.

    pandas_load.py ORDERS SETTLEMENT... ADS
"""
import sys
import time

import pandas as pd


def main():
    *books, ads = sys.argv[1:]
    start = time.perf_counter()
    counts = [len(pd.read_excel(b, sheet_name="Orders", header=None, dtype=str, engine="openpyxl"))
              for b in books]
    counts.append(len(pd.read_csv(ads, dtype=str)))
    took = time.perf_counter() - start
    print("pandas rows: %s; read_excel and read_csv %.2f s" % (", ".join(map(str, counts)), took))


if __name__ == "__main__":
    main()
