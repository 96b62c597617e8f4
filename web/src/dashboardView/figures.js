// The seller's own figures over one analysis report and the saved cost
// prices: cost of goods, taxes that are a cost, net profit, ROI, advertising
// share and the per-SKU profit rows. A report amount that arrived as null
// counts as 0 everywhere.
import { amount, roundedText } from '../dataLayer/index.js';
import { buildInsights } from './insights.js';

// `sku` to `cost_price`; a SKU has a cost when it is a key, a price of 0 included.
export function costMap(costRows) {
  const map = new Map();
  for (const row of costRows ?? []) map.set(row.sku, amount(row.cost_price));
  return map;
}

function asCostMap(costs) {
  return costs instanceof Map ? costs : costMap(costs);
}

function skuRows(report) {
  return Array.isArray(report?.skuBreakdown) ? report.skuBreakdown : [];
}

// The SKU's saved price, or 0 when it has none.
function costOf(costs, sku) {
  return costs.has(sku) ? costs.get(sku) : 0;
}

// Cost of goods: units kept × cost price over every SKU row.
export function costOfGoods(report, costs) {
  const map = asCostMap(costs);
  let total = 0;
  for (const row of skuRows(report)) total += amount(row.unitsKept) * costOf(map, row.sku);
  return total;
}

// The taxes that cost the seller money; GST on sales is shown only for information.
export function taxesShown(report) {
  const taxes = report?.taxes;
  return amount(taxes?.gstOnFees) + amount(taxes?.tcs) + amount(taxes?.tds);
}

export function grossRevenue(report) {
  return amount(report?.revenue?.grossRevenue);
}

export function netProfit(report, costs) {
  const cogs = costOfGoods(report, costs);
  return (
    grossRevenue(report) -
    (amount(report?.fees?.total) + taxesShown(report) + cogs + amount(report?.adSpend))
  );
}

// Net profit as a percentage of cost of goods; 0 without any cost of goods.
export function returnOnInvestment(profit, cogs) {
  return cogs > 0 ? (profit / cogs) * 100 : 0;
}

// Advertising as a percentage of gross revenue (TACoS); 0 without revenue.
export function tacos(report) {
  const revenue = grossRevenue(report);
  return revenue > 0 ? (amount(report?.adSpend) / revenue) * 100 : 0;
}

// One row per SKU with has-cost, cost, cogs, profit, fee share and return
// share added, ordered by profit descending; equal profits keep report order.
export function skuProfitRows(report, costs) {
  const map = asCostMap(costs);
  const rows = skuRows(report).map((row) => {
    const hasCost = map.has(row.sku);
    const cost = costOf(map, row.sku);
    const sales = amount(row.netProductSales);
    const fees = amount(row.attributedFees);
    const cogs = amount(row.unitsKept) * cost;
    const profit = sales - fees - cogs;
    // Object.assign rather than a spread with more keys after it: the same
    // object, but a script engine builds the spread form far more slowly
    // (hundreds of milliseconds over 20,000 SKUs against a few) and then
    // sorts the rows slowly too.
    return Object.assign({}, row, {
      hasCost,
      cost,
      cogs,
      profit,
      feeShare: sales > 0 ? (fees / sales) * 100 : 0,
      marginShare: sales > 0 ? (profit / sales) * 100 : 0,
      returnShare: amount(row.returnRate),
    });
  });
  // Array.prototype.sort is stable.
  return rows.sort((a, b) => b.profit - a.profit);
}

export function skusWithoutCost(report, costs) {
  const map = asCostMap(costs);
  return skuRows(report).filter((row) => !map.has(row.sku));
}

export function unitsKept(report) {
  let total = 0;
  for (const row of skuRows(report)) total += amount(row.unitsKept);
  return total;
}

// The "Money to chase" block is shown when something is unsettled or a fee
// looks too high.
export function moneyToChaseShown(report) {
  const leakage = report?.leakage;
  const outliers = Array.isArray(leakage?.feeOutliers) ? leakage.feeOutliers : [];
  return amount(leakage?.totalRecoverable) > 0 || outliers.length > 0;
}

// A percentage as a whole number with "%": exact halves away from zero,
// ASCII minus ("-0%" for a value between -0.5 and 0).
export function percentText(value) {
  return `${roundedText(value, 0)}%`;
}

// "{pct}%" of part in total, or "—" when the total is not above 0.
export function shareText(part, total) {
  const whole = amount(total);
  return whole > 0 ? percentText((amount(part) / whole) * 100) : '\u2014';
}

// The delivery-state figures of "Where returns come from".
export const stateRowsShown = 10;
export const stateRateMinOrders = 8;
export const stateReturnAlertPct = 20;

// The state with the highest return rate among those with at least
// `minOrders` orders (the first of equal rates), or null.
export function worstState(states, minOrders = stateRateMinOrders) {
  let worst = null;
  for (const row of states ?? []) {
    if (amount(row.ordersTotal) < minOrders) continue;
    if (!worst || amount(row.returnRate) > amount(worst.returnRate)) worst = row;
  }
  return worst;
}

// (returned + courier returns) ÷ orders × 100 over every state row; 0 without orders.
export function overallStateReturnRate(states) {
  let cameBack = 0;
  let orders = 0;
  for (const row of states ?? []) {
    cameBack += amount(row.returned) + amount(row.rto);
    orders += amount(row.ordersTotal);
  }
  return orders > 0 ? (cameBack / orders) * 100 : 0;
}

// The bars of "Where the money went": null when there is no revenue to
// apportion, else the revenue bar, one bar per cost line, the total bar and
// the profit or shortfall line. Shares are unrounded percentages.
export function costBarsModel(lines, revenue, profit) {
  const rev = amount(revenue);
  if (!(rev > 0)) return null;
  const values = (lines ?? []).map((line) => ({ label: line.label, value: amount(line.value) }));
  const total = values.reduce((sum, line) => sum + line.value, 0);
  const totalShare = (total / rev) * 100;
  const over = totalShare > 100;
  const np = amount(profit);
  return {
    revenue: { label: 'Revenue', value: rev, pct: 100, widthPct: 100, tone: 'revenue' },
    lines: values.map((line) => {
      const pct = (line.value / rev) * 100;
      return { ...line, pct, widthPct: Math.min(100, Math.max(0.5, pct)), tone: 'cost' };
    }),
    total: {
      label: 'Total costs',
      value: total,
      pct: totalShare,
      // Costs that add up to less than nothing draw an empty bar.
      widthPct: Math.max(0, Math.min(totalShare, 100)),
      tone: over ? 'over' : 'cost',
      strong: true,
    },
    over,
    profit: {
      label: np >= 0 ? 'Left as profit' : 'Shortfall',
      value: np,
      pct: (np / rev) * 100,
      good: np >= 0,
    },
  };
}

// Every figure the dashboard shows, computed afresh from its inputs. The
// figures of the last inputs are kept, so that those made ahead (while the
// cost-price prompt is open) serve the dashboard's first drawing.
let lastFigures = null;

export function dashboardFigures(report, costRows) {
  if (lastFigures?.report === report && lastFigures.costRows === costRows) return lastFigures.figures;
  const figures = computeFigures(report, costRows);
  lastFigures = { report, costRows, figures };
  return figures;
}

function computeFigures(report, costRows) {
  const costs = costMap(costRows);
  const cogs = costOfGoods(report, costs);
  const profit = netProfit(report, costs);
  return {
    costs,
    cogs,
    taxesShown: taxesShown(report),
    grossRevenue: grossRevenue(report),
    netProfit: profit,
    roi: returnOnInvestment(profit, cogs),
    tacos: tacos(report),
    skuRows: skuProfitRows(report, costs),
    skusWithoutCost: skusWithoutCost(report, costs),
    unitsKept: unitsKept(report),
    moneyToChaseShown: moneyToChaseShown(report),
    insights: buildInsights(report, costRows),
  };
}
