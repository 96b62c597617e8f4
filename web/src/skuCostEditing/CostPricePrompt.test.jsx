import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';

vi.mock('../dataLayer/index.js', async (importOriginal) => ({
  ...(await importOriginal()),
  saveSkuCost: vi.fn(),
}));

import { saveSkuCost } from '../dataLayer/index.js';
import { CostPricePrompt } from './CostPricePrompt.jsx';

const rows = [
  { sku: 'MUG', unitsSold: 10 },
  { sku: 'LAMP', unitsSold: 5 },
  { sku: 'TRAY', unitsSold: 1 },
  { sku: 'BOWL', unitsSold: 3 },
];
const existing = [
  { sku: 'MUG', cost_price: 250, updated_at: '' },
  { sku: 'TRAY', cost_price: 99.5, updated_at: '' },
];

const field = (sku) => document.querySelector(`input[data-sku="${sku}"]`);
const type = (sku, text) => fireEvent.input(field(sku), { target: { value: text } });
const saveButton = () => screen.getByRole('button', { name: /Save & view dashboard|Saving…/ });
const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => vi.clearAllMocks());
afterEach(cleanup);

describe('CostPricePrompt', () => {
  it('prefills saved prices and counts the empty ones', () => {
    render(<CostPricePrompt skuBreakdown={rows} existingCosts={existing} onDone={() => {}} />);
    expect(rows.map((r) => field(r.sku).value)).toEqual(['250', '', '99.5', '']);
    expect(screen.getByText('4 SKUs in this report. Enter the per-unit cost price for each to get net profit.')).toBeTruthy();
    expect(
      screen.getByText('2 still missing a cost price — those count as ₹0 COGS, so profit will read higher than it is.'),
    ).toBeTruthy();
    type('BOWL', 'abc');
    expect(screen.getByText(/^1 still missing a cost price/)).toBeTruthy();
    // Clearing a saved price counts it missing again; spaces are still blank.
    for (const [sku, text, missing] of [
      ['MUG', '', 2],
      ['LAMP', '  ', 2],
      ['BOWL', '', 3],
      ['MUG', '7', 2],
    ]) {
      type(sku, text);
      expect(screen.getByText(new RegExp('^' + missing + ' still missing a cost price'))).toBeTruthy();
    }
  });

  it('saves changed prices one after the other, then calls onDone', async () => {
    const pending = [];
    saveSkuCost.mockImplementation((sku, price) => new Promise((resolve) => pending.push({ sku, price, resolve })));
    const onDone = vi.fn();
    render(<CostPricePrompt skuBreakdown={rows} existingCosts={existing} onDone={onDone} />);
    type('MUG', '250.0'); // unchanged: skipped
    type('LAMP', '1200');
    type('TRAY', '80');
    type('BOWL', '1,5'); // not a number: skipped
    fireEvent.click(saveButton());
    await flush();
    expect(saveButton().textContent).toBe('Saving…');
    expect(saveButton().disabled).toBe(true);
    expect(pending.map((p) => [p.sku, p.price])).toEqual([['LAMP', 1200]]);
    pending[0].resolve();
    await flush();
    expect(pending.map((p) => [p.sku, p.price])).toEqual([
      ['LAMP', 1200],
      ['TRAY', 80],
    ]);
    expect(onDone).not.toHaveBeenCalled();
    pending[1].resolve();
    await flush();
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('follows a reload of the prices in the fields not typed in, and saves only what was typed', async () => {
    saveSkuCost.mockResolvedValue(undefined);
    const onDone = vi.fn();
    const prompt = (costs) => <CostPricePrompt skuBreakdown={rows} existingCosts={costs} onDone={onDone} />;
    const { rerender } = render(prompt(existing));
    type('LAMP', '40');
    // Prices saved elsewhere meanwhile (the SKU cost view) come in with a reload.
    rerender(
      prompt([
        { sku: 'BOWL', cost_price: 12, updated_at: '' },
        { sku: 'LAMP', cost_price: 35, updated_at: '' },
        { sku: 'MUG', cost_price: 473.98, updated_at: '' },
        { sku: 'TRAY', cost_price: 99.5, updated_at: '' },
      ]),
    );
    expect(rows.map((r) => field(r.sku).value)).toEqual(['473.98', '40', '99.5', '12']);
    expect(screen.queryByText(/still missing a cost price/)).toBeNull();
    type('TRAY', '');
    expect(screen.getByText(/^1 still missing a cost price/)).toBeTruthy();
    fireEvent.click(saveButton());
    await flush();
    expect(saveSkuCost.mock.calls).toEqual([['LAMP', 40]]);
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('stops at the first failed save and shows why', async () => {
    saveSkuCost.mockResolvedValueOnce(undefined).mockRejectedValueOnce('database is locked');
    const onDone = vi.fn();
    render(<CostPricePrompt skuBreakdown={rows} existingCosts={[]} onDone={onDone} />);
    type('MUG', '1');
    type('LAMP', '2');
    type('TRAY', '3');
    fireEvent.click(saveButton());
    await flush();
    expect(saveSkuCost.mock.calls).toEqual([
      ['MUG', 1],
      ['LAMP', 2],
    ]);
    expect(screen.getByRole('alert').textContent).toBe('Failed to save cost prices: database is locked');
    expect(onDone).not.toHaveBeenCalled();
    expect(saveButton().disabled).toBe(false);
    expect(field('TRAY').value).toBe('3');
  });

  it('skips without saving, and an empty report leads straight on', async () => {
    const onDone = vi.fn();
    const { unmount } = render(<CostPricePrompt skuBreakdown={rows} existingCosts={[]} onDone={onDone} />);
    type('MUG', '5');
    fireEvent.click(screen.getByText('Skip for now'));
    expect(onDone).toHaveBeenCalledTimes(1);
    unmount();

    render(<CostPricePrompt skuBreakdown={[]} existingCosts={existing} onDone={onDone} />);
    expect(screen.getByText(/^0 SKUs in this report\./)).toBeTruthy();
    fireEvent.click(saveButton());
    await flush();
    expect(onDone).toHaveBeenCalledTimes(2);
    expect(saveSkuCost).not.toHaveBeenCalled();
  });

  it('finishes saving after "Skip for now" closed it, then reloads once without closing it again', async () => {
    const pending = [];
    saveSkuCost.mockImplementation((sku, price) => new Promise((resolve) => pending.push({ sku, price, resolve })));
    const onDone = vi.fn();
    const onSavedAfterClose = vi.fn();
    const { unmount } = render(
      <CostPricePrompt skuBreakdown={rows} existingCosts={[]} onDone={onDone} onSavedAfterClose={onSavedAfterClose} />,
    );
    type('MUG', '10');
    type('LAMP', '20');
    fireEvent.click(saveButton());
    await flush();
    fireEvent.click(screen.getByText('Skip for now'));
    expect(onDone).toHaveBeenCalledTimes(1);
    unmount();
    pending[0].resolve();
    await flush();
    expect(onSavedAfterClose).not.toHaveBeenCalled();
    pending[1].resolve();
    await flush();
    expect(pending.map((p) => [p.sku, p.price])).toEqual([
      ['MUG', 10],
      ['LAMP', 20],
    ]);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(onSavedAfterClose).toHaveBeenCalledTimes(1);
  });

  it('reloads after a failed save that ends after it closed, and not when nothing was saved', async () => {
    let fail;
    saveSkuCost.mockResolvedValueOnce(undefined).mockReturnValueOnce(new Promise((_, reject) => (fail = reject)));
    const onSavedAfterClose = vi.fn();
    const { unmount } = render(
      <CostPricePrompt skuBreakdown={rows} existingCosts={[]} onDone={() => {}} onSavedAfterClose={onSavedAfterClose} />,
    );
    type('MUG', '10');
    type('LAMP', '20');
    fireEvent.click(saveButton());
    await flush();
    unmount();
    fail('disk full');
    await flush();
    // MUG stays saved, so the rows are reloaded.
    expect(onSavedAfterClose).toHaveBeenCalledTimes(1);

    const onDone = vi.fn();
    render(<CostPricePrompt skuBreakdown={rows} existingCosts={[]} onDone={onDone} onSavedAfterClose={onSavedAfterClose} />);
    fireEvent.click(saveButton());
    await flush();
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(onSavedAfterClose).toHaveBeenCalledTimes(1);
  });

  it('does not close on Escape or a click on the backdrop', () => {
    const onDone = vi.fn();
    render(<CostPricePrompt skuBreakdown={rows} existingCosts={[]} onDone={onDone} />);
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByRole('dialog'));
    expect(onDone).not.toHaveBeenCalled();
  });
});
