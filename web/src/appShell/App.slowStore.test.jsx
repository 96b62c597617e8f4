// The page over a slow store: the real data layer and CSV export on a
// bridge whose SQL plugin keeps a cost price's save waiting, as it does
// while another program holds sku_costs.db locked.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { flush, nav, pickAmazonReports } from '../testing/uploadSteps.js';
import { oneSkuReport as report } from '../test-fixtures/oneSkuReport.js';

const shell = vi.hoisted(() => ({
  costs: new Map(),
  held: [],
  dialogAnswers: [],
  saveDialog: null,
  written: [],
  report: null,
}));

vi.mock('../platform/bridge.js', async () => ({
  ...(await import('../testing/quietShell.js')).quietShellServices(),
  sql: {
    load: vi.fn(async (db) => db),
    select: vi.fn(async (db, query) =>
      query.includes('FROM sku_costs')
        ? [...shell.costs].sort().map(([sku, cost_price]) => ({ sku, cost_price, updated_at: '' }))
        : [],
    ),
    // A cost price's save waits until the test lets it end, then is stored
    // or fails.
    execute: vi.fn(async (db, query, values) => {
      if (!query.startsWith('INSERT INTO sku_costs')) return { rowsAffected: 1 };
      await new Promise((resolve, reject) =>
        shell.held.push({
          store: () => {
            shell.costs.set(values[0], values[1]);
            resolve({ rowsAffected: 1 });
          },
          fail: reject,
        }),
      );
    }),
  },
  invoke: vi.fn(async (command, args) => {
    if (command === 'parse_amazon_reports') return structuredClone(shell.report);
    if (command === 'write_text_file') shell.written.push(args.contents);
    return 3;
  }),
  dialog: {
    open: vi.fn(async () => shell.dialogAnswers.shift() ?? null),
    save: vi.fn(() => shell.saveDialog ?? Promise.resolve('/r/out.csv')),
  },
}));

const exportMessage = () => document.querySelector('[data-export-message]');
const cogsRow = (text) => text.split('\r\n').find((row) => row.startsWith('Cost of goods sold,'));

vi.setConfig({ testTimeout: 20000 });
beforeAll(() => import('./App.jsx'), 60000);

beforeEach(() => {
  vi.resetModules();
  vi.clearAllMocks();
  shell.costs = new Map([['MUG', 100]]);
  shell.held = [];
  shell.dialogAnswers = [];
  shell.saveDialog = null;
  shell.written = [];
  shell.report = report;
  localStorage.clear();
});
afterEach(cleanup);

// A fresh page with the analysis's cost-price prompt open.
async function promptOpen() {
  const { App } = await import('./App.jsx');
  render(<App />);
  for (let i = 0; i < 4; i++) await flush();
  await pickAmazonReports(shell.dialogAnswers);
  fireEvent.click(screen.getByText('Calculate net profit'));
  for (let i = 0; i < 4; i++) await flush();
}

// The analysis on the dashboard, then a price of 150 typed in the SKU cost
// view whose save is still waiting, and the dashboard shown again.
async function dashboardWithSaveWaiting() {
  await promptOpen();
  fireEvent.click(screen.getByText('Skip for now'));
  await flush();
  nav('SKU costs');
  const field = document.querySelector('input[data-sku="MUG"]');
  fireEvent.input(field, { target: { value: '150' } });
  fireEvent.blur(field);
  await flush();
  expect(shell.held).toHaveLength(1);
  nav('Dashboard');
}

describe('exporting while a cost price is still being saved', () => {
  it('says so on the dashboard, waits for the save, and writes the file with that price', async () => {
    await dashboardWithSaveWaiting();
    expect(document.querySelector('[data-costs-saving]')).toBeTruthy();
    fireEvent.click(screen.getByText('Export CSV'));
    await flush();
    expect(exportMessage().textContent).toBe('Waiting for your cost prices to be saved before the file is written…');
    expect(document.querySelector('[data-costs-saving]')).toBeNull();
    expect(shell.written).toEqual([]);

    shell.held[0].store();
    for (let i = 0; i < 3; i++) await flush();
    expect(shell.written).toHaveLength(1);
    expect(cogsRow(shell.written[0])).toBe('Cost of goods sold,-300');
    expect(exportMessage().textContent).toBe('Saved to /r/out.csv');
    // 1000 − (100 + 24 + 2 × 150): the dashboard shows what the file holds.
    expect(document.querySelector('[data-net]').textContent).toContain('₹576');
    expect(document.querySelector('[data-costs-saving]')).toBeNull();
  });

  it('takes the prices of the moment the file is chosen, not of the click', async () => {
    await dashboardWithSaveWaiting();
    let choose;
    shell.saveDialog = new Promise((resolve) => (choose = resolve));
    fireEvent.click(screen.getByText('Export CSV'));
    await flush();
    // The save ends while the dialog is open.
    shell.held[0].store();
    for (let i = 0; i < 3; i++) await flush();
    choose('/r/chosen.csv');
    for (let i = 0; i < 3; i++) await flush();
    expect(shell.written).toHaveLength(1);
    expect(cogsRow(shell.written[0])).toBe('Cost of goods sold,-300');
    expect(exportMessage().textContent).toBe('Saved to /r/chosen.csv');
  });

  it('refuses with a plain text when the save waited for fails', async () => {
    await dashboardWithSaveWaiting();
    fireEvent.click(screen.getByText('Export CSV'));
    await flush();
    shell.held[0].fail(new Error('database is locked'));
    for (let i = 0; i < 3; i++) await flush();
    expect(shell.written).toEqual([]);
    expect(exportMessage().textContent).toBe(
      'Export failed: A cost price you entered could not be saved, so the file would not carry it: database is locked',
    );
    expect(screen.getByText('Export CSV').closest('button').disabled).toBe(false);

    // Nothing is waiting any more: the next export writes the saved price.
    fireEvent.click(screen.getByText('Export CSV'));
    for (let i = 0; i < 3; i++) await flush();
    expect(shell.written).toHaveLength(1);
    expect(cogsRow(shell.written[0])).toBe('Cost of goods sold,-200');
  });
});

describe('a price typed while an earlier save of the same SKU waits', () => {
  it('is the one kept, though the earlier one is sent later', async () => {
    shell.report = { ...report, skuBreakdown: ['MUG', 'CUP'].map((sku) => ({ ...report.skuBreakdown[0], sku })) };
    await promptOpen();
    const type = (sku, text) =>
      fireEvent.input(document.querySelector(`[role=dialog] input[data-sku="${sku}"]`), { target: { value: text } });
    type('MUG', '150');
    type('CUP', '60');
    fireEvent.click(screen.getByText('Save & view dashboard'));
    await flush();
    // MUG's save waits in the store; the seller leaves the prompt saving,
    // opens it again and types another price for CUP.
    fireEvent.click(screen.getByText('Skip for now'));
    await flush();
    fireEvent.click(screen.getByText('Edit SKU costs'));
    type('CUP', '75');
    fireEvent.click(screen.getByText('Save & view dashboard'));
    await flush();
    // The store answers its saves one after the other, in the order they came.
    while (shell.held.length > 0) {
      shell.held.shift().store();
      for (let i = 0; i < 3; i++) await flush();
    }
    expect(Object.fromEntries(shell.costs)).toEqual({ MUG: 150, CUP: 75 });
    expect(screen.queryByText('Enter SKU cost prices')).toBeNull();
    expect(document.querySelector('input[data-sku]')).toBeNull();
  });
});
