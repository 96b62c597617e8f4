// "What needs attention": findings derived from one analysis report and the
// saved cost prices by ten fixed rules. A report amount that arrived as null
// counts as 0 in every share, sum and comparison.
import { amount, feeLineAmount, formatRupees, roundedText, stateName } from '../dataLayer/index.js';

export const adSpendAlertPct = 20;
export const feeAlertPct = 35;
export const insightStateMinOrders = 8;
export const cancelAlertPct = 10;
const adSpendCriticalPct = 30;
const returnRateAlertPct = 10;
const returnRateCriticalPct = 20;
const stateReturnAlertPct = 20;

export const severityRank = { critical: 0, warning: 1, good: 2 };

/**
 * @typedef {{ id: string, severity: 'critical' | 'warning' | 'good', title: string,
 *   detail: string }} Insight
 */

// Percentages in the texts: whole numbers, exact halves away from zero.
const pct = (value) => roundedText(value, 0);
// Counts and days: plain digits.
const count = (value) => String(amount(value));
const list = (value) => (Array.isArray(value) ? value : []);

/** @returns {Insight[]} never empty */
export function buildInsights(report, costRows) {
  const costs = new Map();
  for (const row of costRows ?? []) costs.set(row.sku, amount(row.cost_price));

  const revenue = amount(report?.revenue?.grossRevenue);
  const share = (x) => (revenue > 0 ? (amount(x) / revenue) * 100 : 0);
  const skus = list(report?.skuBreakdown);
  const costed = skus
    .filter((row) => costs.has(row.sku))
    .map((row) => ({
      sku: row.sku,
      profit:
        amount(row.netProductSales) -
        amount(row.attributedFees) -
        amount(row.unitsKept) * costs.get(row.sku),
    }));
  const counts = report?.orderCounts ?? {};
  const total = amount(counts.total);
  const leakage = report?.leakage ?? {};
  const coverage = report?.coverage ?? {};
  const insights = [];
  const add = (id, severity, title, detail) => insights.push({ id, severity, title, detail });

  const adSpend = amount(report?.adSpend);
  const adShare = share(adSpend);
  if (adSpend > 0 && adShare >= adSpendAlertPct) {
    add(
      'ad-spend',
      adShare >= adSpendCriticalPct ? 'critical' : 'warning',
      `Advertising is ${pct(adShare)}% of revenue`,
      `${formatRupees(adSpend)} on ads against ${formatRupees(revenue)} of sales. ` +
        'Anything above roughly 15% needs the margin to support it.',
    );
  }

  const feesTotal = amount(report?.fees?.total);
  const feeShare = share(feesTotal);
  if (feeShare >= feeAlertPct) {
    add(
      'fees',
      'warning',
      `Marketplace fees take ${pct(feeShare)}% of revenue`,
      `${formatRupees(feesTotal)} in marketplace fees, of which ` +
        `${formatRupees(feeLineAmount(report, 'weight_handling_fees'))} is weight handling.`,
    );
  }

  const losers = costed.filter((row) => row.profit < 0).sort((a, b) => a.profit - b.profit);
  if (losers.length > 0) {
    const worst = losers[0];
    add(
      'loss-making-sku',
      'critical',
      losers.length === 1 ? `${worst.sku} is losing money` : `${losers.length} SKUs are losing money`,
      `${worst.sku} is the worst at ${formatRupees(worst.profit)} after fees and cost of goods. ` +
        'Reprice it, cut its ads, or stop selling it.',
    );
  }

  const returnRate = amount(counts.returnRate);
  if (total > 0 && returnRate >= returnRateAlertPct) {
    add(
      'return-rate',
      returnRate >= returnRateCriticalPct ? 'critical' : 'warning',
      `${pct(returnRate)}% of orders came back`,
      `${count(counts.returned)} returned by buyers and ${count(counts.rto)} sent back by the ` +
        `courier, out of ${count(total)} orders. Each one still cost you fees and shipping.`,
    );
  }

  let candidate = null;
  for (const row of list(report?.stateBreakdown)) {
    if (amount(row.ordersTotal) < insightStateMinOrders) continue;
    if (!candidate || amount(row.returnRate) > amount(candidate.returnRate)) candidate = row;
  }
  if (candidate && amount(candidate.returnRate) >= stateReturnAlertPct) {
    add(
      'worst-state',
      'warning',
      `${stateName(candidate.state)} returns ${pct(candidate.returnRate)}% of its orders`,
      `${count(amount(candidate.returned) + amount(candidate.rto))} of ` +
        `${count(candidate.ordersTotal)} came back, against ${pct(returnRate)}% overall. ` +
        'Worth checking the listing, the courier, or restricting COD there.',
    );
  }

  const cancelShare = total > 0 ? (amount(counts.cancelled) / total) * 100 : 0;
  if (cancelShare >= cancelAlertPct) {
    add(
      'cancellations',
      'warning',
      `${pct(cancelShare)}% of orders were cancelled`,
      `${count(counts.cancelled)} of ${count(total)}. ` +
        'High cancellations usually mean stock-outs or slow dispatch.',
    );
  }

  const recoverable = amount(leakage.totalRecoverable);
  if (recoverable > 0) {
    const unsettled = list(leakage.unsettledOrders).length;
    add(
      'recoverable',
      'warning',
      `${formatRupees(recoverable)} shipped but never settled`,
      `${unsettled} ${unsettled === 1 ? 'order' : 'orders'} Amazon has not paid for. ` +
        'Raise a case before the claim window closes.',
    );
  }

  const missing = skus.filter((row) => !costs.has(row.sku)).length;
  if (missing > 0) {
    add(
      'missing-costs',
      'warning',
      `${missing} ${missing === 1 ? 'SKU' : 'SKUs'} have no cost price`,
      'Their cost counts as \u20b90, so the profit above is better than the truth. ' +
        'Add prices in the SKU cost manager.',
    );
  }

  if (coverage.sufficient === false) {
    add(
      'coverage',
      'critical',
      'The payments file does not cover the whole month',
      `It ends ${count(coverage.trailingDays)} days after the last order. ` +
        `Re-export through ${coverage.suggestedPaymentsEnd} \u2014 revenue is understated until you do.`,
    );
  }

  if (insights.length === 0) {
    let best = null;
    for (const row of costed) if (!best || row.profit > best.profit) best = row;
    add(
      'all-clear',
      'good',
      'Nothing needs attention this month',
      best
        ? `${best.sku} is your strongest performer at ${formatRupees(best.profit)}.`
        : 'Fees, returns and advertising are all within normal ranges.',
    );
  }

  // Stable: within one severity the insights keep the order of the rules.
  return insights.sort((a, b) => severityRank[a.severity] - severityRank[b.severity]);
}
