import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';

const shell = vi.hoisted(() => ({ dropHandler: null, dialogAnswers: [], counts: {}, flipkartUsable: false }));

vi.mock('../platform/bridge.js', () => ({
  dialog: { open: vi.fn(async () => shell.dialogAnswers.shift() ?? null) },
  onDragDropEvent: vi.fn(async (handler) => {
    shell.dropHandler = handler;
    return () => {
      shell.dropHandler = null;
    };
  }),
}));

vi.mock('../dataLayer/index.js', async (importOriginal) => ({
  ...(await importOriginal()),
  countOrdersRows: vi.fn((path) => (shell.counts[path] ?? (() => Promise.resolve(10)))()),
  countTransactionsRows: vi.fn((path) => (shell.counts[path] ?? (() => Promise.resolve(20)))()),
  countFlipkartOrdersRows: vi.fn((path) => (shell.counts[path] ?? (() => Promise.resolve(30)))()),
  countFlipkartSettlementRows: vi.fn((path) => (shell.counts[path] ?? (() => Promise.resolve(40)))()),
  parseAmazonReports: vi.fn(),
  parseFlipkartReports: vi.fn(),
  deleteReport: vi.fn(async () => {}),
}));

// The Flipkart entry is wired but not offered; a test can make it usable to
// reach its several-file and optional slots.
vi.mock('./catalogue.js', async (importOriginal) => {
  const real = await importOriginal();
  return {
    ...real,
    marketplaceById: (id) => {
      const entry = real.marketplaceById(id);
      return shell.flipkartUsable && entry.id === 'flipkart' ? { ...entry, available: true } : entry;
    },
  };
});

import { dialog } from '../platform/bridge.js';
import {
  countFlipkartSettlementRows,
  countOrdersRows,
  deleteReport,
  parseAmazonReports,
  parseFlipkartReports,
} from '../dataLayer/index.js';
import { UploadView } from './UploadView.jsx';

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

function Harness(props) {
  return (
    <UploadView
      marketplace="amazon"
      onMarketplaceChange={() => {}}
      onParsed={() => {}}
      savedReports={[]}
      onOpenSaved={() => {}}
      onSavedReportsChanged={() => {}}
      {...props}
    />
  );
}

async function openAmazon(props = {}) {
  const onMarketplaceChange = vi.fn();
  render(<Harness onMarketplaceChange={onMarketplaceChange} {...props} />);
  fireEvent.click(screen.getByText('Amazon'));
  await flush();
  return { onMarketplaceChange };
}

async function browse(index, answer) {
  shell.dialogAnswers.push(answer);
  const buttons = screen
    .getAllByRole('button')
    .filter((b) => ['Browse', 'Choose a different file', 'Add another file'].includes(b.textContent));
  fireEvent.click(buttons[index]);
  await flush();
}

function calculateButton() {
  return screen.getByRole('button', { name: /Calculate net profit|Calculating…/ });
}

beforeEach(() => {
  shell.dialogAnswers = [];
  shell.counts = {};
  shell.flipkartUsable = false;
  vi.clearAllMocks();
});
afterEach(() => {
  cleanup();
  delete globalThis.devicePixelRatio;
});

describe('the Calculate rule', () => {
  it('names the missing reports until both are chosen', async () => {
    await openAmazon();
    expect(calculateButton().disabled).toBe(true);
    expect(screen.getByText('Still needed: orders report, transaction report')).toBeTruthy();

    await browse(0, '/r/orders.txt');
    expect(screen.getByText('Still needed: transaction report')).toBeTruthy();
    expect(screen.getByText('10 rows detected')).toBeTruthy();

    await browse(1, '/r/payments.csv');
    expect(calculateButton().disabled).toBe(false);
    expect(screen.queryByText(/^Still needed: /)).toBeNull();
  });

  it('is not held back by a failed or running row count', async () => {
    const running = deferred();
    shell.counts['/r/orders.txt'] = () => running.promise;
    shell.counts['/r/bad.csv'] = () => Promise.reject('The transaction report /r/bad.csv lacks columns: type.');
    await openAmazon();
    await browse(0, '/r/orders.txt');
    await browse(1, '/r/bad.csv');
    expect(screen.getByText('Reading…')).toBeTruthy();
    expect(screen.getByText('The transaction report /r/bad.csv lacks columns: type.')).toBeTruthy();
    expect(calculateButton().disabled).toBe(false);
  });

  it('runs the analysis with the chosen paths and shows its failure', async () => {
    const onParsed = vi.fn();
    await openAmazon({ onParsed });
    await browse(0, '/r/orders.txt');
    await browse(1, '/r/payments.csv');

    const first = deferred();
    parseAmazonReports.mockReturnValueOnce(first.promise);
    fireEvent.click(calculateButton());
    await flush();
    expect(parseAmazonReports).toHaveBeenCalledWith('/r/orders.txt', '/r/payments.csv');
    expect(calculateButton().textContent).toBe('Calculating…');
    expect(calculateButton().disabled).toBe(true);
    expect(document.querySelector('.progress-indeterminate')).toBeTruthy();
    expect(screen.queryByText(/^Still needed: /)).toBeNull();
    first.reject('Failed to parse orders report: bad header.');
    await flush();
    expect(screen.getByRole('alert').textContent).toBe('Failed to parse orders report: bad header.');
    expect(calculateButton().textContent).toBe('Calculate net profit');
    expect(onParsed).not.toHaveBeenCalled();

    const report = { marketplace: 'amazon' };
    parseAmazonReports.mockResolvedValueOnce(report);
    fireEvent.click(calculateButton());
    await flush();
    expect(onParsed).toHaveBeenCalledWith(report, 'amazon');
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('a slot of several files and an optional slot', () => {
  async function openFlipkart() {
    shell.flipkartUsable = true;
    render(<Harness marketplace="flipkart" />);
    fireEvent.click(screen.getByText('Flipkart'));
    await flush();
  }

  it('lists a workbook chosen twice once and counts it again', async () => {
    const first = deferred();
    const second = deferred();
    const counts = [first, second];
    shell.counts['/r/s1.xlsx'] = () => counts.shift().promise;
    await openFlipkart();
    expect(screen.getByText('Click to browse, or drag files here')).toBeTruthy();
    expect(screen.getByText('Without it, ad spend counts as zero and profit looks better than it is.')).toBeTruthy();
    await browse(1, ['/r/s1.xlsx']);
    first.resolve(5);
    await flush();
    expect(screen.getByText('5 rows detected')).toBeTruthy();
    await browse(1, ['/r/s1.xlsx', '/r/s2.xlsx']);
    expect(dialog.open).toHaveBeenLastCalledWith({
      multiple: true,
      filters: [{ name: 'Settlement reports', extensions: ['xlsx', 'xls'] }],
    });
    expect(screen.getAllByText('s1.xlsx')).toHaveLength(1);
    expect(screen.getByText('s2.xlsx')).toBeTruthy();
    expect(countFlipkartSettlementRows.mock.calls.map((c) => c[0])).toEqual(['/r/s1.xlsx', '/r/s1.xlsx', '/r/s2.xlsx']);
    second.resolve(6);
    await flush();
    expect(screen.getByText('6 rows detected')).toBeTruthy();
  });

  it('runs without the optional report and passes every settlement path', async () => {
    await openFlipkart();
    await browse(0, '/r/orders.xlsx');
    expect(screen.getByText('Still needed: settlement reports')).toBeTruthy();
    await browse(1, ['/r/s1.xlsx', '/r/s2.xls']);
    expect(calculateButton().disabled).toBe(false);
    parseFlipkartReports.mockResolvedValueOnce({ marketplace: 'flipkart' });
    fireEvent.click(calculateButton());
    await flush();
    expect(parseFlipkartReports).toHaveBeenCalledWith('/r/orders.xlsx', ['/r/s1.xlsx', '/r/s2.xls'], null);
  });
});

describe('row counts', () => {
  it('ignores a late answer for a removed file', async () => {
    const late = deferred();
    shell.counts['/r/orders.txt'] = () => late.promise;
    await openAmazon();
    await browse(0, '/r/orders.txt');
    fireEvent.click(screen.getByTitle('Remove orders.txt'));
    await flush();
    late.resolve(99);
    await flush();
    expect(screen.queryByText('99 rows detected')).toBeNull();
    expect(screen.getByText('Still needed: orders report, transaction report')).toBeTruthy();
  });

  it('ignores a late answer for a file removed and then chosen again', async () => {
    const first = deferred();
    const second = deferred();
    const answers = [first, second];
    shell.counts['/r/orders.txt'] = () => answers.shift().promise;
    await openAmazon();
    await browse(0, '/r/orders.txt');
    fireEvent.click(screen.getByTitle('Remove orders.txt'));
    await flush();
    await browse(0, '/r/orders.txt');
    second.resolve(12);
    await flush();
    first.reject('Orders report is missing columns: sku');
    await flush();
    expect(screen.getByText('12 rows detected')).toBeTruthy();
    expect(screen.queryByText('Orders report is missing columns: sku')).toBeNull();
  });

  it('shows counts with en-IN grouping', async () => {
    shell.counts['/r/big.txt'] = () => Promise.resolve(1234567);
    await openAmazon();
    await browse(0, '/r/big.txt');
    expect(screen.getByText('12,34,567 rows detected')).toBeTruthy();
  });

  it('opens the dialog with the slot filter and keeps files on cancel', async () => {
    await openAmazon();
    await browse(0, null);
    expect(dialog.open).toHaveBeenCalledWith({
      multiple: false,
      filters: [{ name: 'Orders report', extensions: ['txt'] }],
    });
    expect(countOrdersRows).not.toHaveBeenCalled();
  });
});

describe('drag and drop', () => {
  // Two slot boxes side by side, in CSS pixels.
  const boxes = {
    orders: { left: 100, top: 200, right: 400, bottom: 360 },
    transactions: { left: 420, top: 200, right: 720, bottom: 360 },
  };

  function placeBoxes() {
    for (const el of document.querySelectorAll('[data-slot]')) {
      const b = boxes[el.dataset.slot];
      el.getBoundingClientRect = () => ({ ...b, x: b.left, y: b.top, width: b.right - b.left, height: b.bottom - b.top });
    }
  }

  async function drop(paths, x, y) {
    await act(async () => shell.dropHandler({ payload: { type: 'drop', paths, position: { x, y } } }));
    await flush();
  }

  it('finds the slot under the pointer at a device-pixel ratio of 2, edges included', async () => {
    globalThis.devicePixelRatio = 2;
    await openAmazon();
    placeBoxes();
    // Physical (800, 720) is CSS (400, 360): the orders box's bottom-right corner.
    await drop(['/r/a.txt'], 800, 720);
    expect(screen.getByText('a.txt')).toBeTruthy();
    // Physical (820, 400) is CSS (410, 200): between the boxes, so ignored.
    await drop(['/r/b.csv'], 820, 400);
    expect(screen.queryByText('b.csv')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    // Physical (840, 400) is CSS (420, 200): the transactions box's top-left corner.
    await drop(['/r/b.csv'], 840, 400);
    expect(screen.getByText('b.csv')).toBeTruthy();
  });

  it('refuses a file of the wrong kind, accepts any letter case, and keeps only the first', async () => {
    await openAmazon();
    placeBoxes();
    await drop(['/r/payments.csv'], 150, 250);
    expect(screen.getByRole('alert').textContent).toBe(
      "That file isn't .txt — check the box you dropped it on.",
    );
    await drop(['/r/REPORT.TXT', '/r/second.txt'], 150, 250);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('REPORT.TXT')).toBeTruthy();
    expect(screen.queryByText('second.txt')).toBeNull();
    await drop(['/r/later.txt'], 150, 250);
    expect(screen.getByText('later.txt')).toBeTruthy();
    expect(screen.queryByText('REPORT.TXT')).toBeNull();
  });

  it('marks the slot under a drag and clears it on leave', async () => {
    await openAmazon();
    placeBoxes();
    const ordersBox = () => document.querySelector('[data-slot="orders"] > div');
    await act(async () => shell.dropHandler({ payload: { type: 'over', position: { x: 150, y: 250 } } }));
    expect(ordersBox().className).toContain('bg-zinc-100');
    await act(async () => shell.dropHandler({ payload: { type: 'leave' } }));
    expect(ordersBox().className).not.toContain('bg-zinc-100');
  });

  it('logs and carries on when drag and drop cannot be subscribed', async () => {
    const { onDragDropEvent } = await import('../platform/bridge.js');
    onDragDropEvent.mockRejectedValueOnce(new Error('no events'));
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await openAmazon();
    expect(log).toHaveBeenCalledWith('Drag and drop unavailable:', expect.any(Error));
    await browse(0, '/r/orders.txt');
    expect(screen.getByText('orders.txt')).toBeTruthy();
    log.mockRestore();
  });
});

describe('steps and saved reports', () => {
  it.each(['Flipkart', 'Meesho'])('shows %s as coming soon without slots', async (label) => {
    render(<Harness marketplace={label.toLowerCase()} />);
    fireEvent.click(screen.getByText(label));
    await flush();
    expect(screen.getByText(label + ' support is coming soon')).toBeTruthy();
    expect(screen.queryByText('Calculate net profit')).toBeNull();
  });

  it('shows no saved-list section while nothing is saved', () => {
    render(<Harness />);
    expect(screen.queryByText('Saved reports')).toBeNull();
  });

  it('opens and deletes saved reports', async () => {
    const onOpenSaved = vi.fn();
    const onSavedReportsChanged = vi.fn();
    render(
      <Harness
        savedReports={[{ id: 4, marketplace: 'amazon', period_key: '2025-06', label: 'June 2025', saved_at: '2025-07-23T08:40:02Z' }]}
        onOpenSaved={onOpenSaved}
        onSavedReportsChanged={onSavedReportsChanged}
      />,
    );
    expect(screen.getByText('Amazon · saved 23 Jul 2025')).toBeTruthy();
    fireEvent.click(screen.getByText('June 2025'));
    expect(onOpenSaved).toHaveBeenCalledWith(4);
    fireEvent.click(screen.getByTitle('Delete the June 2025 report'));
    await flush();
    expect(deleteReport).toHaveBeenCalledWith(4);
    expect(onSavedReportsChanged).toHaveBeenCalledTimes(1);
  });

  it('leaves the list alone when a delete fails', async () => {
    deleteReport.mockRejectedValueOnce(new Error('locked'));
    const onSavedReportsChanged = vi.fn();
    render(
      <Harness
        savedReports={[{ id: 4, marketplace: 'amazon', period_key: '2025-06', label: 'June 2025', saved_at: '2025-07-23T08:40:02Z' }]}
        onSavedReportsChanged={onSavedReportsChanged}
      />,
    );
    fireEvent.click(screen.getByTitle('Delete the June 2025 report'));
    await flush();
    expect(onSavedReportsChanged).not.toHaveBeenCalled();
    expect(screen.getByText('June 2025')).toBeTruthy();
  });

  it('opens the help for Amazon files and says so to assistive technology', async () => {
    await openAmazon();
    const toggle = screen.getByText('Where do I get these files?').closest('button');
    expect(toggle.getAttribute('aria-expanded')).toBe('false');
    fireEvent.click(toggle);
    expect(toggle.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByText('Select the All Orders tab.')).toBeTruthy();
    expect(screen.getByText('You get a .txt file named as a long number. That is the right file.')).toBeTruthy();
  });

  it('goes back to the chooser and empties the slots on the next choice', async () => {
    await openAmazon();
    await browse(0, '/r/orders.txt');
    fireEvent.click(screen.getByText('Change marketplace'));
    fireEvent.click(screen.getByText('Amazon'));
    await flush();
    expect(screen.queryByText('orders.txt')).toBeNull();
  });
});
