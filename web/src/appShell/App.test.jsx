import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/preact';
import { flush, nav, pickAmazonReports } from '../testing/uploadSteps.js';

const shell = vi.hoisted(() => ({ update: null, dialogAnswers: [] }));

vi.mock('../platform/bridge.js', async () => ({
  ...(await import('../testing/quietShell.js')).quietShellServices(),
  updater: {
    check: vi.fn(async () => shell.update),
    downloadAndInstall: vi.fn(),
  },
  dialog: { open: vi.fn(async () => shell.dialogAnswers.shift() ?? null) },
}));

vi.mock('../dataLayer/index.js', async (importOriginal) => ({
  ...(await importOriginal()),
  loadSkuCosts: vi.fn(),
  listReports: vi.fn(),
  loadLatestReport: vi.fn(),
  loadReport: vi.fn(),
  saveReport: vi.fn(),
  saveReportAhead: vi.fn(() => true),
  saveSkuCost: vi.fn(async () => {}),
  countOrdersRows: vi.fn(async () => 12),
  countTransactionsRows: vi.fn(async () => 34),
  parseAmazonReports: vi.fn(),
}));

vi.mock('../csvExport/index.js', () => ({ exportReportCsv: vi.fn(async () => null) }));

import { exportReportCsv } from '../csvExport/index.js';
import { updater } from '../platform/bridge.js';
import {
  listReports,
  loadLatestReport,
  loadReport,
  loadSkuCosts,
  parseAmazonReports,
  saveReport,
  saveReportAhead,
  saveSkuCost,
} from '../dataLayer/index.js';
import { App } from './App.jsx';
import { oneSkuReport as report } from '../test-fixtures/oneSkuReport.js';

const savedRow = { id: 7, marketplace: 'amazon', period_key: '2025-06', label: 'June 2025', saved_at: '2025-07-21T10:00:00Z' };

// The cost rows when MUG alone has a price, `cost`.
const mugAt = (cost) => [{ sku: 'MUG', cost_price: cost, updated_at: '' }];

async function start() {
  render(<App />);
  await flush();
  await flush();
}

beforeEach(() => {
  vi.clearAllMocks();
  shell.update = null;
  shell.dialogAnswers = [];
  localStorage.clear();
  document.documentElement.className = '';
  loadSkuCosts.mockResolvedValue([]);
  listReports.mockResolvedValue([]);
  loadLatestReport.mockResolvedValue(null);
  loadReport.mockResolvedValue(null);
  saveReport.mockResolvedValue(undefined);
});
afterEach(cleanup);

describe('start-up', () => {
  it('opens on the upload view; the dashboard waits for a report', async () => {
    await start();
    expect(screen.getByText('Which marketplace?')).toBeTruthy();
    expect(screen.getByText('Version 1.0.0')).toBeTruthy();
    nav('Dashboard');
    expect(screen.getByText('No report loaded yet')).toBeTruthy();
    fireEvent.click(screen.getByText('Go to Upload Reports'));
    expect(screen.getByText('Which marketplace?')).toBeTruthy();
  });

  it('restores the newest analysis without leaving the upload view', async () => {
    loadLatestReport.mockResolvedValue({ meta: savedRow, report });
    listReports.mockResolvedValue([savedRow]);
    await start();
    expect(screen.getByText('Which marketplace?')).toBeTruthy();
    expect(screen.getByText('Amazon · saved 21 Jul 2025')).toBeTruthy();
    nav('Dashboard');
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('June 2025');
  });

  it('logs a failed restore and opens with what it had', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('no database');
    listReports.mockRejectedValue(failure);
    await start();
    expect(log).toHaveBeenCalledWith('Could not restore the last session:', failure);
    expect(loadLatestReport).not.toHaveBeenCalled();
    expect(screen.getByText('Which marketplace?')).toBeTruthy();
    log.mockRestore();
  });

  it('offers an update once the page is up', async () => {
    shell.update = { version: '1.2.0', rid: 1 };
    await start();
    expect(screen.getByText('Version 1.2.0 is available.')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Not now'));
    expect(screen.queryByText('Version 1.2.0 is available.')).toBeNull();
    expect(updater.check).toHaveBeenCalledTimes(1);
  });
});

describe('a new analysis', () => {
  async function calculate(parsed = report) {
    await start();
    await pickAmazonReports(shell.dialogAnswers);
    parseAmazonReports.mockResolvedValue(parsed);
    fireEvent.click(screen.getByText('Calculate net profit'));
    await flush();
    await flush();
  }

  // Holds the next load of the cost rows until the function answered here
  // is called with its rows.
  function holdCostsLoad() {
    let answer;
    loadSkuCosts.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    return answer;
  }

  it('is saved under its period, then the prompt opens over the upload view', async () => {
    listReports.mockResolvedValueOnce([]).mockResolvedValue([savedRow]);
    await calculate();
    expect(saveReport).toHaveBeenCalledWith('amazon', '2025-06', 'June 2025', report);
    expect(listReports).toHaveBeenCalledTimes(2);
    expect(screen.getByText('Enter SKU cost prices')).toBeTruthy();
    expect(screen.getByText('Upload Amazon reports')).toBeTruthy();

    fireEvent.input(document.querySelector('input[data-sku="MUG"]'), { target: { value: '100' } });
    loadSkuCosts.mockResolvedValue(mugAt(100));
    fireEvent.click(screen.getByText('Save & view dashboard'));
    await flush();
    await flush();
    expect(saveSkuCost).toHaveBeenCalledWith('MUG', 100);
    expect(screen.queryByText('Enter SKU cost prices')).toBeNull();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('June 2025');
    // 1000 − (100 + 24 + 2 × 100 + 0)
    expect(document.querySelector('[data-net]').textContent).toContain('₹676');
  });

  it('is filed under the marketplace whose reports were analysed, though the choice changed meanwhile', async () => {
    const { onAnswerHeld } = await import('../platform/bridge.js');
    const { HeldAnswer, keepAnswerText } = await import('../platform/answerText.js');
    await start();
    await pickAmazonReports(shell.dialogAnswers);
    let answer;
    parseAmazonReports.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    fireEvent.click(screen.getByText('Calculate net profit'));
    await flush();
    // The seller turns to another marketplace before any of the answer has come.
    fireEvent.click(screen.getByText('Change marketplace'));
    fireEvent.click(screen.getByText('Flipkart'));
    // The head of the answer comes: its save begins under Amazon.
    const held = new HeldAnswer('1');
    vi.mocked(onAnswerHeld).mock.calls.at(-1)[0]({ command: 'parse_amazon_reports', head: report, held });
    expect(saveReportAhead).toHaveBeenCalledWith('amazon', report, held);
    const parsed = structuredClone(report);
    keepAnswerText(parsed, held);
    answer(parsed);
    await flush();
    await flush();
    expect(saveReport).toHaveBeenCalledWith('amazon', '2025-06', 'June 2025', parsed);
    fireEvent.click(screen.getByText('Skip for now'));
    await flush();
    expect(screen.getByText('Amazon · payments to 20 Jul 2025')).toBeTruthy();
    fireEvent.click(screen.getByText('Export CSV'));
    await flush();
    expect(exportReportCsv).toHaveBeenCalledWith(parsed, expect.any(Function), 'Amazon');
    // The choice itself stays the seller's.
    nav('Upload reports');
    fireEvent.click(screen.getByText('Flipkart'));
    expect(screen.getByText('Upload Flipkart reports')).toBeTruthy();
  });

  it('gives a second analysis that reaches an open prompt a prompt of its own', async () => {
    await calculate();
    expect(screen.getByText(/^1 still missing a cost price/)).toBeTruthy();
    fireEvent.input(document.querySelector('input[data-sku="MUG"]'), { target: { value: '5' } });
    expect(screen.queryByText(/still missing a cost price/)).toBeNull();
    // Another pair is calculated (from behind the prompt) and answers.
    const skus = ['LAMP', 'TRAY', 'BOWL'].map((sku) => ({ ...report.skuBreakdown[0], sku }));
    parseAmazonReports.mockResolvedValue({ ...report, ordersMonth: '2025-07', skuBreakdown: skus });
    fireEvent.click(screen.getByText('Calculate net profit'));
    await flush();
    await flush();
    expect(screen.getByText(/^3 SKUs in this report\./)).toBeTruthy();
    expect(screen.getByText(/^3 still missing a cost price/)).toBeTruthy();
    fireEvent.click(screen.getByText('Save & view dashboard'));
    await flush();
    expect(saveSkuCost).not.toHaveBeenCalled();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('July 2025');
  });

  it('draws the dashboard at once when nothing was saved since the cost prices were loaded', async () => {
    loadSkuCosts.mockResolvedValue(mugAt(100));
    await calculate();
    const answerReload = holdCostsLoad();
    fireEvent.click(screen.getByText('Skip for now'));
    await flush();
    // Drawn with the rows in hand while the reload is still on its way.
    expect(loadSkuCosts).toHaveBeenCalledTimes(3);
    expect(document.querySelector('[data-net]').textContent).toContain('₹676');
    answerReload(mugAt(50));
    await flush();
    // Another program changed the price meanwhile: the dashboard follows.
    expect(document.querySelector('[data-net]').textContent).toContain('₹776');
  });

  it('keeps the rows of the newest reload when an older one answers after it', async () => {
    loadSkuCosts.mockResolvedValue(mugAt(100));
    await calculate();
    const answerOld = holdCostsLoad();
    fireEvent.click(screen.getByText('Skip for now'));
    await flush();
    nav('SKU costs');
    loadSkuCosts.mockResolvedValue(mugAt(150));
    fireEvent.input(document.querySelector('input[data-sku="MUG"]'), { target: { value: '150' } });
    fireEvent.blur(document.querySelector('input[data-sku="MUG"]'));
    await flush();
    answerOld(mugAt(100));
    await flush();
    nav('Dashboard');
    // 1000 − (100 + 24 + 2 × 150)
    expect(document.querySelector('[data-net]').textContent).toContain('₹576');
  });

  it('waits for the reload when a price was saved in the prompt', async () => {
    await calculate();
    const answerReload = holdCostsLoad();
    const { saveSkuCost: realSave } = await vi.importActual('../dataLayer/index.js');
    saveSkuCost.mockImplementation(async (sku, price) => {
      // Counts as a save the page began, as the real one does.
      await realSave(sku, price).catch(() => {});
    });
    fireEvent.input(document.querySelector('input[data-sku="MUG"]'), { target: { value: '100' } });
    fireEvent.click(screen.getByText('Save & view dashboard'));
    await flush();
    expect(screen.getByText('Enter SKU cost prices')).toBeTruthy();
    answerReload(mugAt(100));
    await flush();
    expect(screen.queryByText('Enter SKU cost prices')).toBeNull();
    expect(document.querySelector('[data-net]').textContent).toContain('₹676');
  });

  it('stays loaded when it cannot be saved', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('disk full');
    saveReport.mockRejectedValue(failure);
    await calculate();
    expect(log).toHaveBeenCalledWith('Could not save the report:', failure);
    expect(screen.getByText('Enter SKU cost prices')).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe(
      'This analysis could not be saved, so it will not be in Saved reports: disk full',
    );
    fireEvent.click(screen.getByText('Skip for now'));
    await flush();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('June 2025');
    expect(screen.getByRole('alert').textContent).toBe(
      'This analysis could not be saved, so it will not be in Saved reports: disk full',
    );
    log.mockRestore();
  });

  it('files it under the chosen marketplace; a failed reload when the prompt is done says so on the dashboard', async () => {
    await calculate({ ...report, marketplace: 'flipkart' });
    expect(saveReport.mock.calls[0][0]).toBe('amazon');
    loadSkuCosts.mockRejectedValueOnce(new Error('locked'));
    fireEvent.click(screen.getByText('Skip for now'));
    await flush();
    expect(screen.queryByText('Enter SKU cost prices')).toBeNull();
    expect(screen.getByText('Amazon · payments to 20 Jul 2025')).toBeTruthy();
    expect(document.querySelector('[data-store-error="costs"]').textContent).toMatch(
      /^Your saved cost prices could not be loaded: locked\. /,
    );
    // The next load that works takes the warning away.
    nav('SKU costs');
    expect(screen.getByRole('alert').textContent).toBe('Your saved cost prices could not be loaded: locked');
    fireEvent.input(document.querySelector('input[data-sku="MUG"]'), { target: { value: '5' } });
    fireEvent.blur(document.querySelector('input[data-sku="MUG"]'));
    await flush();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('goes to the dashboard without the prompt when the cost prices cannot be reloaded', async () => {
    loadSkuCosts.mockResolvedValueOnce([]).mockRejectedValue(new Error('gone'));
    await calculate();
    expect(screen.queryByText('Enter SKU cost prices')).toBeNull();
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('June 2025');
    expect(screen.getByRole('alert').textContent).toContain('Your saved cost prices could not be loaded: gone.');
  });

  it('reloads the cost prices once more when saves end after "Skip for now"', async () => {
    const twoSkus = {
      ...report,
      skuBreakdown: [
        { ...report.skuBreakdown[0], sku: 'A' },
        { ...report.skuBreakdown[0], sku: 'B' },
      ],
    };
    await calculate(twoSkus);
    let finishB;
    saveSkuCost.mockResolvedValueOnce(undefined).mockReturnValueOnce(new Promise((resolve) => (finishB = resolve)));
    fireEvent.input(document.querySelector('input[data-sku="A"]'), { target: { value: '10' } });
    fireEvent.input(document.querySelector('input[data-sku="B"]'), { target: { value: '20' } });
    fireEvent.click(screen.getByText('Save & view dashboard'));
    await flush();
    loadSkuCosts.mockResolvedValue([{ sku: 'A', cost_price: 10, updated_at: '' }]);
    fireEvent.click(screen.getByText('Skip for now'));
    await flush();
    nav('SKU costs');
    expect(screen.getByText('1 of 2 still need a cost price')).toBeTruthy();
    const loads = loadSkuCosts.mock.calls.length;

    loadSkuCosts.mockResolvedValue([
      { sku: 'A', cost_price: 10, updated_at: '' },
      { sku: 'B', cost_price: 20, updated_at: '' },
    ]);
    finishB();
    await flush();
    await flush();
    expect(loadSkuCosts.mock.calls.length).toBe(loads + 1);
    expect(screen.queryByText(/still need a cost price/)).toBeNull();
    expect(document.querySelector('input[data-sku="B"]').value).toBe('20');
    // Nothing was closed or switched: still the SKU cost view.
    expect(screen.getByText('SKU cost manager')).toBeTruthy();
  });
});

describe('views', () => {
  it('reopen the upload view at the chooser with no files', async () => {
    await start();
    fireEvent.click(screen.getByText('Amazon'));
    shell.dialogAnswers.push('/r/orders.txt');
    fireEvent.click(screen.getAllByText('Browse')[0]);
    await flush();
    expect(screen.getByText('orders.txt')).toBeTruthy();
    nav('SKU costs');
    expect(screen.getByText('SKU cost manager')).toBeTruthy();
    nav('Upload reports');
    expect(screen.getByText('Which marketplace?')).toBeTruthy();
    fireEvent.click(screen.getByText('Amazon'));
    expect(screen.queryByText('orders.txt')).toBeNull();
  });
});

describe('saved analyses and the theme', () => {
  it('opens a saved analysis without the prompt, and refreshes the list for a broken one', async () => {
    listReports.mockResolvedValue([savedRow]);
    await start();
    loadReport.mockResolvedValueOnce(null);
    fireEvent.click(screen.getByText('June 2025'));
    await flush();
    expect(listReports).toHaveBeenCalledTimes(2);
    expect(screen.getByText('Which marketplace?')).toBeTruthy();

    loadReport.mockResolvedValueOnce({ meta: savedRow, report });
    fireEvent.click(screen.getByText('June 2025'));
    await flush();
    expect(loadReport).toHaveBeenLastCalledWith(7);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('June 2025');
    expect(screen.queryByText('Enter SKU cost prices')).toBeNull();

    fireEvent.click(screen.getByText('New report'));
    nav('Dashboard');
    expect(screen.getByText('No report loaded yet')).toBeTruthy();
  });

  it('switches the theme and remembers it', async () => {
    localStorage.setItem('theme', 'light');
    await start();
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    fireEvent.click(screen.getByText('Dark mode'));
    await flush();
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(localStorage.getItem('theme')).toBe('dark');
    expect(screen.getByText('Light mode')).toBeTruthy();
  });
});
