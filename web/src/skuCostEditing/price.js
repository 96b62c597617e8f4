// Reading and writing cost-price texts.

// Optional sign, digits with an optional decimal point and fraction (or a
// fraction alone), optional exponent. "12abc" and "1,200" do not match.
const NUMBER = /^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/;

/** The price a typed text stands for, or null when it is empty or not a number. */
export function parsePrice(text) {
  const trimmed = String(text ?? '').trim();
  if (!NUMBER.test(trimmed)) return null;
  const n = Number(trimmed);
  return Number.isFinite(n) ? n : null;
}

/** A saved price as the shortest decimal text that reads back as the same number (250, 99.5). */
export function priceText(price) {
  return typeof price === 'number' && Number.isFinite(price) ? String(price) : '';
}

/** sku → cost_price of the cost rows; a SKU has a cost when it is a key. */
export function costMapOf(rows) {
  const map = new Map();
  for (const row of rows ?? []) map.set(row.sku, row.cost_price);
  return map;
}

/** A report amount, with null (or any non-number) counting as 0. */
export function num(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

/** Net profit of one SKU at a cost price. */
export function skuNetProfit(row, cost) {
  return num(row.netProductSales) - num(row.attributedFees) - num(row.unitsKept) * cost;
}
