import { describe, expect, it } from 'vitest';
import fixture from '../test-fixtures/report.json';
import costRows from '../test-fixtures/sku-costs.json';
import { buildInsights } from './insights.js';

// A report with nothing wrong: revenue 10,000, fees 10 %, no ads, 2 % returns.
function clean() {
  return {
    marketplace: 'amazon',
    revenue: { productSales: 10000, shippingCredits: 0, promotionalRebates: 0, grossRevenue: 10000 },
    adSpend: 0,
    fees: {
      lines: [
        { key: 'selling_fees', label: 'Selling fees (referral + closing)', amount: 1000, ofWhich: false },
        { key: 'weight_handling_fees', label: 'of which weight handling', amount: 250, ofWhich: true },
      ],
      total: 1000,
    },
    orderCounts: { total: 100, delivered: 96, inTransit: 0, returned: 1, rto: 1, cancelled: 2, pending: 0, other: 0, successful: 96, returnRate: 2 },
    stateBreakdown: [],
    skuBreakdown: [
      { sku: 'A', netProductSales: 6000, attributedFees: 600, unitsKept: 10 },
      { sku: 'B', netProductSales: 4000, attributedFees: 400, unitsKept: 10 },
    ],
    leakage: { totalRecoverable: 0, unsettledOrders: [] },
    coverage: { trailingDays: 25, recommendedTrailingDays: 20, sufficient: true, suggestedPaymentsEnd: '2025-07-20' },
  };
}
const costsAB = [
  { sku: 'A', cost_price: 100, updated_at: '' },
  { sku: 'B', cost_price: 100, updated_at: '' },
];
const ids = (list) => list.map((i) => `${i.id}:${i.severity}`);
const find = (list, id) => list.find((i) => i.id === id);
function withChange(change) {
  const r = clean();
  change(r);
  return r;
}

describe('all-clear', () => {
  it('is the only insight of a report with nothing wrong and no cost prices', () => {
    // with SKU rows but no prices, missing-costs is raised instead
    const noSkus = withChange((r) => (r.skuBreakdown = []));
    expect(buildInsights(noSkus, [])).toEqual([
      {
        id: 'all-clear',
        severity: 'good',
        title: 'Nothing needs attention this month',
        detail: 'Fees, returns and advertising are all within normal ranges.',
      },
    ]);
  });

  it('names the strongest costed SKU, the first of equal profits', () => {
    // A: 6000 − 600 − 1000 = 4400; B: 4000 − 400 − 1000 = 2600
    expect(buildInsights(clean(), costsAB)).toEqual([
      expect.objectContaining({ id: 'all-clear', detail: 'A is your strongest performer at ₹4,400.' }),
    ]);
    const tie = withChange((r) => (r.skuBreakdown[1].netProductSales = 5800));
    expect(buildInsights(tie, costsAB)[0].detail).toBe('A is your strongest performer at ₹4,400.');
  });
});

describe('thresholds', () => {
  it.each([
    // name, change, expected id:severity list (cost prices for A and B saved)
    ['ad share 19.6 % raises nothing although it prints as 20', (r) => (r.adSpend = 1960), ['all-clear:good']],
    ['ad share exactly 20 % is a warning', (r) => (r.adSpend = 2000), ['ad-spend:warning']],
    ['ad share just below 30 % is a warning', (r) => (r.adSpend = 2999.99), ['ad-spend:warning']],
    ['ad share exactly 30 % is critical', (r) => (r.adSpend = 3000), ['ad-spend:critical']],
    ['ads without gross revenue raise nothing', (r) => {
      r.adSpend = 500;
      r.revenue.grossRevenue = 0;
      r.fees.total = 0;
    }, ['all-clear:good']],
    ['fee share just below 35 % raises nothing', (r) => (r.fees.total = 3499.99), ['all-clear:good']],
    ['fee share exactly 35 % is a warning', (r) => (r.fees.total = 3500), ['fees:warning']],
    ['return rate just below 10 raises nothing', (r) => (r.orderCounts.returnRate = 9.99), ['all-clear:good']],
    ['return rate exactly 10 is a warning', (r) => (r.orderCounts.returnRate = 10), ['return-rate:warning']],
    ['return rate exactly 20 is critical', (r) => (r.orderCounts.returnRate = 20), ['return-rate:critical']],
    ['return rate without orders raises nothing', (r) => {
      r.orderCounts.total = 0;
      r.orderCounts.cancelled = 0;
      r.orderCounts.returnRate = 50;
    }, ['all-clear:good']],
    ['cancellations just below 10 % raise nothing', (r) => (r.orderCounts.cancelled = 9), ['all-clear:good']],
    ['cancellations exactly 10 % are a warning', (r) => (r.orderCounts.cancelled = 10), ['cancellations:warning']],
    ['a state of 7 orders, all returned, is not considered', (r) => {
      r.stateBreakdown = [{ state: 'GOA', ordersTotal: 7, returned: 7, rto: 0, returnRate: 100 }];
    }, ['all-clear:good']],
    ['a state of 8 orders with 20 % returned is raised', (r) => {
      r.stateBreakdown = [{ state: 'GOA', ordersTotal: 8, returned: 1, rto: 1, returnRate: 20 }];
    }, ['worst-state:warning']],
    ['a state just below 20 % is not raised', (r) => {
      r.stateBreakdown = [{ state: 'GOA', ordersTotal: 8, returned: 1, rto: 0, returnRate: 19.99 }];
    }, ['all-clear:good']],
    ['any money never settled is raised', (r) => {
      r.leakage = { totalRecoverable: 0.5, unsettledOrders: [{ orderId: '1' }] };
    }, ['recoverable:warning']],
    ['payments that stop too early are critical', (r) => (r.coverage.sufficient = false), ['coverage:critical']],
  ])('%s', (_, change, expected) => {
    expect(ids(buildInsights(withChange(change), costsAB))).toEqual(expected);
  });
});

describe('texts', () => {
  it('advertising', () => {
    const list = buildInsights(withChange((r) => (r.adSpend = 2250)), costsAB);
    expect(find(list, 'ad-spend')).toEqual({
      id: 'ad-spend',
      severity: 'warning',
      title: 'Advertising is 23% of revenue',
      detail: '₹2,250 on ads against ₹10,000 of sales. Anything above roughly 15% needs the margin to support it.',
    });
  });

  it('fees, with the weight-handling line or 0 without one', () => {
    const r = withChange((x) => (x.fees.total = 3750));
    expect(find(buildInsights(r, costsAB), 'fees')).toMatchObject({
      title: 'Marketplace fees take 38% of revenue',
      detail: '₹3,750 in marketplace fees, of which ₹250 is weight handling.',
    });
    r.fees.lines = [];
    expect(find(buildInsights(r, costsAB), 'fees').detail).toBe(
      '₹3,750 in marketplace fees, of which ₹0 is weight handling.',
    );
  });

  it('one losing SKU', () => {
    const list = buildInsights(clean(), [...costsAB.slice(0, 1), { sku: 'B', cost_price: 400.2 }]);
    // B: 4000 − 400 − 4002 = −402
    expect(find(list, 'loss-making-sku')).toEqual({
      id: 'loss-making-sku',
      severity: 'critical',
      title: 'B is losing money',
      detail: 'B is the worst at −₹402 after fees and cost of goods. Reprice it, cut its ads, or stop selling it.',
    });
  });

  it('two losing SKUs: the plural title and the one with the lower profit', () => {
    const list = buildInsights(clean(), [
      { sku: 'A', cost_price: 600 }, // 6000 − 600 − 6000 = −600
      { sku: 'B', cost_price: 500 }, // 4000 − 400 − 5000 = −1400
    ]);
    expect(find(list, 'loss-making-sku')).toMatchObject({
      title: '2 SKUs are losing money',
      detail: 'B is the worst at −₹1,400 after fees and cost of goods. Reprice it, cut its ads, or stop selling it.',
    });
  });

  it('a SKU without a cost is never a loser', () => {
    const r = withChange((x) => (x.skuBreakdown[1].attributedFees = 9000));
    const list = buildInsights(r, costsAB.slice(0, 1));
    expect(find(list, 'loss-making-sku')).toBeUndefined();
    expect(find(list, 'missing-costs')).toEqual({
      id: 'missing-costs',
      severity: 'warning',
      title: '1 SKU have no cost price',
      detail: 'Their cost counts as ₹0, so the profit above is better than the truth. Add prices in the SKU cost manager.',
    });
    expect(find(buildInsights(r, []), 'missing-costs').title).toBe('2 SKUs have no cost price');
  });

  it('returns', () => {
    const r = withChange((x) => Object.assign(x.orderCounts, { returned: 9, rto: 3, returnRate: 12.5 }));
    expect(find(buildInsights(r, costsAB), 'return-rate')).toMatchObject({
      title: '13% of orders came back',
      detail: '9 returned by buyers and 3 sent back by the courier, out of 100 orders. Each one still cost you fees and shipping.',
    });
  });

  it('the worst state, the first of equal rates', () => {
    const r = withChange((x) => {
      x.stateBreakdown = [
        { state: 'karnataka', ordersTotal: 7, returned: 7, rto: 0, returnRate: 100 },
        { state: 'JAMMU AND KASHMIR', ordersTotal: 12, returned: 2, rto: 1, returnRate: 25 },
        { state: 'TAMIL NADU', ordersTotal: 20, returned: 4, rto: 1, returnRate: 25 },
      ];
    });
    expect(find(buildInsights(r, costsAB), 'worst-state')).toEqual({
      id: 'worst-state',
      severity: 'warning',
      title: 'Jammu and Kashmir returns 25% of its orders',
      detail: '3 of 12 came back, against 2% overall. Worth checking the listing, the courier, or restricting COD there.',
    });
  });

  it('cancellations', () => {
    const r = withChange((x) => (x.orderCounts.cancelled = 15));
    expect(find(buildInsights(r, costsAB), 'cancellations')).toMatchObject({
      title: '15% of orders were cancelled',
      detail: '15 of 100. High cancellations usually mean stock-outs or slow dispatch.',
    });
  });

  it.each([
    [1, '1 order Amazon has not paid for. Raise a case before the claim window closes.'],
    [2, '2 orders Amazon has not paid for. Raise a case before the claim window closes.'],
  ])('%i unsettled orders', (n, detail) => {
    const r = withChange((x) => {
      x.leakage = { totalRecoverable: 123456.5, unsettledOrders: Array.from({ length: n }, (_, i) => ({ orderId: `${i}` })) };
    });
    expect(find(buildInsights(r, costsAB), 'recoverable')).toMatchObject({
      title: '₹1,23,457 shipped but never settled',
      detail,
    });
  });

  it('payments coverage', () => {
    const r = withChange((x) => Object.assign(x.coverage, { trailingDays: -3, sufficient: false, suggestedPaymentsEnd: '2025-07-20' }));
    expect(find(buildInsights(r, costsAB), 'coverage')).toEqual({
      id: 'coverage',
      severity: 'critical',
      title: 'The payments file does not cover the whole month',
      detail: 'It ends -3 days after the last order. Re-export through 2025-07-20 — revenue is understated until you do.',
    });
  });
});

describe('ordering', () => {
  it('lists coverage (critical) before advertising at 25 % (warning)', () => {
    const r = withChange((x) => {
      x.adSpend = 2500;
      x.coverage.sufficient = false;
    });
    expect(ids(buildInsights(r, costsAB))).toEqual(['coverage:critical', 'ad-spend:warning']);
  });

  it('sorts by severity and keeps the order of the rules within one severity', () => {
    const r = withChange((x) => {
      x.adSpend = 3500; // critical
      x.fees.total = 4000; // warning
      x.orderCounts = { ...x.orderCounts, returned: 15, rto: 10, cancelled: 12, returnRate: 25 }; // critical
      x.stateBreakdown = [{ state: 'GOA', ordersTotal: 10, returned: 3, rto: 0, returnRate: 30 }];
      x.leakage = { totalRecoverable: 100, unsettledOrders: [{ orderId: '1' }] };
      x.coverage.sufficient = false;
      x.skuBreakdown.push({ sku: 'C', netProductSales: 10, attributedFees: 0, unitsKept: 1 });
    });
    const list = buildInsights(r, [{ sku: 'A', cost_price: 1000 }, { sku: 'B', cost_price: 100 }]);
    expect(ids(list)).toEqual([
      'ad-spend:critical',
      'loss-making-sku:critical',
      'return-rate:critical',
      'coverage:critical',
      'fees:warning',
      'worst-state:warning',
      'cancellations:warning',
      'recoverable:warning',
      'missing-costs:warning',
    ]);
  });

  it('puts a warning return rate after the fee warning', () => {
    const r = withChange((x) => {
      x.adSpend = 2000;
      x.fees.total = 3600;
      x.orderCounts.returnRate = 15;
    });
    expect(ids(buildInsights(r, costsAB))).toEqual(['ad-spend:warning', 'fees:warning', 'return-rate:warning']);
  });
});

describe('null amounts', () => {
  it('count as 0 and are shown as ₹0', () => {
    const r = withChange((x) => {
      x.revenue.grossRevenue = null;
      x.adSpend = null;
      x.fees.total = null;
      x.orderCounts.returnRate = null;
      x.skuBreakdown = [{ sku: 'A', netProductSales: null, attributedFees: null, unitsKept: null }];
    });
    expect(buildInsights(r, costsAB)).toEqual([
      expect.objectContaining({ id: 'all-clear', detail: 'A is your strongest performer at ₹0.' }),
    ]);
  });

  it('sit where the rules put them on the fixture report', () => {
    expect(ids(buildInsights(structuredClone(fixture), costRows))).toEqual([
      'loss-making-sku:critical',
      'return-rate:critical',
      'coverage:critical',
      'worst-state:warning',
      'cancellations:warning',
      'recoverable:warning',
      'missing-costs:warning',
    ]);
  });
});
