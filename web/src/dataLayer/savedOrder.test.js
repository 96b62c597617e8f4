// @vitest-environment node
// The saved analyses' order on a real SQLite: the page's statements run on
// an in-memory database with the program's `reports` table.
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import initSqlJs from 'sql.js';

const store = vi.hoisted(() => ({ db: null }));

// The SQL plugin's select and execute, on the test's database.
vi.mock('../platform/bridge.js', () => ({
  invoke: vi.fn(),
  onAnswerHeld: vi.fn(() => () => {}),
  sql: {
    load: vi.fn(async (db) => db),
    select: vi.fn(async (db, query, values = []) => {
      const statement = store.db.prepare(query);
      statement.bind(values);
      const rows = [];
      while (statement.step()) rows.push(statement.getAsObject());
      statement.free();
      return rows;
    }),
    execute: vi.fn(async (db, query, values = []) => {
      store.db.run(query, values);
      return { rowsAffected: store.db.getRowsModified() };
    }),
  },
}));

import { listReports, loadLatestReport, saveReport } from './index.js';

// The program's migration of the table, as it creates it.
const reportsTable =
  'CREATE TABLE IF NOT EXISTS reports (\n' +
  '            id INTEGER PRIMARY KEY AUTOINCREMENT,\n' +
  '            marketplace TEXT NOT NULL,\n' +
  '            period_key TEXT NOT NULL,\n' +
  '            label TEXT NOT NULL,\n' +
  '            payload TEXT NOT NULL,\n' +
  '            saved_at DATETIME NOT NULL,\n' +
  '            UNIQUE (marketplace, period_key)\n' +
  '        );';

let SQL;
beforeAll(async () => {
  SQL = await initSqlJs();
});
beforeEach(() => {
  store.db?.close();
  store.db = new SQL.Database();
  store.db.run(reportsTable);
});

const analysis = (month) => ({ marketplace: 'amazon', ordersMonth: month, ordersDateRange: { start: null, end: null } });

describe('two analyses saved in the same second', () => {
  it('list and restore the one saved last first', async () => {
    await saveReport('amazon', '2025-05', 'May 2025', analysis('2025-05'));
    await saveReport('amazon', '2025-06', 'June 2025', analysis('2025-06'));
    // saved_at holds whole seconds: both rows carry the same one.
    store.db.run("UPDATE reports SET saved_at = '2025-07-01T10:00:00Z'");

    expect((await listReports()).map((row) => row.label)).toEqual(['June 2025', 'May 2025']);
    const latest = await loadLatestReport();
    expect(latest.meta.label).toBe('June 2025');
    expect(latest.report.ordersMonth).toBe('2025-06');
  });

  it('still order by the save time first', async () => {
    await saveReport('amazon', '2025-05', 'May 2025', analysis('2025-05'));
    await saveReport('amazon', '2025-06', 'June 2025', analysis('2025-06'));
    store.db.run("UPDATE reports SET saved_at = '2025-07-01T10:00:00Z' WHERE period_key = '2025-06'");
    store.db.run("UPDATE reports SET saved_at = '2025-07-01T10:00:01Z' WHERE period_key = '2025-05'");

    expect((await listReports()).map((row) => row.label)).toEqual(['May 2025', 'June 2025']);
    expect((await loadLatestReport()).meta.label).toBe('May 2025');
  });
});
