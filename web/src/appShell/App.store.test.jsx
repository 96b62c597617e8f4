// The page over a store that fails: the real data layer on a bridge whose
// SQL plugin answers as it does for a corrupt, truncated or read-only
// sku_costs.db. Nothing may be silent, and no profit may pass for one with
// the saved costs.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { flush, nav, pickAmazonReports } from '../testing/uploadSteps.js';
import { oneSkuReport as report } from '../test-fixtures/oneSkuReport.js';

const shell = vi.hoisted(() => ({ fault: null, dialogAnswers: [], costs: [], executed: [] }));

const faults = {
  // The open itself fails: the migrations cannot read the file.
  corrupt: { load: 'file is not a database' },
  // The open succeeds, every statement fails.
  truncated: { select: 'database disk image is malformed', execute: 'database disk image is malformed' },
  // Reads work, writes fail.
  'read-only': { execute: 'attempt to write a readonly database' },
};

vi.mock('../platform/bridge.js', async () => {
  const fail = (kind) => {
    const text = faults[shell.fault]?.[kind];
    if (text) throw new Error(text);
  };
  return {
    ...(await import('../testing/quietShell.js')).quietShellServices(),
    sql: {
      load: vi.fn(async (db) => {
        fail('load');
        return db;
      }),
      select: vi.fn(async (db, query) => {
        fail('select');
        return query.includes('FROM sku_costs') ? shell.costs : [];
      }),
      execute: vi.fn(async (db, query, values) => {
        fail('execute');
        shell.executed.push(values);
        return { rowsAffected: 1, lastInsertId: 1 };
      }),
    },
    invoke: vi.fn(async (command) => {
      if (command === 'parse_amazon_reports') return structuredClone(report);
      return 3;
    }),
    dialog: {
      open: vi.fn(async () => shell.dialogAnswers.shift() ?? null),
      save: vi.fn(async () => '/r/out.csv'),
    },
  };
});


const alerts = () => screen.queryAllByRole('alert').map((el) => el.textContent);

// The page is imported afresh for every test; the first import, which
// transforms the whole page, is done once up front.
vi.setConfig({ testTimeout: 20000 });
beforeAll(() => import('./App.jsx'), 60000);

let log;
beforeEach(() => {
  vi.resetModules();
  vi.clearAllMocks();
  shell.dialogAnswers = [];
  shell.costs = [{ sku: 'MUG', cost_price: 100, updated_at: '2025-07-01 10:00:00' }];
  shell.executed = [];
  localStorage.clear();
  log = vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  log.mockRestore();
});

// A fresh page (the database handle is cached per page) over the store.
async function start(fault) {
  shell.fault = fault;
  const { App } = await import('./App.jsx');
  render(<App />);
  for (let i = 0; i < 4; i++) await flush();
}

async function calculate() {
  await pickAmazonReports(shell.dialogAnswers);
  fireEvent.click(screen.getByText('Calculate net profit'));
  for (let i = 0; i < 4; i++) await flush();
}

describe.each([
  ['corrupt', 'file is not a database'],
  ['truncated', 'database disk image is malformed'],
])('a %s store', (fault, reason) => {
  it('says so on the chooser and in the SKU cost view instead of "No SKUs yet."', async () => {
    await start(fault);
    expect(log).toHaveBeenCalledWith('Could not restore the last session:', expect.any(Error));
    expect(alerts()).toEqual(['Your saved reports could not be loaded: ' + reason]);
    nav('SKU costs');
    expect(alerts()).toEqual(['Your saved cost prices could not be loaded: ' + reason]);
    expect(screen.queryByText('No SKUs yet.')).toBeNull();
    expect(screen.getByText('The saved cost prices could not be loaded.')).toBeTruthy();
  });

  it('still shows the analysis, marked as counted without its costs, and refuses to export it', async () => {
    await start(fault);
    await calculate();
    expect(log).toHaveBeenCalledWith('Could not save the report:', expect.any(Error));
    expect(screen.queryByText('Enter SKU cost prices')).toBeNull();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('June 2025');
    expect(document.querySelector('[data-net]')).toBeTruthy();
    expect(document.querySelector('[data-store-error="costs"]').textContent).toBe(
      'Your saved cost prices could not be loaded: ' +
        reason +
        '. Until they load, every figure here counts cost of goods as ₹0, so profit reads higher than it is.',
    );
    expect(document.querySelector('[data-store-error="save"]').textContent).toBe(
      'This analysis could not be saved, so it will not be in Saved reports: ' + reason,
    );

    fireEvent.click(screen.getByText('Export CSV'));
    await flush();
    expect(screen.getByRole('status').textContent).toBe(
      'Export failed: Your saved cost prices could not be loaded: ' + reason,
    );
    const { invoke } = await import('../platform/bridge.js');
    expect(invoke).not.toHaveBeenCalledWith('write_text_file', expect.anything());
  });
});

describe('a read-only store', () => {
  it('says that the analysis was not saved, and shows the prompt and manager save errors', async () => {
    const reason = 'attempt to write a readonly database';
    await start('read-only');
    await calculate();
    expect(log).toHaveBeenCalledWith('Could not save the report:', expect.any(Error));
    // The upload view's error line, behind the prompt.
    expect(alerts()).toEqual(['This analysis could not be saved, so it will not be in Saved reports: ' + reason]);
    expect(screen.getByText('Enter SKU cost prices')).toBeTruthy();
    const field = document.querySelector('[role=dialog] input[data-sku="MUG"]');
    expect(field.value).toBe('100');

    fireEvent.input(field, { target: { value: '150' } });
    fireEvent.click(screen.getByText('Save & view dashboard'));
    await flush();
    expect(screen.getByText('Failed to save cost prices: ' + reason)).toBeTruthy();

    fireEvent.click(screen.getByText('Skip for now'));
    await flush();
    await flush();
    // The stored cost of 100 is loaded: 1000 − (100 + 24 + 2 × 100).
    expect(document.querySelector('[data-net]').textContent).toContain('₹676');
    expect(document.querySelector('[data-store-error="costs"]')).toBeNull();
    expect(document.querySelector('[data-store-error="save"]').textContent).toContain(reason);

    nav('SKU costs');
    const managed = document.querySelector('input[data-sku="MUG"]');
    fireEvent.input(managed, { target: { value: '175' } });
    fireEvent.blur(managed);
    await flush();
    expect(alerts()).toEqual(['Could not save the cost price of MUG: ' + reason]);
    expect(managed.value).toBe('175');
  });
});
