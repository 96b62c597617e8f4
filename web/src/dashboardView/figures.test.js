import { describe, expect, it } from 'vitest';
import fixture from '../test-fixtures/report.json';
import costRows from '../test-fixtures/sku-costs.json';
import {
  costBarsModel,
  costMap,
  costOfGoods,
  dashboardFigures,
  moneyToChaseShown,
  netProfit,
  overallStateReturnRate,
  percentText,
  returnOnInvestment,
  shareText,
  skuProfitRows,
  tacos,
  taxesShown,
  worstState,
} from './figures.js';

const report = () => structuredClone(fixture);

describe('dashboard figures of the fixture report', () => {
  const f = dashboardFigures(report(), costRows);

  it('computes COGS, taxes shown, net profit, ROI and TACoS', () => {
    // 9 × 200 (MUG-RED) + 4 × 0 (LAMP) + 6 × none (CUP) + 2 × 300 (TRAY) + 4 × 200 (BOWL)
    expect(f.cogs).toBe(3200);
    // GST on fees + TCS + TDS; GST on sales is left out
    expect(f.taxesShown).toBeCloseTo(1073.765, 9);
    // 25900.25 − (4570.875 + 1073.765 + 3200 + 2600.5)
    expect(f.netProfit).toBeCloseTo(14455.11, 9);
    expect(f.roi).toBeCloseTo((14455.11 / 3200) * 100, 9);
    expect(f.tacos).toBeCloseTo((2600.5 / 25900.25) * 100, 9);
    expect(f.unitsKept).toBe(25);
    expect(f.moneyToChaseShown).toBe(true);
    expect(f.skusWithoutCost.map((r) => r.sku)).toEqual(['CUP']);
    expect(f.insights.length).toBeGreaterThan(0);
  });

  it('orders the SKU rows by profit, equal profits in report order', () => {
    expect(f.skuRows.map((r) => [r.sku, r.profit, r.hasCost])).toEqual([
      ['LAMP', 7000, true],
      ['CUP', 2400, false],
      ['BOWL', 2400, true],
      ['MUG-RED', 1989.5, true],
      ['TRAY', -750, true],
    ]);
    const mug = f.skuRows[3];
    expect(mug.cogs).toBe(1800);
    expect(mug.feeShare).toBeCloseTo((1200.5 / 4990) * 100, 12);
    expect(mug.returnShare).toBe(22.22222222222222);
    expect(mug.productName).toBe('Coffee mug, red "large"');
    // no net product sales: fee share 0; a null return rate counts as 0
    expect(f.skuRows[4].feeShare).toBe(0);
    expect(f.skuRows[4].returnShare).toBe(0);
  });
});

describe('figure edge cases', () => {
  it('without cost prices: COGS 0, ROI 0, every SKU without a cost', () => {
    const f = dashboardFigures(report(), []);
    expect(f.cogs).toBe(0);
    expect(f.roi).toBe(0);
    expect(f.skusWithoutCost).toHaveLength(5);
    expect(f.skuRows.every((r) => !r.hasCost && r.cogs === 0)).toBe(true);
  });

  it('a saved price of 0 is a cost', () => {
    const map = costMap([{ sku: 'A', cost_price: 0 }]);
    expect(map.has('A')).toBe(true);
    expect(skuProfitRows({ skuBreakdown: [{ sku: 'A', netProductSales: 10, attributedFees: 1, unitsKept: 3 }] }, map)[0])
      .toMatchObject({ hasCost: true, cogs: 0, profit: 9 });
  });

  it('counts null amounts as 0', () => {
    const r = report();
    r.revenue.grossRevenue = null;
    r.fees.total = null;
    r.taxes = { gstOnSales: null, gstOnFees: null, tcs: 5, tds: null };
    r.adSpend = null;
    r.skuBreakdown = [{ sku: 'MUG-RED', netProductSales: null, attributedFees: null, unitsKept: null, returnRate: null }];
    expect(taxesShown(r)).toBe(5);
    expect(costOfGoods(r, costRows)).toBe(0);
    expect(netProfit(r, costRows)).toBe(-5);
    expect(tacos(r)).toBe(0);
    expect(skuProfitRows(r, costRows)[0]).toMatchObject({ profit: 0, feeShare: 0, returnShare: 0 });
  });

  it('TACoS is 0 without gross revenue, ROI 0 without COGS', () => {
    expect(tacos({ revenue: { grossRevenue: 0 }, adSpend: 500 })).toBe(0);
    expect(tacos({ revenue: { grossRevenue: -10 }, adSpend: 500 })).toBe(0);
    expect(returnOnInvestment(100, 0)).toBe(0);
    expect(returnOnInvestment(-50, 200)).toBe(-25);
  });

  it.each([
    [{ totalRecoverable: 0, feeOutliers: [] }, false],
    [{ totalRecoverable: null, feeOutliers: [] }, false],
    [{ totalRecoverable: 0.01, feeOutliers: [] }, true],
    [{ totalRecoverable: 0, feeOutliers: [{ orderId: '1' }] }, true],
  ])('money to chase for %j is shown: %s', (leakage, shown) => {
    expect(moneyToChaseShown({ leakage })).toBe(shown);
  });
});

describe('percentages', () => {
  it.each([
    [12.5, '13%'],
    [12.4, '12%'],
    [-12.5, '-13%'],
    [-0.3, '-0%'],
    [0, '0%'],
    [112.4, '112%'],
    [null, '0%'],
  ])('%s is written %s', (value, text) => {
    expect(percentText(value)).toBe(text);
  });

  it.each([
    [1, 8, '13%'],
    [3, 20, '15%'],
    [0, 20, '0%'],
    [5, 0, '—'],
  ])('shareText(%s, %s) gives %s', (part, total, text) => {
    expect(shareText(part, total)).toBe(text);
  });
});

describe('state returns', () => {
  const row = (state, ordersTotal, returned, rto, returnRate) => ({ state, ordersTotal, returned, rto, returnRate });

  it('picks the highest rate among states with at least 8 orders, the first of equal rates', () => {
    const states = [
      row('A', 7, 4, 0, 57.1), // too few orders however high its rate
      row('B', 8, 2, 0, 25),
      row('C', 20, 3, 2, 25),
      row('D', 9, 1, 0, 11.1),
    ];
    expect(worstState(states).state).toBe('B');
    expect(worstState([row('A', 7, 7, 0, 100)])).toBeNull();
    expect(worstState([])).toBeNull();
  });

  it('takes the overall rate over every state row', () => {
    expect(overallStateReturnRate([row('A', 10, 2, 1, 30), row('B', 10, 0, 1, 10)])).toBe(20);
    expect(overallStateReturnRate([])).toBe(0);
  });
});

describe('costBarsModel', () => {
  it('draws nothing without revenue', () => {
    expect(costBarsModel([{ label: 'Fees', value: 10 }], 0, -10)).toBeNull();
    expect(costBarsModel([{ label: 'Fees', value: 10 }], null, -10)).toBeNull();
  });

  it('holds a small cost bar at 0.5 % width and shows the profit', () => {
    const m = costBarsModel([{ label: 'Fees', value: 1 }, { label: 'Advertising', value: 0 }], 1000, 999);
    expect(m.lines[0]).toMatchObject({ pct: 0.1, widthPct: 0.5, tone: 'cost' });
    expect(m.lines[1]).toMatchObject({ pct: 0, widthPct: 0.5 });
    expect(m.total).toMatchObject({ value: 1, tone: 'cost', strong: true });
    expect(m.over).toBe(false);
    expect(m.profit).toMatchObject({ label: 'Left as profit', good: true });
  });

  it('marks costs above revenue as over, at full width, with a shortfall', () => {
    const m = costBarsModel([{ label: 'Fees', value: 600 }, { label: 'Cost of goods', value: 524 }], 1000, -124);
    expect(m.total.pct).toBeCloseTo(112.4, 9);
    expect(percentText(m.total.pct)).toBe('112%');
    expect(m.total).toMatchObject({ widthPct: 100, tone: 'over' });
    expect(m.over).toBe(true);
    expect(m.profit).toMatchObject({ label: 'Shortfall', value: -124, good: false });
  });

  it('a net profit of exactly 0 is left as profit', () => {
    expect(costBarsModel([{ label: 'Fees', value: 100 }], 100, 0).profit.label).toBe('Left as profit');
  });

  it('draws an empty total bar for costs below zero', () => {
    expect(costBarsModel([{ label: 'Fees', value: -50 }], 100, 150).total.widthPct).toBe(0);
  });
});
