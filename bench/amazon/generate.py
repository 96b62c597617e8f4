#!/usr/bin/env python3
"""Writes a realistic pair of Amazon reports: a tab-delimited orders report and
a comma-separated transaction report with its preamble, quoted fields, CR LF
line ends and every kind of row the analysis distinguishes (orders, refunds,
fees without a SKU, weight-handling charges and reversals, cancellation
charges, advertising, reimbursements, pending rows and transfers).

    generate.py ORDERS_OUT TRANSACTIONS_OUT [--order-lines N] [--transaction-rows M] [--skus K]
                [--seed S]

Without --skus the catalogue grows with the orders (one SKU per 150 order lines, 8 to 2,000).

The same seed always gives the same files.
"""
import argparse
import random
from datetime import datetime, timedelta

ORDER_COLUMNS = [
    "amazon-order-id", "merchant-order-id", "purchase-date", "last-updated-date", "order-status",
    "fulfillment-channel", "sales-channel", "order-channel", "url", "ship-service-level",
    "product-name", "sku", "asin", "item-status", "quantity", "currency", "item-price", "item-tax",
    "shipping-price", "shipping-tax", "gift-wrap-price", "gift-wrap-tax", "item-promotion-discount",
    "ship-promotion-discount", "ship-city", "ship-state", "ship-postal-code", "ship-country",
    "promotion-ids", "is-business-order", "purchase-order-number", "price-designation",
    "is-iba", "order-invoice-type", "ship-address-type", "product-category", "shipment-id",
]

TXN_COLUMNS = [
    "date/time", "settlement id", "type", "order id", "sku", "description", "quantity",
    "marketplace", "account type", "fulfillment", "order city", "order state", "order postal",
    "product sales", "shipping credits", "gift wrap credits", "promotional rebates",
    "Total sales tax liable(GST before adjusting TCS)", "TCS-CGST", "TCS-SGST", "TCS-IGST",
    "TDS (Section 194-O)", "selling fees", "fba fees", "other transaction fees", "other", "total",
    "Transaction Status", "Transaction Release Date", "invoice id",
]

PREAMBLE = [
    '"Includes Amazon Marketplace, Fulfillment by Amazon (FBA), and Amazon Webstore transactions"',
    '"All amounts in INR, unless specified"',
    '"Definitions:"',
    '"Sales tax collected: Includes sales tax collected from buyers for product sales, shipping, and gift wrap."',
    '"Selling fees: Includes variable closing fees and referral fees."',
    '"Other transaction fees: Includes shipping chargebacks, shipping holdbacks, per-item fees  and sales tax collection fees."',
    '"Other: Includes non-order transaction amounts. For more details, see the ""Type"" and ""Description"" columns for each order ID."',
]

# Ship states as buyers write them: several spellings per state.
STATES = [
    ("MAHARASHTRA", 18), ("Maharashtra", 6), ("KARNATAKA", 12), ("Karnataka", 4),
    ("TAMIL NADU", 8), ("Tamil Nadu", 3), ("TN", 2), ("TAMILNADU", 2), ("DELHI", 7),
    ("New Delhi", 3), ("TELANGANA", 6), ("TG", 1), ("UTTAR PRADESH", 9), ("GUJARAT", 6),
    ("WEST BENGAL", 5), ("KERALA", 4), ("ODISHA", 2), ("Orissa", 1), ("RAJASTHAN", 3),
    ("PUDUCHERRY", 1), ("Pondicherry", 1), ("ASSAM", 1), ("", 1), ("Jammu & Kashmir", 1),
]

CATEGORIES = ["Home & Kitchen", "Clothing & Accessories", "Electronics", "Beauty",
              "Sports & Fitness", "Books", "Toys & Games", "Office Products"]

CITIES = ["MUMBAI", "BENGALURU", "CHENNAI", "NEW DELHI", "HYDERABAD", "LUCKNOW", "AHMEDABAD",
          "KOLKATA", "KOCHI", "BHUBANESWAR", "JAIPUR", "PUNE", "GUWAHATI"]

# (status, weight): first-record statuses of an order.
STATUSES = [
    ("Shipped - Delivered to Buyer", 60), ("Shipped", 10), ("Shipped - Returned to Seller", 5),
    ("Shipped - Rejected by Buyer", 2), ("Cancelled", 8), ("Pending", 3), ("Unshipped", 2),
    ("Shipped - Out for Delivery", 3), ("Shipping", 1),
]

WORDS = ["Cotton", "Steel", "Premium", "Classic", "Kids", "Kitchen", "Bottle", "Kurta", "Saree",
         "Organiser", "Lamp", "Mug", "Bedsheet", "Yoga Mat", "Backpack", "Charger", "Earbuds",
         "Notebook", "Planter", "Spice Box", "Tiffin", "Dupatta", "Cushion Cover", "Handbag"]


def weighted(rng, table):
    total = sum(w for _, w in table)
    pick = rng.uniform(0, total)
    for value, w in table:
        pick -= w
        if pick <= 0:
            return value
    return table[-1][0]


def money(x):
    """Amount as the transaction report writes it: thousands separators, 2 decimals."""
    return f"{x:,.2f}"


def day_month_year(dt):
    hour = dt.hour % 12 or 12
    half = "am" if dt.hour < 12 else "pm"
    return f"{dt.day} {dt.strftime('%b')} {dt.year} {hour}:{dt.minute:02d}:{dt.second:02d} {half} UTC"


def quote(field):
    return '"' + field.replace('"', '""') + '"'


def make_skus(rng, count):
    skus = []
    for i in range(count):
        name = " ".join(rng.sample(WORDS, 3))
        if i % 97 == 0:
            name += ' 12" (Pack of 2)'
        elif i % 53 == 0:
            name += ", Multicolour"
        price = round(rng.choice([149, 199, 249, 299, 349, 399, 499, 599, 799, 999, 1299, 1999])
                      * rng.uniform(0.9, 1.1), 0)
        sku = f"SKU-{i:05d}" if i % 7 else f"rv-{i:04d}-{rng.choice('ABCDEF')}"
        asin = "B0" + "".join(rng.choice("ABCDEFGHJKLMNPQRSTUVWXYZ0123456789") for _ in range(8))
        skus.append((sku, name, asin, price))
    return skus


def generate(orders_out, txn_out, order_lines, txn_rows, seed, sku_count=None):
    rng = random.Random(seed)
    if sku_count is None:
        sku_count = max(8, min(2000, order_lines // 150))
    skus = make_skus(rng, sku_count)
    start = datetime(2024, 3, 1, 0, 0, 0)
    ist = timedelta(hours=5, minutes=30)

    lines = []  # (order id, sku tuple, qty, item price, status, purchase utc)
    order_no = 0
    while len(lines) < order_lines:
        order_no += 1
        oid = f"40{rng.randint(2, 8)}-{rng.randint(1000000, 9999999)}-{order_no:07d}"
        status = weighted(rng, STATUSES)
        when = start + timedelta(seconds=rng.randint(0, 31 * 86400 - 1))
        state = weighted(rng, STATES)
        city = rng.choice(CITIES)
        count = 1 if rng.random() < 0.85 else rng.choice([2, 2, 3])
        first = rng.choice(skus)
        for k in range(count):
            sku = first if (k > 0 and rng.random() < 0.3) else rng.choice(skus)
            qty = 1 if rng.random() < 0.9 else rng.randint(2, 4)
            line_status = status
            if count > 1 and k > 0 and rng.random() < 0.1:
                line_status = "Cancelled"
            price = sku[3] * qty if status not in ("Pending",) else 0.0
            lines.append((oid, sku, qty, price, line_status, when, state, city))
            if len(lines) >= order_lines:
                break

    with open(orders_out, "w", encoding="utf-8", newline="") as out:
        out.write("\t".join(ORDER_COLUMNS) + "\n")
        for n, (oid, (sku, name, asin, _), qty, price, status, when, state, city) in enumerate(lines):
            local = when + ist
            purchase = local.strftime("%Y-%m-%dT%H:%M:%S+05:30")
            updated = (local + timedelta(days=3)).strftime("%Y-%m-%dT%H:%M:%S+05:30")
            tax = round(price * 0.18 / 1.18, 2) if price else 0.0
            row_sku = sku if n % 211 else ""  # now and then a record without a SKU
            quantity = str(qty) if n % 499 else "1.0"  # unreadable quantity: counts as 0
            out.write("\t".join([
                oid, f"M-{n:08d}", purchase, updated, status,
                "Amazon" if n % 3 else "Merchant", "Amazon.in", "", "", "Expedited",
                name, row_sku, asin, "Unshipped" if status == "Pending" else "Shipped",
                quantity, "INR", f"{price:.2f}" if price else "", f"{tax:.2f}" if price else "",
                "0.00", "0.00", "", "", "0.00" if n % 5 else "-25.00", "0.00", city, state,
                str(110000 + n % 80000), "IN", "", "false", "", "",
                "false", "Consumer" if n % 13 else "Business",
                "Residential" if n % 4 else "Commercial", CATEGORIES[n % len(CATEGORIES)],
                f"D{(n * 7919) % 10**10:010d}",
            ]) + "\n")

    settlement = 0
    rows = []

    def add(dt, kind, oid, sku, desc, qty, sales=0.0, ship=0.0, promo=0.0, gst=0.0, tcs=0.0,
            tds=0.0, selling=0.0, fba=0.0, other_fees=0.0, other=0.0, status="Released"):
        total = sales + ship + promo + tcs + tds + selling + fba + other_fees + other
        rows.append([
            day_month_year(dt), str(1000000 + settlement), kind, oid, sku, desc, qty,
            "Amazon.in", "Standard Orders", "Amazon" if len(rows) % 3 else "Seller",
            "MUMBAI", "MAHARASHTRA", "400001", money(sales), money(ship), "0.00", money(promo),
            money(gst), money(tcs / 3), money(tcs / 3), money(tcs / 3), money(tds),
            money(selling), money(fba), money(other_fees), money(other), money(total), status,
            day_month_year(dt + timedelta(days=7)) if status == "Released" else "",
            f"IN-{settlement:04d}-{len(rows):09d}",
        ])

    last = start + timedelta(days=52)
    per_line = max(1.0, txn_rows / max(1, len(lines)))
    transfer_every = max(5, min(997, len(lines) // 8))
    for n, (oid, (sku, name, asin, base), qty, price, status, when, state, city) in enumerate(lines):
        if len(rows) >= txn_rows:
            break
        if n % 5000 == 0:
            settlement += 1
        if status in ("Cancelled", "Pending", "Unshipped"):
            if status == "Cancelled" and n % 9 == 0:
                add(when + timedelta(days=1), "Order", oid, "", "Order Cancellation Charge", "",
                    other=-round(rng.uniform(20, 60), 2))
            continue
        if n % 40 == 0 and when > start + timedelta(days=6):
            continue  # shipped but never settled
        paid = min(last, when + timedelta(days=rng.randint(2, 9), seconds=rng.randint(0, 86399)))
        sales = price if price else base * qty
        gst = round(sales * 0.18 / 1.18, 2)
        selling = -round(sales * 0.12 + 10, 2)
        fba = -round(rng.choice([34.0, 46.0, 59.0, 70.0]), 2) if n % 3 else 0.0
        promo = -round(sales * 0.05, 2) if n % 11 == 0 else 0.0
        add(paid, "Order", oid, sku, name, str(qty), sales=sales, promo=promo, gst=gst,
            tcs=-round(sales * 0.01, 2), tds=-round(sales * 0.001, 2), selling=selling, fba=fba,
            status="Deferred" if paid >= last - timedelta(days=7) or n % 29 == 0 else "Released")
        extra = per_line - 1.0
        # The weight-handling fee: usually steady for a SKU, now and then far above.
        if rng.random() < min(1.0, extra / 2.2):
            fee = -(base * 0.08 + 20.0) * (rng.choice([1.0, 1.0, 1.0, 1.1, 2.5]))
            add(paid, "Order", oid, "" if n % 4 == 0 else sku, "FBA Weight Handling Fee", "",
                other_fees=round(fee, 2))
            if n % 31 == 0:
                add(paid + timedelta(days=3), "Adjustment", oid, sku,
                    "FBA Weight Handling Fee Reversal", "", other_fees=round(-fee, 2))
        if rng.random() < min(1.0, extra / 2.2):
            add(paid, "Service Fee", oid, "", "Fixed Closing Fee", "",
                other_fees=-round(rng.choice([5.0, 12.0, 20.0]), 2))
        if status in ("Shipped - Returned to Seller", "Shipped - Rejected by Buyer") or \
                (status == "Shipped - Delivered to Buyer" and n % 17 == 0):
            back = paid + timedelta(days=rng.randint(3, 12))
            if back <= last:
                add(back, "Refund", oid, sku if n % 5 else "", name, str(-qty), sales=-sales,
                    gst=-gst, selling=-selling * 0.8, tcs=round(sales * 0.01, 2))
        if n % 23 == 0:
            add(paid, "Service Fee", "", "", "Cost of Advertising", "",
                other_fees=-round(rng.uniform(100, 2500), 2))
        if n % 151 == 0:
            add(paid, "Reimbursements" if n % 2 else "Service Fee", "",
                "", "FBA Inventory Reimbursement - Customer Return" if n % 2
                else "Cost of Advertising refund", "",
                other=round(rng.uniform(50, 900), 2) if n % 2 else 0.0,
                other_fees=0.0 if n % 2 else round(rng.uniform(10, 90), 2))
        if n % 401 == 0:
            add(paid, "Reimbursements", "", "", "Cost of Advertising", "",
                other_fees=-round(rng.uniform(50, 200), 2))
        if n % transfer_every == 0:
            rows.append([day_month_year(paid), str(1000000 + settlement), "Transfer", "", "",
                         "To account ending with: 1234", "", "Amazon.in", "Standard Orders", "",
                         "", "", "", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00", "0.00",
                         "0.00", "0.00", "0.00", "0.00", "0.00", "0.00",
                         money(-rng.uniform(20000, 400000)), "", "", ""])
    # Fill up to the wanted size with more settlement rows of the same orders.
    k = 0
    while len(rows) < txn_rows and lines:
        oid, (sku, name, asin, base), qty, price, status, when, state, city = lines[k % len(lines)]
        k += 7
        if status.startswith("Shipped"):
            add(min(last, when + timedelta(days=5)), "Service Fee", oid, "",
                "Easy Ship Fee", "", other_fees=-round(base * 0.03 + 15, 2))

    with open(txn_out, "w", encoding="utf-8", newline="") as out:
        for line in PREAMBLE:
            out.write(line + "\r\n")
        out.write(",".join(quote(c) for c in TXN_COLUMNS) + "\r\n")
        for row in rows[:txn_rows]:
            out.write(",".join(quote(f) for f in row) + "\r\n")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("orders_out")
    parser.add_argument("transactions_out")
    parser.add_argument("--order-lines", type=int, default=300000)
    parser.add_argument("--transaction-rows", type=int, default=1000000)
    parser.add_argument("--skus", type=int, default=None)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    generate(args.orders_out, args.transactions_out, args.order_lines, args.transaction_rows,
             args.seed, args.skus)


if __name__ == "__main__":
    main()
