#!/usr/bin/env python3
"""Writes a realistic set of Flipkart reports: an orders workbook, settlement
workbooks whose periods overlap (rows of the overlap stand in two of them),
and an ads report. The workbooks are xlsx with shared strings, each with its
rows on a sheet named "Orders" under a few preamble rows.

    generate.py OUT_DIR [--order-lines N] [--settlement-rows M] [--settlements K]
                [--ads-rows A] [--seed S]

Writes OUT_DIR/orders.xlsx, OUT_DIR/settlement_1.xlsx .. settlement_K.xlsx
(about M rows each) and OUT_DIR/ads.csv. The same seed always gives the same
files. Needs python3-xlsxwriter.
"""
import argparse
import csv
import os
import random
from datetime import datetime, timedelta

import xlsxwriter

ORDER_COLUMNS = [
    "order_item_id", "order_id", "fulfilment_source", "fulfilment_type", "order_date",
    "order_approval_date", "order_item_status", "sku", "fsn", "product_title", "quantity",
    "pickup_logistics_partner", "delivery_tracking_id", "forward_logistics_form",
    "dispatched_date", "delivered_date", "cancellation_date", "cancellation_reason",
    "return_date", "return_reason",
]

# (status as the orders report writes it, weight)
ORDER_STATUSES = [
    ("DELIVERED", 55), ("Delivered", 5), ("SHIPPED", 6), ("READY_TO_SHIP", 3), ("APPROVED", 2),
    ("CANCELLED", 8), ("cancellation_requested", 1), ("RETURNED", 7), ("RETURN_REQUESTED", 2),
    ("COURIER_RETURN", 4), ("RTO_COMPLETED", 2), ("IN_TRANSIT", 2), ("UNKNOWN", 1), ("", 1),
]

FEE_TITLES = [
    "Commission (Rs.)", "Fixed Fee  (Rs.)", "Collection Fee (Rs.)", "Pick And Pack Fee (Rs.)",
    "Shipping Fee (Rs.)", "Reverse Shipping Fee (Rs.)", "Installation Fee (Rs.)",
    "Tech Visit Fee (Rs.)", "Uninstallation & Packaging Fee (Rs.)",
    "Customer Add-ons Amount Recovery (Rs.)", "Franchise Fee (Rs.)", "Shopsy Marketing Fee (Rs.)",
    "Product Cancellation Fee (Rs.)",
]

SETTLEMENT_COLUMNS = [
    "NEFT ID", "Neft Type", "Payment Date", "Bank Settlement Value (Rs.) = SUM(J:R)",
    "Input GST + TCS Credits (Rs.)", "Income Tax Credits (Rs.)", "Order ID", "Order item ID",
    "Sale Amount (Rs.)", "Total Offer Amount (Rs.)", "My share (Rs.)",
    "Customer Add-ons Amount (Rs.)", "Marketplace Fee (Rs.)", "Taxes (Rs.)", "TCS (Rs.)",
    "TDS (Rs.)", "GST on MP Fees (Rs.)", "Offer Adjustments (Rs.)", "Protection Fund (Rs.)",
    "Refund (Rs.)", "Tier", "Commission Rate (%)",
] + FEE_TITLES + [
    "Order Date", "Dispatch Date", "Fulfilment Type", "Seller SKU", "Quantity", "Product Sub Category",
    "Additional Information", "Return Type", "Shopsy Order", "Item Return Status",
]

PRODUCTS = ["Cotton Kurta", "Steel Water Bottle 1L", "LED Desk Lamp", "Yoga Mat 6mm",
            "Ceramic Mug Set", "Wireless Mouse", "Bedsheet Double", "Backpack 30L",
            "Kitchen Knife Set", "Phone Stand", "Running Shoes", "Notebook A5 Pack"]


def money(value):
    return round(value, 2)


def make_orders(rng, lines, start):
    """Order lines in sheet order: (order_id, item_id, date, status, sku, fsn, title, quantity)."""
    skus = ["SKU-%03d" % i for i in range(max(12, lines // 40))]
    products = {s: (PRODUCTS[i % len(PRODUCTS)] + " " + s[-3:], "FSN%010d" % (i * 7919))
                for i, s in enumerate(skus)}
    statuses, weights = zip(*ORDER_STATUSES)
    out = []
    order_number = 0
    span_seconds = 30 * 86400
    while len(out) < lines:
        order_number += 1
        order_id = "OD%015d" % (3000000000 + order_number * 37)
        when = start + timedelta(seconds=int(span_seconds * len(out) / lines) + rng.randrange(600))
        items = 1 if rng.random() < 0.85 else rng.choice([2, 2, 3])
        first_status = rng.choices(statuses, weights)[0]
        for item in range(items):
            sku = rng.choice(skus)
            status = first_status if item == 0 or rng.random() < 0.7 else rng.choices(statuses, weights)[0]
            quantity = rng.choice(["1", "1", "1", "1", "2", "3", "", "0"])
            out.append((order_id, "%018d" % (4000000000 + len(out) * 13), when, status, sku,
                        products[sku][1], products[sku][0], quantity))
            if len(out) >= lines:
                break
    return out, skus, products


def write_orders(path, orders):
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("Orders")
    date_cell = book.add_format({"num_format": "yyyy-mm-dd hh:mm"})
    sheet.write(0, 0, "Flipkart Seller Hub: Orders Report")
    sheet.write(1, 0, "Generated on 2024-05-02 10:15:00")
    row = 3
    for c, title in enumerate(ORDER_COLUMNS):
        # A few titles as sellers' tools rewrite them.
        sheet.write(row, c, {"order_id": "Order_ID", "sku": " SKU "}.get(title, title))
    for i, (order_id, item_id, when, status, sku, fsn, title, quantity) in enumerate(orders):
        row += 1
        values = {
            "order_item_id": item_id, "order_id": order_id, "fulfilment_source": "seller",
            "fulfilment_type": "NON_FBF", "order_approval_date": when.strftime("%Y-%m-%d %H:%M:%S"),
            "order_item_status": status, "sku": sku, "fsn": fsn, "product_title": title,
            "pickup_logistics_partner": "Ekart", "delivery_tracking_id": "FMPP%09d" % i,
        }
        for c, name in enumerate(ORDER_COLUMNS):
            if name == "order_date":
                # Most dates as text; one in fifty as a spreadsheet date value.
                if i % 50 == 7:
                    sheet.write_datetime(row, c, when, date_cell)
                else:
                    sheet.write_string(row, c, when.strftime("%Y-%m-%d %H:%M:%S"))
            elif name == "quantity":
                if quantity:
                    sheet.write_number(row, c, int(quantity))
            elif name in values and values[name] != "":
                sheet.write_string(row, c, values[name])
    book.close()


def make_settlement_rows(rng, orders, skus, extra):
    """Payment rows, each a dict by settlement title, in payment date order."""
    rows = []
    neft = 0
    by_order = {}
    for line in orders:
        by_order.setdefault(line[0], []).append(line)
    payouts = sorted(set(line[2].date() for line in orders))

    def payout_of(when, lag):
        day = (when + timedelta(days=lag)).date()
        return "NEFT%08d" % (day.toordinal() % 100000000), day

    def row_for(order_id, item_id, when, status, sku, quantity, refund_row):
        sale = money(rng.choice([199, 249, 299, 349, 499, 599, 799, 999, 1299]) * quantity)
        share = money(-rng.choice([0, 0, 0, 10, 25, 50]))
        fees = [0.0] * len(FEE_TITLES)
        fees[0] = -money(sale * rng.choice([0.05, 0.08, 0.12]))
        fees[1] = -rng.choice([5.0, 10.0, 15.0])
        fees[2] = -money(sale * 0.02)
        fees[4] = -rng.choice([35.4, 47.2, 59.0])
        if rng.random() < 0.03:
            fees[10] = -rng.choice([10.0, 20.0])
        if rng.random() < 0.02:
            fees[11] = -money(sale * 0.01)
        refund = 0.0
        return_status = ""
        if refund_row:
            refund = -sale
            sale = 0.0
            share = 0.0
            fees = [0.0] * len(FEE_TITLES)
            fees[5] = -rng.choice([59.0, 70.8])
            return_status = rng.choice(["Return Completed", "return_completed", ""])
        elif status == "RETURN_REQUESTED" and rng.random() < 0.5:
            return_status = "Return Requested"
        marketplace_fee = money(sum(abs(f) for f in fees) + (rng.choice([0, 0, 0, 2.5]) if not refund_row else 0))
        gst_on_fees = money(marketplace_fee * 0.18)
        tcs = money(-sale * 0.01) if sale else 0.0
        tds = money(-sale * 0.001) if sale else 0.0
        protection = rng.choice([0.0] * 30 + [150.0])
        bank = money(sale + share + refund + protection - marketplace_fee - gst_on_fees + tcs + tds)
        neft_id, day = payout_of(when, rng.choice([7, 8, 9, 10, 12]) + (15 if refund_row else 0))
        values = {
            "NEFT ID": neft_id, "Neft Type": "Postpaid", "Payment Date": day.strftime("%Y-%m-%d"),
            "Bank Settlement Value (Rs.) = SUM(J:R)": bank, "Order ID": order_id,
            "Order item ID": item_id, "Sale Amount (Rs.)": sale, "Total Offer Amount (Rs.)": 0.0,
            "My share (Rs.)": share, "Customer Add-ons Amount (Rs.)": 0.0,
            "Marketplace Fee (Rs.)": -marketplace_fee, "Taxes (Rs.)": tcs + tds, "TCS (Rs.)": tcs,
            "TDS (Rs.)": tds, "GST on MP Fees (Rs.)": -gst_on_fees, "Protection Fund (Rs.)": protection,
            "Refund (Rs.)": refund, "Tier": "Gold", "Commission Rate (%)": 8.0,
            "Order Date": when.strftime("%Y-%m-%d"), "Fulfilment Type": "NON_FBF",
            "Seller SKU": sku, "Quantity": quantity, "Item Return Status": return_status,
        }
        for title, fee in zip(FEE_TITLES, fees):
            values[title] = fee
        return (day, values)

    for order_id, lines in by_order.items():
        for (_, item_id, when, status, sku, _, _, quantity) in lines:
            q = int(quantity) if quantity and int(quantity) > 0 else 1
            if "CANCEL" in status.upper() or status in ("", "UNKNOWN"):
                continue
            # Orders shipped lately, and a few others, are not paid yet.
            if rng.random() < 0.07:
                continue
            rows.append(row_for(order_id, item_id, when, status, sku, q, False))
            if status in ("RETURNED", "COURIER_RETURN", "RTO_COMPLETED") and rng.random() < 0.8:
                rows.append(row_for(order_id, item_id, when, status, sku, q, True))
    # Payments for orders of an earlier month, absent from the orders report.
    first = min(line[2] for line in orders)
    for i in range(extra):
        when = first - timedelta(days=rng.randrange(5, 30), seconds=rng.randrange(86400))
        rows.append(row_for("OD%015d" % (2000000000 + i * 41), "%018d" % (3000000000 + i * 17),
                            when, "DELIVERED", rng.choice(skus), 1, rng.random() < 0.1))
    rows.sort(key=lambda r: r[0])
    return [values for _, values in rows]


def write_settlement(path, rows, rng):
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("Orders")
    # A group row above the titles, as the portal writes it.
    sheet.write(0, 0, "Payment Details")
    sheet.write(0, 6, "Transaction Summary")
    sheet.write(0, 20, "Fees")
    for c, title in enumerate(SETTLEMENT_COLUMNS):
        sheet.write_string(1, c, title)
    r = 2
    def write_row(values):
        for c, title in enumerate(SETTLEMENT_COLUMNS):
            value = values.get(title, "")
            if isinstance(value, str):
                if value:
                    sheet.write_string(r, c, value)
            else:
                sheet.write_number(r, c, value)

    for i, values in enumerate(rows):
        write_row(values)
        r += 1
        # Now and then the portal repeats a row within one file.
        if i % 97 == 50:
            write_row(values)
            r += 1
    # A blank line and a total line without ids close the sheet.
    r += 1
    sheet.write_string(r, 0, "Total")
    sheet.write_number(r, 3, money(sum(v["Bank Settlement Value (Rs.) = SUM(J:R)"] for v in rows)))
    book.close()


def write_ads(path, rng, count, start):
    with open(path, "w", newline="", encoding="utf-8") as f:
        out = csv.writer(f)
        out.writerow(["Campaign ID", "Campaign Name", "Date", "Views", "Clicks", "Ad Spend",
                      "Units Sold", "Revenue"])
        for i in range(count):
            day = start + timedelta(days=i % 30)
            spend = rng.choice(["%.2f" % (rng.random() * 900), "%d" % rng.randrange(50, 500),
                                "", "-%.2f" % (rng.random() * 50)])
            name = rng.choice(["Summer, Sale", "Brand \"Boost\"", "Kurta PLA", "Daily"])
            out.writerow(["C%06d" % (i % 97), name, day.strftime("%Y-%m-%d"),
                          rng.randrange(10000), rng.randrange(500), spend, rng.randrange(20),
                          "%.2f" % (rng.random() * 5000)])
        # A short record that does not reach the spend column.
        out.writerow(["C999999", "Ended"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out_dir")
    parser.add_argument("--order-lines", type=int, default=300)
    parser.add_argument("--settlement-rows", type=int, default=200)
    parser.add_argument("--settlements", type=int, default=2)
    parser.add_argument("--ads-rows", type=int, default=40)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    os.makedirs(args.out_dir, exist_ok=True)
    start = datetime(2024, 4, 1, 9, 0, 0)
    orders, skus, _ = make_orders(rng, args.order_lines, start)
    write_orders(os.path.join(args.out_dir, "orders.xlsx"), orders)

    # The settlement workbooks: k overlapping windows over all payment rows,
    # each about --settlement-rows long, neighbours sharing a quarter.
    k = args.settlements
    total = int(args.settlement_rows * (k - (k - 1) * 0.25))
    rows = make_settlement_rows(rng, orders, skus, 0)
    extra = max(0, total - len(rows))
    if extra:
        rows = make_settlement_rows(random.Random(args.seed), orders, skus, extra)
    step = (len(rows) - args.settlement_rows) / max(1, k - 1)
    for i in range(k):
        begin = int(round(i * step))
        write_settlement(os.path.join(args.out_dir, "settlement_%d.xlsx" % (i + 1)),
                         rows[begin:begin + args.settlement_rows], rng)
    write_ads(os.path.join(args.out_dir, "ads.csv"), rng, args.ads_rows, start)


if __name__ == "__main__":
    main()
