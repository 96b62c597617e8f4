// End-to-end tests of closing the window: the test build of the program in a
// real window under X, closed as a window manager's close button closes it,
// while the page still has work queued in the shell. The program must end
// within about two seconds, with the writes the page asked for done.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createWriteStream, existsSync, readFileSync } from 'node:fs';
import { once } from 'node:events';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { CALL, lockStore, plugin, running, skipReason, startDriver, tempHome } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const BINARY = process.env.TALLYFIN_AUTOMATION_BINARY;
const WINDOW_CLOSE = process.env.TALLYFIN_WINDOW_CLOSE;
const STORE_LOCKER = process.env.TALLYFIN_STORE_LOCKER;
const skip =
  skipReason(BINARY) ||
  (!WINDOW_CLOSE && 'TALLYFIN_WINDOW_CLOSE is not set') ||
  (!STORE_LOCKER && 'TALLYFIN_STORE_LOCKER is not set');

const IDENTIFIER = 'com.vadiduveredovaver.app';
const DB = 'sqlite:sku_costs.db';
const SAVE_COST =
  'INSERT INTO sku_costs (sku, cost_price, updated_at)\n' +
  "     VALUES ($1, $2, datetime('now'))\n" +
  "     ON CONFLICT(sku) DO UPDATE SET cost_price = $2, updated_at = datetime('now')";
const COST_SAVES = 500;
const ANALYSES = 4;
// The bound on the time from the close to the end of the process.
const CLOSE_BOUND_MS = 2500;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A big Amazon pair: a small generated pair whose records are repeated, so
// that one analysis takes a few seconds.
function bigPair(dir, repeats = 30) {
  const small = { orders: join(dir, 'small-orders.txt'), transactions: join(dir, 'small-transactions.csv') };
  const made = spawnSync('python3', [join(here, '../../bench/amazon/generate.py'), small.orders,
    small.transactions, '--order-lines', '10000', '--transaction-rows', '33333'], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const repeat = async (from, to, headerEnd) => {
    const text = readFileSync(from, 'latin1');
    const start = headerEnd(text);
    const out = createWriteStream(to, { encoding: 'latin1' });
    out.write(text.slice(0, start));
    const records = text.slice(start);
    for (let i = 0; i < repeats; i += 1) {
      if (!out.write(records)) await once(out, 'drain');
    }
    out.end();
    await once(out, 'finish');
  };
  const big = { orders: join(dir, 'orders.txt'), transactions: join(dir, 'transactions.csv') };
  return Promise.all([
    repeat(small.orders, big.orders, (text) => text.indexOf('\n') + 1),
    repeat(small.transactions, big.transactions, (text) => {
      const header = text.indexOf('"date/time"');
      return text.indexOf('\n', header) + 1;
    }),
  ]).then(() => big);
}

// The process id of the newest start, from the file the test build writes.
function newestStart(file) {
  const lines = readFileSync(file, 'utf8').trim().split('\n');
  return Number(lines[lines.length - 1].split(' ')[1]);
}

// Closes the window of `pid` and answers how long the process took to end.
async function closeAndTime(pid, limitMs = 30000) {
  const closed = spawnSync(WINDOW_CLOSE, [String(pid)]);
  assert.equal(closed.status, 0, 'the program has no window to close');
  const started = Date.now();
  while (running(pid)) {
    if (Date.now() - started > limitMs) throw new Error(`the program still runs after ${limitMs} ms`);
    await sleep(10);
  }
  return Date.now() - started;
}

// Queues, without waiting for their answers, ANALYSES analyses of the big
// pair, an export and COST_SAVES cost saves; answers once the shell has taken
// every call (a later call is answered after all of them have arrived).
function queueWork(session, pair, exportPath, exportText) {
  return session.executeAsync(
    `const [pair, exportPath, exportText, db, save, saves, analyses] = arguments;
     const done = arguments[arguments.length - 1];
     const call = ${CALL};
     const command = (name, args) => call({ kind: 'command', command: name, args });
     const args = { ordersReportPath: pair.orders, transactionsReportPath: pair.transactions };
     for (let i = 0; i < analyses; i += 1) command('parse_amazon_reports', args);
     command('write_text_file', { path: exportPath, contents: exportText });
     for (let i = 0; i < saves; i += 1) {
       call({ kind: 'plugin', plugin: 'sql', command: 'execute',
              args: { db, query: save, values: ['SKU-' + i, i + 0.5] } });
     }
     call({ kind: 'plugin', plugin: 'app', command: 'version', args: {} }).then(done);`,
    [pair, exportPath, exportText, DB, SAVE_COST, COST_SAVES, ANALYSES],
  );
}

// Queues `saves` cost saves without waiting for their answers, as a page
// that saves as fast as it can; answers once the shell has taken every call.
// The saves are sent as bare call events whose replies nobody listens for:
// a listener for each call, as `CALL` adds, would make the page's work grow
// with the square of their number.
function queueSaves(session, saves, prefix = 'SKU-') {
  return session.executeAsync(
    `const [db, save, saves, prefix] = arguments;
     const done = arguments[arguments.length - 1];
     const call = ${CALL};
     for (let i = 0; i < saves; i += 1) {
       const message = { kind: 'plugin', plugin: 'sql', command: 'execute',
                         args: { db, query: save, values: [prefix + i, i + 0.25] } };
       document.dispatchEvent(new CustomEvent('tallyfin:call', {
         detail: i + 1 + ':' + JSON.stringify(message), cancelable: true }));
     }
     call({ kind: 'plugin', plugin: 'app', command: 'version', args: {} }).then(done);`,
    [DB, SAVE_COST, saves, prefix],
  );
}

describe('closing the window', { skip }, () => {
  let home;
  let pair;
  const exportText = 'SKU,Profit\n' + 'TEE-BLK,1\n'.repeat(200000);

  before(async () => {
    home = tempHome();
    pair = await bigPair(home.dir);
  });

  after(() => home?.remove());

  async function open() {
    const driver = await startDriver({ env: { ...home.env, TALLYFIN_E2E_STARTS: join(home.dir, 'starts.txt') } });
    const session = await driver.newSession({ binary: BINARY });
    await session.waitFor(() => session.execute('return document.readyState === "complete"'), {
      what: 'the page to load',
    });
    assert.equal((await plugin(session, 'sql', 'load', { db: DB })).ok, true);
    return { driver, session, pid: newestStart(join(home.dir, 'starts.txt')) };
  }

  async function end({ driver, session }) {
    await session.quit();
    await driver.stop();
  }

  it('ends the program at once, the export and the cost saves done', async () => {
    const first = await open();
    const exportPath = join(home.dir, 'export.csv');
    let starting;
    try {
      assert.deepEqual(await queueWork(first.session, pair, exportPath, exportText), { ok: true, value: '1.0.0' });
      // Another start in the meantime finds the store free: the closing
      // copy has let go of it before the new one opens it.
      const closing = closeAndTime(first.pid);
      starting = open();
      const ms = await closing;
      console.log(`closed with work queued: the process ended ${ms} ms after the close`);
      assert.ok(ms < CLOSE_BOUND_MS, `the program ended ${ms} ms after its window closed`);
      const later = await starting;
      assert.equal(running(first.pid), false);

      const bytes = readFileSync(exportPath);
      assert.equal(bytes.length, 3 + Buffer.byteLength(exportText));
      assert.equal(bytes.subarray(3).toString('utf8'), exportText);
      const rows = await plugin(later.session, 'sql', 'select', {
        db: DB,
        query: 'SELECT count(*) AS n, sum(cost_price) AS total FROM sku_costs',
        values: [],
      });
      assert.deepEqual(rows, { ok: true, value: [{ n: COST_SAVES, total: (COST_SAVES * COST_SAVES) / 2 }] });
    } finally {
      await end(first);
      const later = await starting?.catch(() => undefined);
      if (later) await end(later);
    }
  });

  // The closing copy's saves take longer than a statement waits for a lock
  // (a trigger makes each save cost what it costs on a slow disk), and the
  // seller goes on saving prices in the copy started at once. That copy opens
  // the store only once the closing one has ended, so no save of either is
  // lost.
  it('keeps every save of a closing copy while another copy starts and saves', async () => {
    const saves = 30000;
    const first = await open();
    let starting;
    try {
      const slow = await plugin(first.session, 'sql', 'execute', {
        db: DB,
        query:
          'CREATE TRIGGER slow_disk AFTER INSERT ON sku_costs BEGIN SELECT max(x) FROM ' +
          '(WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000) ' +
          'SELECT x FROM c); END',
        values: [],
      });
      assert.equal(slow.ok, true, JSON.stringify(slow));
      assert.deepEqual(await queueSaves(first.session, saves), { ok: true, value: '1.0.0' });
      const closing = closeAndTime(first.pid, 120000);
      starting = open();
      const later = await starting;
      const newer = 3000;
      assert.deepEqual(await queueSaves(later.session, newer, 'NEW-'), { ok: true, value: '1.0.0' });
      const ms = await closing;
      console.log(`closed with ${saves} saves queued: the process ended ${ms} ms after the close`);
      const rows = await plugin(later.session, 'sql', 'select', {
        db: DB,
        query:
          'SELECT substr(sku, 1, 4) AS prefix, count(*) AS n FROM sku_costs ' +
          'WHERE cost_price = CAST(substr(sku, 5) AS REAL) + 0.25 GROUP BY prefix ORDER BY prefix',
        values: [],
      });
      assert.deepEqual(rows, { ok: true, value: [{ prefix: 'NEW-', n: newer }, { prefix: 'SKU-', n: saves }] });
      await plugin(later.session, 'sql', 'execute', { db: DB, query: 'DROP TRIGGER slow_disk', values: [] });
    } finally {
      await end(first);
      const later = await starting?.catch(() => undefined);
      if (later) await end(later);
    }
  });

  it('ends the program within the bound while another program holds the store locked', async () => {
    const second = await open();
    const exportPath = join(home.dir, 'export-locked.csv');
    const file = join(home.env.XDG_CONFIG_HOME, IDENTIFIER, 'sku_costs.db');
    const locker = await lockStore(STORE_LOCKER, file);
    try {
      await queueWork(second.session, pair, exportPath, exportText);
      const ms = await closeAndTime(second.pid);
      console.log(`closed with the store locked: the process ended ${ms} ms after the close`);
      assert.ok(ms < CLOSE_BOUND_MS, `the program ended ${ms} ms after its window closed`);
      assert.equal(readFileSync(exportPath).length, 3 + Buffer.byteLength(exportText));
    } finally {
      locker.stdin.end();
      await end(second);
    }
    assert.ok(existsSync(file));
  });
});
