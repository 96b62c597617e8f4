// Helpers over the analysis report as the page holds it.
import { formatMonth, formatRange } from './dates.js';
import { amount } from './format.js';

// The amount of the report's first fee line with `key`, else 0.
export function feeLineAmount(report, key) {
  const lines = report?.fees?.lines;
  if (!Array.isArray(lines)) return 0;
  const line = lines.find((l) => l?.key === key);
  return line ? amount(line.amount) : 0;
}

// The six fee lines that an earlier version kept as named amounts.
const OLD_FEE_LINES = [
  ['selling_fees', 'Selling fees (referral + closing)', 'sellingFees', false],
  ['fba_fees', 'FBA fees', 'fbaFees', false],
  ['other_transaction_fees', 'Other transaction fees', 'otherTransactionFees', false],
  ['other_adjustments', 'Other adjustments', 'otherAdjustments', false],
  ['weight_handling_fees', 'of which weight handling', 'weightHandlingFees', true],
  ['cancellation_charges', 'of which cancellations', 'cancellationCharges', true],
];

// A saved payload in the current report form: fees kept as named amounts
// become fee lines, and a payload without a marketplace is an Amazon one.
export function normalizeReport(payload) {
  const fees = payload.fees;
  const current = fees == null || Array.isArray(fees.lines);
  const hasMarketplace = payload.marketplace != null;
  if (current) return hasMarketplace ? payload : { ...payload, marketplace: 'amazon' };
  return {
    ...payload,
    marketplace: hasMarketplace ? payload.marketplace : 'amazon',
    fees: {
      lines: OLD_FEE_LINES.map(([key, label, field, ofWhich]) => ({
        key,
        label,
        amount: fees[field] ?? 0,
        ofWhich,
      })),
      total: fees.totalAmazonFees ?? 0,
    },
  };
}

function isSet(text) {
  return text != null && text !== '';
}

// The key under which an analysis is saved: its orders month, else its
// first and last order dates joined by "..", else "unknown".
export function periodKey(report) {
  if (isSet(report?.ordersMonth)) return report.ordersMonth;
  const range = report?.ordersDateRange;
  if (isSet(range?.start) && isSet(range?.end)) return `${range.start}..${range.end}`;
  return 'unknown';
}

// The label shown for a saved analysis: "June 2025", "20 May → 25 Jun 2025" or "—".
export function periodLabel(report) {
  if (isSet(report?.ordersMonth)) return formatMonth(report.ordersMonth);
  return formatRange(report?.ordersDateRange);
}
