import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';

vi.mock('../csvExport/index.js', () => ({ exportReportCsv: vi.fn() }));

import { exportReportCsv } from '../csvExport/index.js';
import { Dashboard } from './Dashboard.jsx';
import { CostBars } from './CostBars.jsx';
import { StateReturns } from './StateReturns.jsx';
import { MultiSkuOrders } from './MultiSkuOrders.jsx';

const zeroCounts = { total: 0, delivered: 0, inTransit: 0, returned: 0, rto: 0, cancelled: 0, pending: 0, other: 0, successful: 0, returnRate: 0 };

function makeReport(change = {}) {
  return {
    marketplace: 'amazon',
    ordersProcessed: 20,
    orderCounts: { total: 20, delivered: 15, inTransit: 0, returned: 1, rto: 1, cancelled: 2, pending: 0, other: 1, successful: 15, returnRate: 10 },
    totalUnitsSold: 12,
    transactionRowsProcessed: 40,
    ordersDateRange: { start: '2025-06-01', end: '2025-06-30' },
    ordersMonth: '2025-06',
    dateRange: { start: '2025-06-02', end: '2025-07-10' },
    coverage: { trailingDays: 10, recommendedTrailingDays: 20, sufficient: true, suggestedPaymentsEnd: '2025-07-20' },
    revenue: { productSales: 10000, shippingCredits: 0, promotionalRebates: 0, grossRevenue: 10000 },
    fees: {
      lines: [
        { key: 'selling_fees', label: 'Selling fees (referral + closing)', amount: 1500, ofWhich: false },
        { key: 'weight_handling_fees', label: 'of which weight handling', amount: 200, ofWhich: true },
      ],
      total: 1500,
    },
    taxes: { gstOnSales: 1200, gstOnFees: 270, tcs: 50, tds: 10 },
    refunds: { refundCount: 1, refundGrossAmount: 500 },
    adSpend: 1000,
    netSettlementTotal: 7000,
    transfersToBank: 6500,
    leakage: { unsettledOrders: [], unsettledValue: 0, feeOutliers: [], feeOutlierExcess: 0, reimbursementsReceived: 0, weightHandlingReversals: 0, pendingRelease: 500, totalRecoverable: 0 },
    skuBreakdown: [
      { sku: 'MUG', productName: 'Coffee mug', asin: 'B01', unitsSold: 8, netProductSales: 6000, attributedFees: 900, unitsKept: 7, returnRate: 25 },
      { sku: 'LAMP', productName: '', asin: '', unitsSold: 4, netProductSales: 4000, attributedFees: 600, unitsKept: 4, returnRate: 0 },
    ],
    stateBreakdown: [],
    multiSkuOrders: [],
    ...change,
  };
}

const costs = [
  { sku: 'MUG', cost_price: 200, updated_at: '' },
  { sku: 'LAMP', cost_price: 300, updated_at: '' },
];

function show(report, skuCosts = costs) {
  return render(
    <Dashboard report={report} marketplace="amazon" skuCosts={skuCosts} onEditSkuCosts={() => {}} onNewReport={() => {}} />,
  );
}

const netCard = () => document.querySelector('[data-net]');
const skuRow = (sku) => document.querySelector(`tr[data-sku="${sku}"]`);
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => vi.clearAllMocks());
afterEach(cleanup);

describe('Dashboard', () => {
  it('shows the month, the net card with ROI and TACoS, and the SKU rows by profit', () => {
    show(makeReport());
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('June 2025');
    expect(screen.getByText('Amazon · payments to 10 Jul 2025')).toBeTruthy();
    // COGS 7 × 200 + 4 × 300 = 2600; net 10000 − (1500 + 330 + 2600 + 1000) = 4570
    expect(netCard().dataset.net).toBe('profit');
    expect(netCard().textContent).toBe(
      'Net profit₹4,570on ₹10,000 of sales from 20 orders · ROI 176% · TACoS 10%',
    );
    const rows = [...document.querySelectorAll('tr[data-sku]')].map((tr) => tr.dataset.sku);
    // MUG 6000 − 900 − 1400 = 3700 before LAMP 4000 − 600 − 1200 = 2200.
    expect(rows).toEqual(['MUG', 'LAMP']);
    expect(skuRow('MUG').textContent).toBe('MUGCoffee mug8₹6,00015%25%₹3,700');
    expect(skuRow('MUG').children[4].className).toContain('text-red-600');
    expect(skuRow('LAMP').children[4].className).not.toContain('text-red-600');
    expect(screen.queryByText(/No cost price saved/)).toBeNull();
  });

  it('without a month names the range', () => {
    show(makeReport({ ordersMonth: null, dateRange: { start: null, end: null } }));
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Profit dashboard');
    expect(screen.getByText('Orders 1 Jun → 30 Jun 2025 · Amazon')).toBeTruthy();
  });

  it('without cost prices shows no ROI and marks every SKU', () => {
    show(makeReport(), []);
    expect(netCard().textContent).not.toContain('ROI');
    expect(skuRow('MUG').textContent.endsWith('*')).toBe(true);
    expect(skuRow('LAMP').textContent.endsWith('*')).toBe(true);
    expect(screen.getByText(/ \* No cost price saved\.$/)).toBeTruthy();
    expect(document.querySelector('[data-insight="missing-costs"]')).toBeTruthy();
  });

  it('treats a net profit of exactly 0 as profit', () => {
    // 10000 − (1500 + 330 + 2600 + 5570)
    show(makeReport({ adSpend: 5570 }));
    expect(netCard().dataset.net).toBe('profit');
    expect(netCard().textContent.startsWith('Net profit₹0')).toBe(true);
    expect(screen.getByText('Left as profit')).toBeTruthy();
  });

  it('with no revenue but advertising shows TACoS 0% and nothing to apportion', () => {
    show(makeReport({ revenue: { productSales: 0, shippingCredits: 0, promotionalRebates: 0, grossRevenue: 0 } }));
    expect(netCard().dataset.net).toBe('loss');
    expect(netCard().textContent.endsWith(' · TACoS 0%')).toBe(true);
    expect(screen.getByText('No revenue in this period, so there is nothing to apportion.')).toBeTruthy();
  });

  it('colours the order cells by their share', () => {
    show(makeReport({ orderCounts: { ...zeroCounts, total: 100, delivered: 80, returned: 5, rto: 4, cancelled: 10, inTransit: 1 } }));
    const cell = (label) => screen.getByText(label).parentElement;
    expect(cell('Returned').querySelector('.text-red-600')).toBeTruthy();
    expect(cell('Courier return').querySelector('.text-red-600')).toBeNull();
    expect(cell('Cancelled').querySelector('.text-red-600')).toBeTruthy();
    expect(cell('In transit').textContent).toBe('In transit11%');
    expect(screen.queryByText('Pending')).toBeNull();
    expect(screen.queryByText('Other')).toBeNull();
  });

  it('lists the first 8 unsettled orders and counts all of them', () => {
    const unsettledOrders = Array.from({ length: 9 }, (_, i) => ({
      orderId: `O-${i}`,
      sku: 'MUG',
      purchaseDate: '2025-06-0' + (i + 1),
      status: 'Shipped',
      itemPrice: 100,
      priceIsEstimated: i === 0,
    }));
    show(makeReport({ leakage: { ...makeReport().leakage, unsettledOrders, totalRecoverable: 900 } }));
    expect(screen.getByText('9 orders')).toBeTruthy();
    expect(screen.getByText('O-7')).toBeTruthy();
    expect(screen.queryByText('O-8')).toBeNull();
    expect(screen.getByText('₹100 est.')).toBeTruthy();
  });

  it('counts null amounts as 0 and shows them as ₹0', () => {
    const base = makeReport();
    show(
      makeReport({
        revenue: { productSales: null, shippingCredits: 0, promotionalRebates: 0, grossRevenue: null },
        fees: { lines: [{ key: 'selling_fees', label: 'Selling fees (referral + closing)', amount: null, ofWhich: false }], total: null },
        taxes: { gstOnSales: null, gstOnFees: null, tcs: null, tds: null },
        adSpend: null,
        netSettlementTotal: null,
        leakage: { ...base.leakage, totalRecoverable: null, pendingRelease: null },
        skuBreakdown: [{ ...base.skuBreakdown[0], netProductSales: null, attributedFees: null, returnRate: null }],
      }),
    );
    // COGS 7 × 200 = 1400 against no revenue: a loss of 1400.
    expect(netCard().textContent).toBe('Net loss₹1,400on ₹0 of sales from 20 orders · ROI -100%');
    expect(skuRow('MUG').textContent).toBe('MUGCoffee mug8₹00%0%−₹1,400');
    expect(screen.getByText('No revenue in this period, so there is nothing to apportion.')).toBeTruthy();
    expect(screen.queryByText('Money to chase')).toBeNull();
    fireEvent.click(screen.getByText('Show full breakdown'));
    expect(screen.getByText('Gross revenue').nextSibling.textContent).toBe('₹0.00');
    expect(screen.getByText('Difference (not yet released)').nextSibling.textContent).toBe('−₹6,500.00');
  });

  it('opens the full breakdown', () => {
    show(makeReport({ coverage: { ...makeReport().coverage, trailingDays: null } }));
    fireEvent.click(screen.getByText('Show full breakdown'));
    expect(screen.getByText('Hide full breakdown')).toBeTruthy();
    expect(screen.getByText('— days')).toBeTruthy();
    expect(screen.getByText('Total Amazon fees').nextSibling.textContent).toBe('₹1,500.00');
    expect(screen.getByText('Difference (not yet released)').nextSibling.textContent).toBe('₹500.00');
    expect(screen.getByText('of which weight handling').parentElement.className).toContain('text-zinc-400');
  });
});

describe('Dashboard export', () => {
  it.each([
    ['a saved file', () => Promise.resolve('/home/me/tallyfin-amazon-2025-06.csv'), 'Saved to /home/me/tallyfin-amazon-2025-06.csv'],
    ['a cancelled dialog', () => Promise.resolve(null), null],
    [
      'a failed write',
      () => Promise.reject('Could not write /x.csv: Permission denied (os error 13)'),
      'Export failed: Could not write /x.csv: Permission denied (os error 13)',
    ],
  ])('reports %s', async (_, answer, message) => {
    let finish;
    exportReportCsv.mockImplementation(() => new Promise((resolve) => (finish = resolve)).then(answer));
    show(makeReport());
    fireEvent.click(screen.getByText('Export CSV'));
    await flush();
    expect(screen.getByText('Exporting…').closest('button').disabled).toBe(true);
    expect(exportReportCsv).toHaveBeenCalledWith(
      expect.objectContaining({ ordersMonth: '2025-06' }),
      expect.any(Function),
      'Amazon',
    );
    expect(exportReportCsv.mock.calls[0][1]()).toBe(costs);
    finish();
    await flush();
    expect(screen.getByText('Export CSV').closest('button').disabled).toBe(false);
    expect(screen.queryByRole('status')?.textContent ?? null).toBe(message);
  });
});

describe('CostBars', () => {
  const lines = (values) => values.map((value, i) => ({ label: 'L' + i, value }));
  const bar = (label) => document.querySelector(`[data-bar="${label}"]`);
  const fill = (label) => bar(label).lastChild.firstChild;

  it('keeps a tiny cost visible and draws a normal total', () => {
    render(<CostBars lines={lines([10, 2000])} revenue={10000} netProfit={7990} formatValue={(v) => String(v)} />);
    expect(fill('L0').style.width).toBe('0.5%');
    expect(fill('L1').style.width).toBe('20%');
    expect(fill('Total costs').className).not.toContain('bg-red-500');
    expect(screen.queryByText(/^Costs came to/)).toBeNull();
  });

  it('turns the total red and full width when costs pass revenue', () => {
    render(<CostBars lines={lines([1124])} revenue={1000} netProfit={-124} formatValue={(v) => String(v)} />);
    expect(fill('Total costs').style.width).toBe('100%');
    expect(fill('Total costs').className).toContain('bg-red-500');
    expect(screen.getByText('Shortfall')).toBeTruthy();
    expect(screen.getByText('Costs came to 112% of revenue — every ₹100 of sales cost you ₹112 to make.')).toBeTruthy();
  });
});

describe('StateReturns', () => {
  const state = (name, ordersTotal, cameBack) => ({
    state: name,
    ordersTotal,
    delivered: ordersTotal - cameBack,
    returned: cameBack,
    rto: 0,
    cancelled: 0,
    returnRate: (cameBack / ordersTotal) * 100,
  });

  it('shows 10 of 11 states and offers the rest', () => {
    const states = Array.from({ length: 11 }, (_, i) => state('STATE ' + i, 10, 1));
    render(<StateReturns states={states} />);
    expect(document.querySelectorAll('tbody tr').length).toBe(10);
    fireEvent.click(screen.getByText('Show all 11 states'));
    expect(document.querySelectorAll('tbody tr').length).toBe(11);
    fireEvent.click(screen.getByText('Show top 10'));
    expect(document.querySelectorAll('tbody tr').length).toBe(10);
  });

  it('greys a state below 8 orders and never calls it the worst', () => {
    render(<StateReturns states={[state('GOA', 7, 4), state('tamil nadu', 10, 2), state('KERALA', 10, 1)]} />);
    const rate = (name) => screen.getByText(name, { selector: 'td' }).closest('tr').lastChild;
    expect(rate('GOA').textContent).toBe('57%');
    expect(rate('GOA').className).toContain('text-zinc-400');
    expect(rate('Tamil Nadu').className).toContain('text-red-600');
    expect(rate('Kerala').className).not.toContain('text-red-600');
    expect(screen.getByText('Tamil Nadu', { selector: 'strong' }).parentElement.textContent).toBe(
      'Tamil Nadu loses 20% of its orders to returns — 2 of 10, against 26% overall.',
    );
  });

  it('says so when there are no states', () => {
    render(<StateReturns states={[]} />);
    expect(screen.getByText('No delivery states in this report.')).toBeTruthy();
  });
});

describe('MultiSkuOrders', () => {
  it('uses the singular forms for one order and one unit', () => {
    render(
      <MultiSkuOrders
        orders={[
          {
            orderId: 'O-1',
            status: 'Shipped',
            settlement: -10,
            lines: [
              { sku: 'MUG', productName: 'Mug', asin: 'B01', units: 1 },
              { sku: 'LAMP', productName: '', asin: '', units: 2 },
            ],
          },
        ]}
      />,
    );
    expect(screen.getByText('One order contained more than one SKU.', { exact: false })).toBeTruthy();
    expect(screen.getByText('1 unit')).toBeTruthy();
    expect(screen.getByText('2 units')).toBeTruthy();
    expect(screen.getByText('−₹10').className).toContain('text-red-600');
  });
});
