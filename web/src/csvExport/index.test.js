import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useTimeZone } from '../testing/timeZone.js';
import { dialog, invoke } from '../platform/bridge.js';
import fixture from '../test-fixtures/report.json';
import costRows from '../test-fixtures/sku-costs.json';
import {
  buildReportCsv,
  csvCell,
  csvFileName,
  csvJoin,
  csvMonthLabel,
  csvShareText,
  exportReportCsv,
} from './index.js';

vi.mock('../platform/bridge.js', () => ({
  invoke: vi.fn(),
  dialog: { save: vi.fn() },
}));

const here = dirname(fileURLToPath(import.meta.url));
const golden = readFileSync(join(here, '../test-fixtures/report.csv'), 'utf8');
const generated = new Date('2025-07-12T18:30:00Z');
const report = () => structuredClone(fixture);
const build = (r, costs = costRows) => buildReportCsv(r, costs, 'Amazon', generated);
const rowsOf = (text) => text.split('\r\n');

useTimeZone('Asia/Kolkata');

describe('buildReportCsv', () => {
  it('writes the fixture report exactly as the golden file', () => {
    expect(build(report())).toBe(golden);
  });

  it('ends with the last fee outlier and no line break', () => {
    expect(golden.endsWith('402-0000009-0000009,LAMP,180,95.50,84.50')).toBe(true);
    expect(golden.startsWith('\ufeff')).toBe(false);
  });

  it('ends with the money to chase section and CR LF when no optional section has rows', () => {
    const r = report();
    r.leakage.unsettledOrders = [];
    r.leakage.feeOutliers = [];
    r.multiSkuOrders = [];
    r.stateBreakdown = [];
    const text = build(r);
    expect(text.endsWith('Weight handling fees already reversed by Amazon,40,\r\n')).toBe(true);
    for (const title of ['ORDERS WITH NO PAYOUT', 'MULTI-SKU ORDERS', 'STATE-WISE ORDER OUTCOMES', 'FEE VARIANCE TO REVIEW']) {
      expect(text).not.toContain(title);
    }
  });

  it('has no WARNING row when the payments cover enough', () => {
    const r = report();
    r.coverage.sufficient = true;
    const rows = rowsOf(build(r));
    expect(rows.some((row) => row.startsWith('WARNING'))).toBe(false);
    expect(rows[rows.indexOf('Transaction rows processed,57') + 1]).toBe('');
  });

  it('writes "(spans months)" and empty date cells without a month or dates', () => {
    const r = report();
    r.ordersMonth = null;
    r.ordersDateRange = { start: null, end: null };
    r.dateRange = { start: '2025-06-03', end: null };
    const rows = rowsOf(build(r));
    expect(rows.slice(2, 7)).toEqual([
      'Order month,(spans months)',
      'Order period start,',
      'Order period end,',
      'Payments covered from,2025-06-03',
      'Payments covered to,',
    ]);
  });

  it('leaves every share empty when there are no orders', () => {
    const r = report();
    r.orderCounts = { total: 0, delivered: 0, inTransit: 0, returned: 0, rto: 0, cancelled: 0, pending: 0, other: 0, successful: 0, returnRate: 0 };
    const rows = rowsOf(build(r));
    const start = rows.indexOf('ORDERS');
    expect(rows.slice(start + 2, start + 13)).toEqual([
      'Total orders received,0,',
      'Delivered,0,',
      'In transit,0,',
      'Pending,0,',
      'Returned by buyer,0,',
      'Courier return (RTO),0,',
      'Cancelled,0,',
      'Other,0,',
      'Successful (out and not returned),0,',
      'Return rate (returned + RTO),,0.0%',
      'Counted below (not cancelled),18,',
    ]);
  });

  it('counts everything at 0 cost without any cost prices', () => {
    const rows = rowsOf(build(report(), []));
    expect(rows).toContain('Cost of goods sold,0');
    const skuRows = rows.filter((row) => /^(LAMP|CUP|BOWL|MUG-RED|TRAY),/.test(row));
    expect(skuRows).toHaveLength(5);
    // cost price 0, COGS 0, then profit and margin, then the last column
    for (const row of skuRows) expect(row).toMatch(/,0,0,-?[\d.]+,-?[\d.]+,no - COGS counted as 0$/);
  });

  it('writes a negated null amount as 0 and the null field itself as an empty cell', () => {
    const r = report();
    r.adSpend = null;
    r.taxes.tcs = null;
    const rows = rowsOf(build(r));
    expect(rows).toContain('Advertising,0');
    expect(rows).toContain('TCS,0');
    expect(rows).toContain('"Advertising (billed separately, not a marketplace fee)",');
    expect(rows).toContain('TCS collected at source (sum of TCS-CGST + TCS-SGST + TCS-IGST),');
  });

  it('writes report texts that read as formulas behind an apostrophe, the rest unchanged', () => {
    const r = report();
    const row = r.skuBreakdown[0];
    const plainRows = rowsOf(build(r));
    row.asin = '@B0MUG';
    row.productName = '=HYPERLINK("http://x.example","Mug, large")';
    const rows = rowsOf(build(r));
    const changed = rows.filter((line, i) => line !== plainRows[i]);
    expect(changed).toHaveLength(1);
    expect(changed[0].startsWith(`${row.sku},"'=HYPERLINK(""http://x.example"",""Mug, large"")","'@B0MUG",`)).toBe(
      true,
    );
    // The rest of the row, numbers included, is as before.
    const before = plainRows[rows.indexOf(changed[0])];
    expect(changed[0].split(',').slice(-15)).toEqual(before.split(',').slice(-15));
  });

  it('uses the marketplace label in the fee rows', () => {
    const rows = rowsOf(buildReportCsv(report(), costRows, 'Flipkart', generated));
    expect(rows).toContain('Marketplace,Flipkart');
    expect(rows).toContain('Flipkart fees,-4570.88');
    expect(rows).toContain('Total Flipkart fees,4570.88');
  });
});

describe('csvCell', () => {
  it.each([
    [100, '100'],
    [1234.5, '1234.50'],
    [0.125, '0.13'],
    [1.005, '1.00'],
    [-0.004, '-0.00'],
    [-0, '0'],
    [-100, '-100'],
    [1e21, '1000000000000000000000'],
    [NaN, '0'],
    [Infinity, '0'],
    [null, ''],
    [undefined, ''],
    ['plain text', 'plain text'],
    ['   ', '   '],
    ['', ''],
    ['Mug, large', '"Mug, large"'],
    ['12" tray', '"12"" tray"'],
    ['two\nlines', '"two\nlines"'],
    ['carriage\rreturn', '"carriage\rreturn"'],
    // Texts a spreadsheet would read as a formula: an apostrophe, inside quotes.
    ['=HYPERLINK("http://x.example","Mug")', '"\'=HYPERLINK(""http://x.example"",""Mug"")"'],
    ['+91 98765 43210', '"\'+91 98765 43210"'],
    ['-SKU-7', '"\'-SKU-7"'],
    ['@SUM(A1:A9)', '"\'@SUM(A1:A9)"'],
    ['\tTabbed', '"\'\tTabbed"'],
    ['\rCR first', '"\'\rCR first"'],
    ['-', '"\'-"'],
    // Only the first character counts; numbers are never texts.
    [' =not first', ' =not first'],
    ['A=B+C', 'A=B+C'],
    ["'quoted", "'quoted"],
    [-42, '-42'],
    [-1.5, '-1.50'],
  ])('%j is written %j', (value, cell) => {
    expect(csvCell(value)).toBe(cell);
  });
});

describe('csvJoin', () => {
  it('separates rows by CR LF with no break after the last, an empty row an empty line', () => {
    expect(csvJoin([['a', 1], [], ['b', 'c,d']])).toBe('a,1\r\n\r\nb,"c,d"');
    expect(csvJoin([['a'], []])).toBe('a\r\n');
    expect(csvJoin([])).toBe('');
  });
});

describe('csvShareText', () => {
  it.each([
    [1, 3, '33.3%'],
    [2, 3, '66.7%'],
    [5, 20, '25.0%'],
    [1, 8, '12.5%'],
    [0, 10, '0.0%'],
    [3, 0, ''],
    [3, -1, ''],
    [3, null, ''],
  ])('%s of %s gives %j', (part, total, text) => {
    expect(csvShareText(part, total)).toBe(text);
  });
});

describe('csvMonthLabel', () => {
  it('writes the long month and the year', () => {
    expect(csvMonthLabel('2025-06')).toBe('June 2025');
    expect(csvMonthLabel('2024-12')).toBe('December 2024');
  });
});

describe('csvFileName', () => {
  it.each([
    [{ ordersMonth: '2025-06' }, 'tallyfin-amazon-2025-06.csv'],
    [
      { ordersMonth: null, ordersDateRange: { start: '2025-05-20', end: '2025-06-25' }, dateRange: { start: '2025-05-22', end: '2025-07-01' } },
      'tallyfin-amazon-2025-05-20-to-2025-06-25.csv',
    ],
    [
      { ordersMonth: '', ordersDateRange: { start: null, end: null }, dateRange: { start: '2025-05-22', end: '2025-07-01' } },
      'tallyfin-amazon-2025-05-22-to-2025-07-01.csv',
    ],
    [
      { ordersMonth: null, ordersDateRange: { start: '2025-05-20', end: null }, dateRange: { start: null, end: null } },
      'tallyfin-amazon-2025-05-20-to-end.csv',
    ],
    [
      { ordersMonth: null, ordersDateRange: { start: null, end: null }, dateRange: { start: null, end: null } },
      'tallyfin-amazon-start-to-end.csv',
    ],
  ])('%j is named %s', (r, name) => {
    expect(csvFileName(r, 'Amazon')).toBe(name);
  });
});

describe('exportReportCsv', () => {
  beforeEach(() => {
    vi.mocked(dialog.save).mockReset();
    vi.mocked(invoke).mockReset().mockResolvedValue(null);
  });

  it('asks for a path with the default name and the CSV filter, then writes the text', async () => {
    dialog.save.mockResolvedValue('/home/seller/june.csv');
    const r = report();
    await expect(exportReportCsv(r, costRows, 'Amazon')).resolves.toBe('/home/seller/june.csv');
    expect(dialog.save).toHaveBeenCalledWith({
      defaultPath: 'tallyfin-amazon-2025-06.csv',
      filters: [{ name: 'CSV spreadsheet', extensions: ['csv'] }],
    });
    expect(invoke).toHaveBeenCalledTimes(1);
    const [command, args] = invoke.mock.calls[0];
    expect(command).toBe('write_text_file');
    expect(Object.keys(args)).toEqual(['path', 'contents']);
    expect(args.path).toBe('/home/seller/june.csv');
    expect(args.contents).toBe(buildReportCsv(r, costRows, 'Amazon'));
  });

  it('ends silently when the dialog is cancelled', async () => {
    dialog.save.mockResolvedValue(null);
    await expect(exportReportCsv(report(), costRows, 'Amazon')).resolves.toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });

  it('passes a failed write on with its text', async () => {
    dialog.save.mockResolvedValue('/readonly/june.csv');
    const failure = new Error('Could not write the file /readonly/june.csv: Permission denied');
    invoke.mockRejectedValue(failure);
    await expect(exportReportCsv(report(), costRows, 'Amazon')).rejects.toBe(failure);
  });

  it('passes a failed dialog on', async () => {
    dialog.save.mockRejectedValue('dialog unavailable');
    await expect(exportReportCsv(report(), costRows, 'Amazon')).rejects.toBe('dialog unavailable');
    expect(invoke).not.toHaveBeenCalled();
  });
});
