// The local store of cost prices and saved analyses, through the SQL plugin.
import { sql } from '../platform/bridge.js';
import { answerTextOf, heldAnswerGoneText, takeAnswerText } from '../platform/answerText.js';
import { normalizeReport, periodKey, periodLabel } from './report.js';

export const databaseUrl = 'sqlite:sku_costs.db';

// The statements are sent exactly as written here: the lines after the
// first begin with five spaces, and no text ends with a line feed.
export const statements = {
  saveSkuCost:
    'INSERT INTO sku_costs (sku, cost_price, updated_at)\n' +
    "     VALUES ($1, $2, datetime('now'))\n" +
    "     ON CONFLICT(sku) DO UPDATE SET cost_price = $2, updated_at = datetime('now')",
  loadSkuCosts: 'SELECT sku, cost_price, updated_at FROM sku_costs ORDER BY sku ASC',
  saveReport:
    'INSERT INTO reports (marketplace, period_key, label, payload, saved_at)\n' +
    "     VALUES ($1, $2, $3, $4, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'))\n" +
    '     ON CONFLICT(marketplace, period_key)\n' +
    "     DO UPDATE SET label = $3, payload = $4, saved_at = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')",
  listReports:
    'SELECT id, marketplace, period_key, label, saved_at\n' +
    '     FROM reports ORDER BY saved_at DESC, id DESC',
  loadReport:
    'SELECT id, marketplace, period_key, label, payload, saved_at\n' +
    '     FROM reports WHERE id = $1',
  latestReportId: 'SELECT id FROM reports ORDER BY saved_at DESC, id DESC LIMIT 1',
  deleteReport: 'DELETE FROM reports WHERE id = $1',
};

/**
 * A row of `sku_costs` as the page holds it.
 * @typedef {{ sku: string, cost_price: number, updated_at: string }} SkuCostRow
 */

/**
 * A row of `reports` without its payload.
 * @typedef {{ id: number, marketplace: string, period_key: string, label: string,
 *   saved_at: string }} SavedReportRow
 */

// One pending open for the life of the page, shared by every caller. A
// failed open stays cached, so later calls fail the same way.
let pendingDatabase = null;

export function openDatabase() {
  if (!pendingDatabase) pendingDatabase = sql.load(databaseUrl);
  return pendingDatabase;
}

async function select(query, values) {
  const db = await openDatabase();
  return sql.select(db, query, values);
}

async function execute(query, values) {
  const db = await openDatabase();
  await sql.execute(db, query, values);
}

// How many cost prices the page has begun to save: rows loaded when the
// count was the same as now cannot have been changed by the page since.
let costSavesBegun = 0;

export function costSavesSoFar() {
  return costSavesBegun;
}

// Cost-price saves the page has begun and that have not ended yet, each as
// a promise that resolves, when the save ends, with its failure or null.
const costSavesRunning = new Set();
const costSavesListeners = new Set();

function tellCostSaves() {
  const running = costSavesRunning.size > 0;
  for (const listener of [...costSavesListeners]) listener(running);
}

// Counts `work` (a promise of saving cost prices) among the running saves
// until it ends. Answers a promise that settles as `work` does, once it no
// longer counts.
function trackCostSaves(work) {
  const ended = Promise.resolve(work).then(
    () => null,
    (reason) => ({ reason }),
  );
  costSavesRunning.add(ended);
  if (costSavesRunning.size === 1) tellCostSaves();
  return ended.then((outcome) => {
    costSavesRunning.delete(ended);
    if (costSavesRunning.size === 0) tellCostSaves();
    if (outcome) throw outcome.reason;
  });
}

/** Whether a cost-price save is running. */
export function costSavesRunningNow() {
  return costSavesRunning.size > 0;
}

// Tells `listener` (true or false) whenever cost-price saves begin to run
// or have all ended. Answers the function that stops it.
export function onCostSavesRunning(listener) {
  costSavesListeners.add(listener);
  return () => costSavesListeners.delete(listener);
}

// Resolves once no cost-price save is running, saves begun while waiting
// included; rejects with the failure of one of them when any failed.
export async function costSavesEnded() {
  let failure = null;
  while (costSavesRunning.size > 0) {
    const outcomes = await Promise.all([...costSavesRunning]);
    failure ??= outcomes.find((outcome) => outcome !== null) ?? null;
  }
  if (failure) throw failure.reason;
}

// Per SKU, the end of the last run of cost-price saves asked for that saves
// it, while that run has not ended.
const costSaveTails = new Map();

// Runs `work` (an operation that saves the cost prices of `skus`) once every
// run asked for before it that saves one of those SKUs has ended, so a SKU's
// prices reach the store in the order they were asked for: a price typed
// later is never overwritten by an earlier one still waiting to be sent.
// Runs of other SKUs are not held up. Counted among the running saves from
// the moment it is asked for; answers a promise that settles as `work` does.
export function inCostSaveTurn(skus, work) {
  const before = [];
  for (const sku of new Set(skus)) {
    const tail = costSaveTails.get(sku);
    if (tail) before.push(tail);
  }
  const run = Promise.all(before).then(() => work());
  const ended = run.then(
    () => {},
    () => {},
  );
  for (const sku of skus) costSaveTails.set(sku, ended);
  ended.then(() => {
    for (const sku of skus) if (costSaveTails.get(sku) === ended) costSaveTails.delete(sku);
  });
  return trackCostSaves(run);
}

export async function saveSkuCost(sku, cost) {
  costSavesBegun += 1;
  await trackCostSaves(execute(statements.saveSkuCost, [sku, cost]));
}

/** @returns {Promise<SkuCostRow[]>} */
export async function loadSkuCosts() {
  return select(statements.loadSkuCosts, []);
}

// Saves begun from the head of an answer, before the rest of it came: the
// HeldAnswer to {marketplace, saving}.
const savesAhead = new WeakMap();

// Begins to save a fresh analysis as soon as the head of its answer is in
// (`head` holds its period fields), from the text that the shell holds, so
// the store writes it while the rest of a big answer is still on its way.
// `saveReport` of the whole report then waits for this save. Answers
// whether the save began: a head without the period fields begins none.
export function saveReportAhead(marketplace, head, held) {
  if (!head || !('ordersMonth' in head) || !('ordersDateRange' in head)) return false;
  const saving = execute(statements.saveReport, [marketplace, periodKey(head), periodLabel(head), held]);
  saving.catch(() => {});
  savesAhead.set(held, { marketplace, saving });
  return true;
}

// The marketplace under which a report just answered is being saved
// already, or undefined.
export function marketplaceSavedAhead(report) {
  const text = answerTextOf(report);
  return text === undefined || typeof text === 'string' ? undefined : savesAhead.get(text)?.marketplace;
}

// A report that a command has just answered is saved as the JSON text it
// came in; any other is written out. Should the shell no longer hold that
// text, the report is written out after all rather than left unsaved. A
// save begun ahead for the report under the same marketplace is waited for
// instead of made again (the period comes from the same fields).
export async function saveReport(marketplace, periodKey, label, report) {
  const text = takeAnswerText(report);
  const ahead = text !== undefined && typeof text !== 'string' ? savesAhead.get(text) : undefined;
  if (ahead) {
    savesAhead.delete(text);
    if (ahead.marketplace === marketplace) {
      try {
        await ahead.saving;
        return;
      } catch (err) {
        if (err !== heldAnswerGoneText) throw err;
      }
      await execute(statements.saveReport, [marketplace, periodKey, label, JSON.stringify(report)]);
      return;
    }
  }
  if (text !== undefined) {
    try {
      await execute(statements.saveReport, [marketplace, periodKey, label, text]);
      return;
    } catch (err) {
      if (err !== heldAnswerGoneText) throw err;
    }
  }
  await execute(statements.saveReport, [marketplace, periodKey, label, JSON.stringify(report)]);
}

/** @returns {Promise<SavedReportRow[]>} newest first */
export async function listReports() {
  return select(statements.listReports, []);
}

// { meta, report } of the row, or null when there is no such row or its
// payload is not a saved analysis (not valid JSON, or not a JSON object).
export async function loadReport(id) {
  const rows = await select(statements.loadReport, [id]);
  const row = rows?.[0];
  if (!row) return null;
  let payload;
  try {
    payload = JSON.parse(row.payload);
  } catch {
    return null;
  }
  if (payload === null || typeof payload !== 'object' || Array.isArray(payload)) return null;
  const { id: rowId, marketplace, period_key, label, saved_at } = row;
  return {
    meta: { id: rowId, marketplace, period_key, label, saved_at },
    report: normalizeReport(payload),
  };
}

export async function loadLatestReport() {
  const rows = await select(statements.latestReportId, []);
  const row = rows?.[0];
  if (!row) return null;
  return loadReport(row.id);
}

export async function deleteReport(id) {
  await execute(statements.deleteReport, [id]);
}
