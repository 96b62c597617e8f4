// The long lists keep every row reachable while only the rows near the
// viewport are in the document: scrolling to the end shows the last row with
// its texts, and typed prices, focus, save timers and "saving…" marks survive
// rows scrolling out and back in.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render } from '@testing-library/preact';

vi.mock('../dataLayer/index.js', async (importOriginal) => ({
  ...(await importOriginal()),
  saveSkuCost: vi.fn(async () => {}),
}));
vi.mock('../csvExport/index.js', () => ({ exportReportCsv: vi.fn() }));

import { saveSkuCost } from '../dataLayer/index.js';
import { Dashboard } from '../dashboardView/Dashboard.jsx';
import { CostPricePrompt, SkuCostManager, costSaveDelayMs } from '../skuCostEditing/index.js';
import { settlePromises } from '../testing/settle.js';

const SKUS = 3000;
const ORDERS = 1200;
const pad = (n) => String(n).padStart(5, '0');

// SKU n sells n + 1 units; a higher number earns more, so the profit order
// puts SKU-02999 first and SKU-00000 last.
const skuBreakdown = Array.from({ length: SKUS }, (_, n) => ({
  sku: 'SKU-' + pad(n),
  productName: n % 2 ? 'Product ' + n : '',
  asin: '',
  unitsSold: n + 1,
  netProductSales: 1000 + n,
  attributedFees: 100,
  unitsKept: n + 1,
  returnRate: 0,
}));
const multiSkuOrders = Array.from({ length: ORDERS }, (_, n) => ({
  orderId: '402-' + pad(n),
  status: 'Shipped',
  settlement: n === ORDERS - 1 ? -250 : 500,
  lines: [
    { sku: 'SKU-' + pad(n), asin: 'B0' + pad(n), productName: 'Product ' + n, units: 1 },
    { sku: 'SKU-' + pad(n + 1), asin: '', productName: '', units: 3 },
  ],
}));
const report = {
  marketplace: 'amazon',
  orderCounts: { total: 10, delivered: 10, inTransit: 0, returned: 0, rto: 0, cancelled: 0, pending: 0, other: 0, returnRate: 0 },
  ordersDateRange: { start: '2025-06-01', end: '2025-06-30' },
  ordersMonth: '2025-06',
  dateRange: { start: '2025-06-01', end: '2025-07-20' },
  coverage: { trailingDays: 20, sufficient: true },
  revenue: { productSales: 100, shippingCredits: 0, promotionalRebates: 0, grossRevenue: 100 },
  fees: { lines: [], total: 0 },
  taxes: { gstOnSales: 0, gstOnFees: 0, tcs: 0, tds: 0 },
  refunds: { refundGrossAmount: 0 },
  adSpend: 0,
  leakage: { unsettledOrders: [], feeOutliers: [], totalRecoverable: 0 },
  skuBreakdown,
  stateBreakdown: [],
  multiSkuOrders,
};

const root = () => document.documentElement;
const scrollTo = (el, y) =>
  act(() => {
    el.scrollTop = y;
    fireEvent.scroll(el);
  });
const field = (sku) => document.querySelector(`input[data-sku="${sku}"]`);
// Thousands of rows under jsdom take a while on a busy machine.
const slow = { timeout: 30000 };
const rowTexts = (tr) => [...tr.children].map((td) => td.textContent);

beforeEach(() => vi.clearAllMocks());
afterEach(() => {
  cleanup();
  root().scrollTop = 0;
  vi.useRealTimers();
});

describe('Dashboard tables', () => {
  it('draw a window of rows and reach the last SKU and the last multi-SKU order', slow, async () => {
    render(<Dashboard report={report} marketplace="amazon" skuCosts={[]} onEditSkuCosts={() => {}} onNewReport={() => {}} />);
    const skuRows = () => [...document.querySelectorAll('tr[data-sku]')];
    expect(skuRows().length).toBeGreaterThan(5);
    expect(skuRows().length).toBeLessThan(100);
    expect(skuRows()[0].dataset.sku).toBe('SKU-02999');

    await scrollTo(root(), 10_000_000);
    const last = skuRows().at(-1);
    expect(last.dataset.sku).toBe('SKU-00000');
    expect(rowTexts(last)).toEqual(['SKU-00000', '1', '₹1,000', '10%', '0%', '₹900*']);
    expect(skuRows().length).toBeLessThan(100);

    const orderRows = [...document.querySelectorAll('tr[data-index]')].filter((tr) => !tr.dataset.sku);
    expect(orderRows.length).toBeLessThan(100);
    const lastOrder = orderRows.at(-1);
    expect(lastOrder.textContent).toBe(
      '402-01199Shipped' + 'SKU-011991 unitB001199Product 1199' + 'SKU-012003 units' + '−₹250',
    );
    expect(document.body.textContent).toContain('1200 orders contained more than one SKU.');
  });
});

describe('The first drawing', () => {
  it('has the first rows of every long table in the document when it is first laid out', slow, () => {
    // Any read of a box lays the page out; what is drawn by then is laid out
    // once, where rows drawn after it would be laid out again.
    const seen = [];
    const box = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function () {
      if (seen.length === 0) {
        seen.push(
          [...document.querySelectorAll('tbody')].map((body) => body.querySelectorAll('tr[data-index]').length),
        );
      }
      return { top: 0, left: 0, right: 0, bottom: 0, width: 0, height: 0, x: 0, y: 0 };
    });
    render(<Dashboard report={report} marketplace="amazon" skuCosts={[]} onEditSkuCosts={() => {}} onNewReport={() => {}} />);
    box.mockRestore();
    expect(seen).toEqual([[16, 16]]);
  });
});

describe('Drawn rows while scrolling', () => {
  it('always include every SKU row in view, a few rows at a time down the table', slow, async () => {
    render(<Dashboard report={report} marketplace="amazon" skuCosts={[]} onEditSkuCosts={() => {}} onNewReport={() => {}} />);
    // Without a layout every row keeps its estimate (a second line for a
    // product name), the table begins at the top and the view is the window.
    const starts = [0];
    for (let i = 0; i < SKUS; i++) starts.push(starts[i] + (skuBreakdown[SKUS - 1 - i].productName ? 53 : 37));
    const view = window.innerHeight;
    for (let top = 0; top < 30_000; top += 110) {
      await scrollTo(root(), top);
      const drawn = new Set([...document.querySelectorAll('tr[data-sku]')].map((tr) => Number(tr.dataset.index)));
      for (let i = 0; starts[i] < top + view; i++) {
        if (starts[i + 1] > top) expect(drawn.has(i), `row ${i} at scroll ${top}`).toBe(true);
      }
    }
  });
});

describe('SkuCostManager list', () => {
  it('keeps typed prices, the focused field, its timer and the saving mark while rows scroll', slow, async () => {
    vi.useFakeTimers();
    const onChanged = vi.fn(async () => {});
    render(<SkuCostManager report={report} marketplace="amazon" skuCosts={[]} onChanged={onChanged} />);
    expect(document.querySelectorAll('input[data-sku]').length).toBeLessThan(100);

    // A typed but unsaved price in a row that scrolls away and back.
    fireEvent.input(field('SKU-00001'), { target: { value: '12' } });
    // The focused field keeps its row in the document while out of view.
    const focused = field('SKU-00000');
    focused.focus();
    fireEvent.input(focused, { target: { value: '7' } });

    await scrollTo(root(), 10_000_000);
    const last = field('SKU-02999').closest('tr');
    expect(rowTexts(last)[0]).toBe('SKU-02999Product 2999');
    expect(rowTexts(last)[1]).toBe('3000');
    expect(field('SKU-00001')).toBeNull();
    expect(field('SKU-00000')).toBe(focused);
    expect(document.activeElement).toBe(focused);

    // Both timers run out while their rows are out of view (or kept for focus).
    let finish;
    saveSkuCost.mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    await act(async () => {
      vi.advanceTimersByTime(costSaveDelayMs);
      await settlePromises();
    });
    expect(saveSkuCost.mock.calls).toEqual([
      ['SKU-00001', 12],
      ['SKU-00000', 7],
    ]);

    await scrollTo(root(), 0);
    expect(field('SKU-00001').value).toBe('12');
    expect(field('SKU-00000').value).toBe('7');
    expect(field('SKU-00001').closest('td').textContent).toBe('saving…₹');
    await act(async () => {
      finish();
      await settlePromises();
    });
    expect(field('SKU-00001').closest('td').textContent).toBe('₹');
    vi.useRealTimers();
  });
});

describe('CostPricePrompt list', () => {
  it('reaches the last SKU and saves typed prices of rows out of view', slow, async () => {
    const onDone = vi.fn();
    render(<CostPricePrompt skuBreakdown={skuBreakdown} existingCosts={[]} onDone={onDone} />);
    const list = document.querySelector('[role=dialog] ul');
    expect(list.querySelectorAll('input[data-sku]').length).toBeLessThan(100);
    fireEvent.input(field('SKU-00002'), { target: { value: '40' } });

    await scrollTo(list, 10_000_000);
    const last = field('SKU-02999').closest('li');
    expect(last.textContent).toBe('SKU-029993000 units sold₹');
    expect(field('SKU-00002')).toBeNull();
    fireEvent.input(field('SKU-02999'), { target: { value: '5' } });
    expect(document.body.textContent).toContain('2998 still missing a cost price');

    await scrollTo(list, 0);
    expect(field('SKU-00002').value).toBe('40');
    await act(async () => {
      document.querySelector('button.flex-1').click();
      await settlePromises();
    });
    expect(saveSkuCost.mock.calls).toEqual([
      ['SKU-00002', 40],
      ['SKU-02999', 5],
    ]);
    expect(onDone).toHaveBeenCalledTimes(1);
  });
});
