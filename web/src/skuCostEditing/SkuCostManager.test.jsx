import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';

vi.mock('../dataLayer/index.js', async (importOriginal) => ({
  ...(await importOriginal()),
  saveSkuCost: vi.fn(async () => {}),
}));

import { saveSkuCost } from '../dataLayer/index.js';
import { settlePromises } from '../testing/settle.js';
import { SkuCostManager, costSaveDelayMs } from './SkuCostManager.jsx';

const report = {
  skuBreakdown: [
    { sku: 'MUG', productName: 'Coffee mug', unitsSold: 10, netProductSales: 5000, attributedFees: 1000, unitsKept: 9 },
    { sku: 'LAMP', productName: 'Desk lamp', unitsSold: 5, netProductSales: 9000, attributedFees: 2000, unitsKept: 4 },
    { sku: 'TRAY', productName: 'Serving tray', unitsSold: 2, netProductSales: null, attributedFees: 100, unitsKept: 2 },
  ],
};
const costs = [{ sku: 'MUG', cost_price: 250, updated_at: '2025-07-01 10:00:00' }];

const field = (sku) => document.querySelector(`input[data-sku="${sku}"]`);
const type = (sku, text) => fireEvent.input(field(sku), { target: { value: text } });
const row = (sku) => field(sku).closest('tr');
const advance = (ms) =>
  act(async () => {
    vi.advanceTimersByTime(ms);
    await settlePromises();
  });

beforeEach(() => {
  vi.useFakeTimers();
  vi.clearAllMocks();
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('SkuCostManager saving', () => {
  it('saves each SKU 500 ms after its own last change', async () => {
    const onChanged = vi.fn(async () => {});
    render(<SkuCostManager report={report} marketplace="amazon" skuCosts={costs} onChanged={onChanged} />);
    type('LAMP', '3');
    await advance(200);
    type('LAMP', '30');
    await advance(100);
    type('TRAY', '15');
    // LAMP last changed at 200 ms, TRAY at 300 ms.
    await advance(399);
    expect(saveSkuCost).not.toHaveBeenCalled();
    await advance(1);
    expect(saveSkuCost).toHaveBeenCalledTimes(1);
    expect(saveSkuCost).toHaveBeenLastCalledWith('LAMP', 30);
    await advance(99);
    expect(saveSkuCost).toHaveBeenCalledTimes(1);
    await advance(1);
    expect(saveSkuCost).toHaveBeenCalledTimes(2);
    expect(saveSkuCost).toHaveBeenLastCalledWith('TRAY', 15);
    expect(onChanged).toHaveBeenCalledTimes(2);
  });

  it('saves at once on blur and drops the pending timer', async () => {
    render(<SkuCostManager report={report} marketplace="amazon" skuCosts={costs} onChanged={async () => {}} />);
    type('LAMP', '0');
    fireEvent.blur(field('LAMP'));
    await advance(0);
    expect(saveSkuCost).toHaveBeenCalledWith('LAMP', 0);
    await advance(costSaveDelayMs * 2);
    expect(saveSkuCost).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['250.0', 'the saved price again'],
    ['1,200', 'not a number'],
    ['   ', 'empty'],
  ])('saves nothing for %j (%s)', async (text) => {
    render(<SkuCostManager report={report} marketplace="amazon" skuCosts={costs} onChanged={async () => {}} />);
    type('MUG', text);
    await advance(costSaveDelayMs);
    fireEvent.blur(field('MUG'));
    await advance(0);
    expect(saveSkuCost).not.toHaveBeenCalled();
  });

  it('shows "saving…" while a save runs and drops it after a failure', async () => {
    let fail;
    saveSkuCost.mockImplementationOnce(() => new Promise((_, reject) => (fail = reject)));
    const onChanged = vi.fn(async () => {});
    render(<SkuCostManager report={report} marketplace="amazon" skuCosts={costs} onChanged={onChanged} />);
    type('LAMP', '99');
    await advance(costSaveDelayMs);
    expect(row('LAMP').textContent).toContain('saving…');
    await act(async () => {
      fail(new Error('disk full'));
      await settlePromises();
    });
    expect(row('LAMP').textContent).not.toContain('saving…');
    expect(field('LAMP').value).toBe('99');
    expect(onChanged).not.toHaveBeenCalled();
  });

  it('drops pending saves when the view closes', async () => {
    const { unmount } = render(
      <SkuCostManager report={report} marketplace="amazon" skuCosts={costs} onChanged={async () => {}} />,
    );
    type('LAMP', '40');
    unmount();
    await advance(costSaveDelayMs * 2);
    expect(saveSkuCost).not.toHaveBeenCalled();
  });
});

describe('SkuCostManager display', () => {
  it('shows live profit, the missing count and the search', async () => {
    render(<SkuCostManager report={report} marketplace="amazon" skuCosts={costs} onChanged={async () => {}} />);
    // 5000 − 1000 − 9 × 250
    expect(row('MUG').lastChild.textContent).toBe('₹1,750');
    expect(row('LAMP').lastChild.textContent).toBe('—');
    expect(screen.getByText('2 of 3 still need a cost price')).toBeTruthy();

    type('LAMP', '3000');
    // 9000 − 2000 − 4 × 3000
    expect(row('LAMP').lastChild.textContent).toBe('−₹5,000');
    expect(row('LAMP').lastChild.className).toContain('text-red-600');
    type('LAMP', '1,200');
    expect(row('LAMP').lastChild.textContent).toBe('₹7,000');
    // The null net sales count as 0.
    type('TRAY', '10');
    expect(row('TRAY').lastChild.textContent).toBe('−₹120');

    fireEvent.input(screen.getByPlaceholderText('Search SKU or product name…'), { target: { value: ' serving ' } });
    expect(field('TRAY')).toBeTruthy();
    expect(field('MUG')).toBeNull();
    fireEvent.input(screen.getByPlaceholderText('Search SKU or product name…'), { target: { value: 'zzz' } });
    expect(screen.getByText('No SKUs match your search.')).toBeTruthy();
    fireEvent.input(screen.getByPlaceholderText('Search SKU or product name…'), { target: { value: '   ' } });
    expect(document.querySelectorAll('input[data-sku]').length).toBe(3);
  });

  it('without a report lists the saved SKUs in two columns', () => {
    render(<SkuCostManager report={null} marketplace={null} skuCosts={[]} onChanged={async () => {}} />);
    expect([...document.querySelectorAll('th')].map((th) => th.textContent)).toEqual(['SKU', 'Cost price']);
    expect(screen.getByText('No SKUs yet.').getAttribute('colspan')).toBe('2');
    expect(
      screen.getByText('Upload a report to see units and profit per SKU. You can enter cost prices ahead of time.'),
    ).toBeTruthy();
  });
});
