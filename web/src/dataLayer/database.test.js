import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../platform/bridge.js', () => ({
  invoke: vi.fn(),
  onAnswerHeld: vi.fn(() => () => {}),
  sql: { load: vi.fn(), select: vi.fn(), execute: vi.fn(), close: vi.fn() },
}));

// The cached open lives in the module: load a fresh copy for every test.
let bridge;
let data;
beforeEach(async () => {
  vi.resetModules();
  bridge = await import('../platform/bridge.js');
  vi.mocked(bridge.sql.load).mockReset().mockResolvedValue('sqlite:sku_costs.db');
  vi.mocked(bridge.sql.select).mockReset().mockResolvedValue([]);
  vi.mocked(bridge.sql.execute).mockReset().mockResolvedValue({ rowsAffected: 1, lastInsertId: 1 });
  vi.mocked(bridge.invoke).mockReset().mockResolvedValue(null);
  data = await import('./index.js');
});

const saveCost =
  'INSERT INTO sku_costs (sku, cost_price, updated_at)\n' +
  "     VALUES ($1, $2, datetime('now'))\n" +
  "     ON CONFLICT(sku) DO UPDATE SET cost_price = $2, updated_at = datetime('now')";
const saveReport =
  'INSERT INTO reports (marketplace, period_key, label, payload, saved_at)\n' +
  "     VALUES ($1, $2, $3, $4, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))\n" +
  '     ON CONFLICT(marketplace, period_key)\n' +
  "     DO UPDATE SET label = $3, payload = $4, saved_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')";
const listQuery =
  'SELECT id, marketplace, period_key, label, saved_at\n     FROM reports ORDER BY saved_at DESC, id DESC';
const loadQuery =
  'SELECT id, marketplace, period_key, label, payload, saved_at\n     FROM reports WHERE id = $1';

describe('the cached database', () => {
  it('opens sqlite:sku_costs.db once, also for calls that start together', async () => {
    await Promise.all([data.loadSkuCosts(), data.listReports(), data.saveSkuCost('A', 1)]);
    await data.deleteReport(3);
    expect(bridge.sql.load).toHaveBeenCalledTimes(1);
    expect(bridge.sql.load).toHaveBeenCalledWith('sqlite:sku_costs.db');
    for (const call of [...bridge.sql.select.mock.calls, ...bridge.sql.execute.mock.calls]) {
      expect(call[0]).toBe('sqlite:sku_costs.db');
    }
  });

  it('keeps a failed open: every later call fails the same way', async () => {
    const failure = new Error('unable to open database file');
    bridge.sql.load.mockRejectedValue(failure);
    await expect(data.loadSkuCosts()).rejects.toBe(failure);
    await expect(data.saveReport('amazon', '2025-06', 'June 2025', {})).rejects.toBe(failure);
    await expect(data.openDatabase()).rejects.toBe(failure);
    expect(bridge.sql.load).toHaveBeenCalledTimes(1);
    expect(bridge.sql.execute).not.toHaveBeenCalled();
  });

  it('passes a failed statement on', async () => {
    bridge.sql.execute.mockRejectedValue('database is locked');
    await expect(data.saveSkuCost('A', 1)).rejects.toBe('database is locked');
  });
});

describe('saving an analysis', () => {
  it('sends the text a command answered the report in, as it came', async () => {
    const { keepAnswerText } = await import('../platform/answerText.js');
    const report = { marketplace: 'amazon', adSpend: 1.5 };
    const text = '{"marketplace":"amazon","adSpend":1.50}';
    keepAnswerText(report, text);
    await data.saveReport('amazon', '2025-06', 'June 2025', report);
    await data.saveReport('amazon', '2025-06', 'June 2025', report);
    expect(bridge.sql.execute.mock.calls.map((call) => call[2][3])).toEqual([text, JSON.stringify(report)]);
  });
});

describe('saving an analysis the shell holds', () => {
  const report = { marketplace: 'amazon', adSpend: 1.5 };
  const valuesSent = () => bridge.sql.execute.mock.calls.map((call) => call[2][3]);

  it('sends the held answer in the payload\'s place', async () => {
    const { HeldAnswer, keepAnswerText } = await import('../platform/answerText.js');
    const held = new HeldAnswer('4');
    keepAnswerText(report, held);
    await data.saveReport('amazon', '2025-06', 'June 2025', report);
    expect(valuesSent()).toEqual([held]);
  });

  it('writes the report out when the shell no longer holds it', async () => {
    const { HeldAnswer, heldAnswerGoneText, keepAnswerText } = await import('../platform/answerText.js');
    keepAnswerText(report, new HeldAnswer('4'));
    bridge.sql.execute.mockRejectedValueOnce(heldAnswerGoneText);
    await data.saveReport('amazon', '2025-06', 'June 2025', report);
    expect(valuesSent()).toEqual([expect.any(HeldAnswer), JSON.stringify(report)]);
  });

  it('passes any other failure on without a second try', async () => {
    const { HeldAnswer, keepAnswerText } = await import('../platform/answerText.js');
    keepAnswerText(report, new HeldAnswer('4'));
    bridge.sql.execute.mockRejectedValueOnce('database is locked');
    await expect(data.saveReport('amazon', '2025-06', 'June 2025', report)).rejects.toBe('database is locked');
    expect(bridge.sql.execute).toHaveBeenCalledTimes(1);
  });
});

describe('saving an analysis as soon as the head of its answer is in', () => {
  const head = { marketplace: 'amazon', ordersMonth: '2025-06', ordersDateRange: { start: null, end: null } };
  const report = { ...head, skuBreakdown: [{ sku: 'MUG' }] };
  const valuesSent = () => bridge.sql.execute.mock.calls.map((call) => call[2]);
  async function heldReport(token = '4') {
    const { HeldAnswer, keepAnswerText } = await import('../platform/answerText.js');
    const held = new HeldAnswer(token);
    const answered = structuredClone(report);
    keepAnswerText(answered, held);
    return { held, answered };
  }

  it('begins the save from the head; the save of the whole report waits for it', async () => {
    const { held, answered } = await heldReport();
    let finish;
    bridge.sql.execute.mockReturnValueOnce(new Promise((resolve) => (finish = resolve)));
    expect(data.saveReportAhead('flipkart', head, held)).toBe(true);
    expect(data.marketplaceSavedAhead(answered)).toBe('flipkart');
    expect(data.marketplaceSavedAhead({})).toBeUndefined();
    let saved = false;
    const saving = data.saveReport('flipkart', '2025-06', 'June 2025', answered).then(() => (saved = true));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(saved).toBe(false);
    finish({ rowsAffected: 1 });
    await saving;
    expect(valuesSent()).toEqual([['flipkart', '2025-06', 'June 2025', held]]);
  });

  it.each([
    ['another failure is passed on', 'disk I/O error', 'disk I/O error', 1],
    ['a held answer already gone is written out', 'gone', null, 2],
  ])('%s', async (_, failure, rejection, calls) => {
    const { heldAnswerGoneText } = await import('../platform/answerText.js');
    const { held, answered } = await heldReport();
    bridge.sql.execute.mockRejectedValueOnce(failure === 'gone' ? heldAnswerGoneText : failure);
    data.saveReportAhead('amazon', head, held);
    const saving = data.saveReport('amazon', '2025-06', 'June 2025', answered);
    if (rejection) await expect(saving).rejects.toBe(rejection);
    else await saving;
    expect(bridge.sql.execute).toHaveBeenCalledTimes(calls);
    if (calls === 2) expect(valuesSent()[1][3]).toBe(JSON.stringify(answered));
  });

  it('begins none for a head without the period, nor for a report saved under another marketplace', async () => {
    const { held, answered } = await heldReport();
    expect(data.saveReportAhead('amazon', { marketplace: 'amazon' }, held)).toBe(false);
    expect(bridge.sql.execute).not.toHaveBeenCalled();
    await data.saveReport('amazon', '2025-06', 'June 2025', answered);
    expect(valuesSent()).toEqual([['amazon', '2025-06', 'June 2025', held]]);

    const other = await heldReport('5');
    data.saveReportAhead('amazon', head, other.held);
    await data.saveReport('flipkart', '2025-06', 'June 2025', other.answered);
    expect(valuesSent().slice(1).map((values) => values[0])).toEqual(['amazon', 'flipkart']);
  });

  it('hears of the analysis commands alone, each with the marketplace whose reports it read', async () => {
    const heard = [];
    data.onAnalysisHead((event) => heard.push(event));
    const tell = vi.mocked(bridge.onAnswerHeld).mock.calls[0][0];
    for (const command of ['parse_amazon_reports', 'count_orders_rows', 'parse_flipkart_reports']) {
      tell({ command, head: { command }, held: null });
    }
    expect(heard.map((event) => [event.head.command, event.marketplace])).toEqual([
      ['parse_amazon_reports', 'amazon'],
      ['parse_flipkart_reports', 'flipkart'],
    ]);
  });
});

describe('the statements', () => {
  it('are sent byte for byte with their values', async () => {
    const report = { marketplace: 'amazon', ordersMonth: '2025-06', adSpend: 1.5 };
    await data.saveSkuCost('MUG-RED', 199.5);
    await data.saveReport('amazon', '2025-06', 'June 2025', report);
    await data.deleteReport(7);
    await data.loadSkuCosts();
    await data.listReports();
    expect(bridge.sql.execute.mock.calls).toEqual([
      ['sqlite:sku_costs.db', saveCost, ['MUG-RED', 199.5]],
      ['sqlite:sku_costs.db', saveReport, ['amazon', '2025-06', 'June 2025', JSON.stringify(report)]],
      ['sqlite:sku_costs.db', 'DELETE FROM reports WHERE id = $1', [7]],
    ]);
    expect(bridge.sql.select.mock.calls).toEqual([
      ['sqlite:sku_costs.db', 'SELECT sku, cost_price, updated_at FROM sku_costs ORDER BY sku ASC', []],
      ['sqlite:sku_costs.db', listQuery, []],
    ]);
  });

  it('have no trailing spaces or line feed, and five spaces before every further line', () => {
    for (const text of Object.values(data.statements)) {
      expect(text).not.toMatch(/ \n|\n$| $/);
      for (const lineText of text.split('\n').slice(1)) expect(lineText).toMatch(/^ {5}\S/);
    }
  });
});

describe('loading saved reports', () => {
  const meta = { id: 4, marketplace: 'amazon', period_key: '2025-06', label: 'June 2025', saved_at: '2025-07-01T10:00:00Z' };

  it('gives the row without its payload and the parsed report', async () => {
    const report = { marketplace: 'amazon', fees: { lines: [], total: 0 } };
    bridge.sql.select.mockResolvedValue([{ ...meta, payload: JSON.stringify(report) }]);
    expect(await data.loadReport(4)).toEqual({ meta, report });
    expect(bridge.sql.select).toHaveBeenCalledWith('sqlite:sku_costs.db', loadQuery, [4]);
  });

  it('upgrades a payload of the earlier form', async () => {
    const old = { fees: { sellingFees: 100, totalAmazonFees: 100 } };
    bridge.sql.select.mockResolvedValue([{ ...meta, payload: JSON.stringify(old) }]);
    const { report } = await data.loadReport(4);
    expect(report.marketplace).toBe('amazon');
    expect(report.fees.lines).toHaveLength(6);
    expect(report.fees.total).toBe(100);
  });

  it.each([
    ['no row', []],
    ['a payload that is not JSON', [{ ...meta, payload: '{"marketplace":' }]],
    ['a payload that is JSON null', [{ ...meta, payload: 'null' }]],
    ['a payload that is a JSON number', [{ ...meta, payload: '12' }]],
  ])('gives none for %s', async (_, rows) => {
    bridge.sql.select.mockResolvedValue(rows);
    expect(await data.loadReport(4)).toBeNull();
  });

  it('loads the newest row through its id alone', async () => {
    bridge.sql.select
      .mockResolvedValueOnce([{ id: 9 }])
      .mockResolvedValueOnce([{ ...meta, id: 9, payload: '{"marketplace":"amazon"}' }]);
    const loaded = await data.loadLatestReport();
    expect(loaded.meta.id).toBe(9);
    expect(bridge.sql.select.mock.calls.map((c) => [c[1], c[2]])).toEqual([
      ['SELECT id FROM reports ORDER BY saved_at DESC, id DESC LIMIT 1', []],
      [loadQuery, [9]],
    ]);
  });

  it('gives none when nothing is saved', async () => {
    expect(await data.loadLatestReport()).toBeNull();
    expect(bridge.sql.select).toHaveBeenCalledTimes(1);
  });
});

describe('command wrappers', () => {
  it.each([
    ['parseAmazonReports', ['/o.txt', '/t.csv'], 'parse_amazon_reports', { ordersReportPath: '/o.txt', transactionsReportPath: '/t.csv' }],
    ['countOrdersRows', ['/o.txt'], 'count_orders_rows', { path: '/o.txt' }],
    ['countTransactionsRows', ['/t.csv'], 'count_transactions_rows', { path: '/t.csv' }],
    ['parseFlipkartReports', ['/o.xlsx', ['/s1.xlsx', '/s2.xlsx'], '/ads.csv'], 'parse_flipkart_reports', { ordersReportPath: '/o.xlsx', settlementReportPaths: ['/s1.xlsx', '/s2.xlsx'], adsReportPath: '/ads.csv' }],
    ['parseFlipkartReports', ['/o.xlsx', ['/s1.xlsx']], 'parse_flipkart_reports', { ordersReportPath: '/o.xlsx', settlementReportPaths: ['/s1.xlsx'], adsReportPath: null }],
    ['countFlipkartOrdersRows', ['/o.xlsx'], 'count_flipkart_orders_rows', { path: '/o.xlsx' }],
    ['countFlipkartSettlementRows', ['/s.xlsx'], 'count_flipkart_settlement_rows', { path: '/s.xlsx' }],
  ])('%s calls its command with its argument keys', async (name, args, command, keys) => {
    bridge.invoke.mockResolvedValue(12);
    await expect(data[name](...args)).resolves.toBe(12);
    expect(bridge.invoke).toHaveBeenCalledWith(command, keys);
  });

  it('passes a rejection on unchanged', async () => {
    const failure = new Error('Failed to parse orders report: The orders report is missing columns: sku.');
    bridge.invoke.mockRejectedValue(failure);
    await expect(data.countOrdersRows('/x')).rejects.toBe(failure);
  });
});
