#!/usr/bin/env python3
"""Reference for the Amazon benchmark: pandas merely loading the two reports
with read_csv (every column as text), the transaction report after its
preamble. Prints the row counts and the time spent inside read_csv."""
import sys
import time

import pandas as pd


def header_line(path):
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f):
            if line.strip().lower().startswith('"date/time",'):
                return number
    raise SystemExit("no header line in " + path)


def main():
    orders_path, transactions_path = sys.argv[1], sys.argv[2]
    start = time.perf_counter()
    orders = pd.read_csv(orders_path, sep="\t", dtype=str)
    skip = header_line(transactions_path)
    transactions = pd.read_csv(transactions_path, dtype=str, skiprows=skip)
    took = time.perf_counter() - start
    print(f"pandas rows: {len(orders)} orders, {len(transactions)} transactions; "
          f"read_csv {took:.2f} s")


if __name__ == "__main__":
    main()
