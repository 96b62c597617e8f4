// End-to-end test of the page on the real application: the whole Amazon
// road through WebKitWebDriver, on the test build of the shell that answers
// file dialogs from a script.
//
//   TALLYFIN_AUTOMATION_BINARY=build/release/src/shell/amazon-tallyfin-automation \
//     xvfb-run -a node --test tests/e2e/page-road.test.mjs
//
// Drops go through a real pointer when TALLYFIN_DRAG_SOURCE names the drag
// source helper. Skips without an X display or without the test build. Screenshots of
// every view, light and dark, at 1440 x 900 and 1024 x 680, go to
// TALLYFIN_E2E_SHOTS when it is set, else to a folder under the system's
// temporary folder.
import { spawnSync } from 'node:child_process';
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { lockStore, plugin, skipReason, startDriver, tempHome } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const binary = resolve(
  process.env.TALLYFIN_AUTOMATION_BINARY ||
    join(here, '../../build/release/src/shell/amazon-tallyfin-automation'),
);
const DRAG_SOURCE = process.env.TALLYFIN_DRAG_SOURCE;
const STORE_LOCKER = process.env.TALLYFIN_STORE_LOCKER;
const shots = join(process.env.TALLYFIN_E2E_SHOTS || join(tmpdir(), 'tallyfin-page-shots'), 'page');

// Amazon orders report: seven orders of three SKUs in June 2025 (one returned, one sent back by the courier, one cancelled, one with two SKUs).
const ORDERS = [
  "amazon-order-id\tpurchase-date\torder-status\tproduct-name\tsku\tasin\tquantity\titem-price\titem-tax\tship-state",
  "171-0000001-0000001\t2025-06-03T10:00:00Z\tShipped - Delivered to Buyer\tCotton T-shirt, black\tTEE-BLK\tB0TEE00001\t2\t998\t0\tMAHARASHTRA",
  "171-0000002-0000002\t2025-06-05T11:30:00Z\tShipped - Delivered to Buyer\tSteel bottle 750 ml\tBTL-750\tB0BTL00750\t1\t699\t0\tKARNATAKA",
  "171-0000003-0000003\t2025-06-09T09:15:00Z\tShipped - Delivered to Buyer\tCotton T-shirt, black\tTEE-BLK\tB0TEE00001\t1\t499\t0\tKARNATAKA",
  "171-0000004-0000004\t2025-06-12T16:45:00Z\tShipped - Returned to Seller\tSteel bottle 750 ml\tBTL-750\tB0BTL00750\t1\t699\t0\tMAHARASHTRA",
  "171-0000005-0000005\t2025-06-15T08:00:00Z\tCancelled\tCeramic mug, red\tMUG-RED\tB0MUG00001\t1\t0\t0\tDELHI",
  "171-0000006-0000006\t2025-06-20T13:20:00Z\tShipped - Delivered to Buyer\tCotton T-shirt, black\tTEE-BLK\tB0TEE00001\t1\t499\t0\tTAMIL NADU",
  "171-0000006-0000006\t2025-06-20T13:20:00Z\tShipped - Delivered to Buyer\tCeramic mug, red\tMUG-RED\tB0MUG00001\t1\t349\t0\tTAMIL NADU",
  "171-0000007-0000007\t2025-06-25T19:05:00Z\tShipped - Delivered to Buyer\tCeramic mug, red\tMUG-RED\tB0MUG00001\t2\t698\t0\tDELHI",
].join("\n") + "\n";

// Amazon transaction report for the same orders, payments to 18 July 2025.
const TRANSACTIONS = [
  "\"Includes Amazon Marketplace, Fulfillment by Amazon (FBA), and Amazon Webstore transactions\"",
  "\"All amounts in INR, unless specified\"",
  "\"date/time\",\"settlement id\",\"type\",\"order id\",\"sku\",\"description\",\"quantity\",\"product sales\",\"shipping credits\",\"promotional rebates\",\"selling fees\",\"fba fees\",\"other transaction fees\",\"other\",\"total\",\"Transaction Status\"",
  "\"4 Jun 2025 10:00:00 am UTC\",\"111\",\"Order\",\"171-0000001-0000001\",\"TEE-BLK\",\"Cotton T-shirt, black\",\"2\",\"998\",\"0\",\"0\",\"-150\",\"-80\",\"0\",\"0\",\"768\",\"Released\"",
  "\"6 Jun 2025 10:00:00 am UTC\",\"111\",\"Order\",\"171-0000002-0000002\",\"BTL-750\",\"Steel bottle 750 ml\",\"1\",\"699\",\"0\",\"0\",\"-105\",\"-60\",\"0\",\"0\",\"534\",\"Released\"",
  "\"10 Jun 2025 10:00:00 am UTC\",\"111\",\"Order\",\"171-0000003-0000003\",\"TEE-BLK\",\"Cotton T-shirt, black\",\"1\",\"499\",\"0\",\"0\",\"-75\",\"-40\",\"0\",\"0\",\"384\",\"Released\"",
  "\"21 Jun 2025 10:00:00 am UTC\",\"112\",\"Order\",\"171-0000006-0000006\",\"TEE-BLK\",\"Cotton T-shirt, black\",\"1\",\"499\",\"0\",\"0\",\"-75\",\"-40\",\"0\",\"0\",\"384\",\"Released\"",
  "\"21 Jun 2025 10:00:00 am UTC\",\"112\",\"Order\",\"171-0000006-0000006\",\"MUG-RED\",\"Ceramic mug, red\",\"1\",\"349\",\"0\",\"0\",\"-52\",\"-35\",\"0\",\"0\",\"262\",\"Released\"",
  "\"26 Jun 2025 10:00:00 am UTC\",\"112\",\"Order\",\"171-0000007-0000007\",\"MUG-RED\",\"Ceramic mug, red\",\"2\",\"698\",\"0\",\"0\",\"-105\",\"-70\",\"0\",\"0\",\"523\",\"Released\"",
  "\"3 Jul 2025 10:00:00 am UTC\",\"113\",\"Refund\",\"171-0000007-0000007\",\"MUG-RED\",\"Ceramic mug, red\",\"2\",\"-698\",\"0\",\"0\",\"84\",\"0\",\"0\",\"0\",\"-614\",\"Released\"",
  "\"30 Jun 2025 11:00:00 pm UTC\",\"112\",\"Service Fee\",\"\",\"\",\"Cost of Advertising\",\"\",\"0\",\"0\",\"0\",\"0\",\"0\",\"-500\",\"0\",\"-500\",\"Released\"",
  "\"5 Jul 2025 10:00:00 am UTC\",\"113\",\"Transfer\",\"\",\"\",\"To account ending in 123\",\"\",\"0\",\"0\",\"0\",\"0\",\"0\",\"0\",\"0\",\"-1500\",\"\"",
  "\"18 Jul 2025 10:00:00 am UTC\",\"114\",\"Order\",\"171-0000003-0000003\",\"TEE-BLK\",\"Cotton T-shirt, black\",\"\",\"0\",\"0\",\"0\",\"0\",\"0\",\"0\",\"0\",\"0\",\"Released\"",
].join("\n") + "\n";

// The export of that analysis with the costs entered below; "Generated" holds GENERATED_DAY.
const GOLDEN_CSV = [
  "Rivezezer Tallyfin - Profit & Reconciliation Report",
  "Marketplace,Amazon",
  "Order month,June 2025",
  "Order period start,2025-06-03",
  "Order period end,2025-06-25",
  "Payments covered from,2025-06-04",
  "Payments covered to,2025-07-18",
  "Generated,GENERATED_DAY",
  "Currency,INR",
  "Units sold,9",
  "Transaction rows processed,9",
  "",
  "ORDERS",
  "Outcome,Orders,Share of total",
  "Total orders received,7,",
  "Delivered,4,57.1%",
  "In transit,0,0.0%",
  "Pending,0,0.0%",
  "Returned by buyer,1,14.3%",
  "Courier return (RTO),1,14.3%",
  "Cancelled,1,14.3%",
  "Other,0,0.0%",
  "Successful (out and not returned),4,57.1%",
  "Return rate (returned + RTO),,28.6%",
  "Counted below (not cancelled),6,",
  "",
  "PROFIT & LOSS",
  "Line item,Amount",
  "Product sales,3044",
  "Shipping credits,0",
  "Promotional rebates,0",
  "Gross revenue,3044",
  "Amazon fees,-803",
  "Advertising,-500",
  "GST on fees (18%),-144.54",
  "TCS,0",
  "TDS (Section 194-O),0",
  "Cost of goods sold,-1200",
  "Net profit,396.46",
  "",
  "FEE BREAKDOWN",
  "Fee type,Amount",
  "Selling fees (referral + closing),478",
  "FBA fees,325",
  "Other transaction fees,0",
  "Other adjustments,0",
  "Total Amazon fees,803",
  "of which weight handling,0",
  "of which cancellations,0",
  "\"Advertising (billed separately, not a marketplace fee)\",500",
  "",
  "TAX SUMMARY (for your accountant)",
  "Item,Amount",
  "\"GST collected on sales (informational, not a seller cost)\",0",
  "\"GST on Amazon fees (18%, excludes advertising)\",144.54",
  "TCS collected at source (sum of TCS-CGST + TCS-SGST + TCS-IGST),0",
  "TDS deducted (Section 194-O),0",
  "Total tax liability,144.54",
  "",
  "SETTLEMENT RECONCILIATION",
  "Item,Amount",
  "Net settled this period,1741",
  "Transferred to bank,1500",
  "Difference (not yet released),241",
  "",
  "SKU PROFITABILITY",
  "SKU,Product name,ASIN,Orders,Units sold,Units kept (COGS basis),Units returned,Returned orders,Courier returns,Return %,Net product sales,Fees attributed,Fee %,Cost price,COGS,Net profit,Margin %,Cost price entered",
  "TEE-BLK,\"Cotton T-shirt, black\",B0TEE00001,3,4,4,0,0,0,0,1996,460,23.05,200,800,736,36.87,yes",
  "BTL-750,Steel bottle 750 ml,B0BTL00750,2,2,1,1,0,1,50,699,165,23.61,300,300,234,33.48,yes",
  "MUG-RED,\"Ceramic mug, red\",B0MUG00001,3,3,1,2,1,0,33.33,349,178,51.00,100,100,71,20.34,yes",
  "",
  "\"Advertising is account-level and is not split across SKUs, so it is excluded above.\"",
  "",
  "MONEY TO CHASE",
  "Item,Amount,Count",
  "Shipped but never settled,699,1",
  "Fee variance to review (NOT confirmed as owed),0,0",
  "Settled but not yet released to bank,0,",
  "Reimbursements already received,0,",
  "Weight handling fees already reversed by Amazon,0,",
  "",
  "ORDERS WITH NO PAYOUT",
  "Order ID,SKU,Purchase date,Status,Value,Value is estimated",
  "171-0000004-0000004,BTL-750,2025-06-12,Shipped - Returned to Seller,699,no",
  "",
  "MULTI-SKU ORDERS",
  "\"One settlement covers the whole order, so profit cannot be split per SKU.\"",
  "Order ID,Status,Settlement,SKU,ASIN,Units,Product name",
  "171-0000006-0000006,Shipped - Delivered to Buyer,646,MUG-RED,B0MUG00001,1,\"Ceramic mug, red\"",
  ",,,TEE-BLK,B0TEE00001,1,\"Cotton T-shirt, black\"",
  "",
  "STATE-WISE ORDER OUTCOMES",
  "State,Orders,Delivered,Returned,Courier returns,Cancelled,Return %",
  "Delhi,2,0,1,0,1,50.0%",
  "Karnataka,2,2,0,0,0,0.0%",
  "Maharashtra,2,1,0,1,0,50.0%",
  "Tamil Nadu,1,1,0,0,0,0.0%",
].join("\r\n") + "\r\n";

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const WRONG_DROP = "That file isn't .txt — check the box you dropped it on.";

// Figures worked out by hand from the fixture with costs TEE-BLK ₹200,
// BTL-750 ₹300, MUG-RED ₹100:
//   gross revenue 998 + 699 + 499 + 499 + 349 + 698 − 698 = 3044
//   fees 478 selling + 325 FBA = 803; GST on fees 803 × 18 % = 144.54; ads 500
//   COGS 4 × 200 + 1 × 300 + 1 × 100 = 1200
//   net profit 3044 − (803 + 144.54 + 1200 + 500) = 396.46
//   ROI 396.46 ÷ 1200 = 33 %; TACoS 500 ÷ 3044 = 16 %
//   TEE-BLK: sales 998 + 499 + 499 = 1996, fees 230 + 115 + 115 = 460 (23 %),
//   profit 1996 − 460 − 4 × 200 = 736
const COSTS = { 'BTL-750': '300', 'MUG-RED': '100', 'TEE-BLK': '200' };
const NET_CARD = 'Net profit₹396on ₹3,044 of sales from 7 orders · ROI 33% · TACoS 16%';
const TEE_ROW = 'TEE-BLKCotton T-shirt, black4₹1,99623%0%₹736';

const skip = skipReason(binary);

function expectEqual(actual, expected, what) {
  assert.equal(actual, expected, what);
}

let work;
let driver;
let s = null;
let ordersPath;
let transactionsPath;
let csvPath;
let answers;
const answer = (...list) => writeFileSync(answers, JSON.stringify(list));

async function open() {
  s = await driver.newSession({ binary });
  await s.setWindowRect({ width: 1440, height: 900 }).catch(() => {});
  await waitText('Which marketplace?');
}

const pageText = () => s.execute('return document.body.innerText');
const textOf = (css) =>
  s.execute('const el = document.querySelector(arguments[0]); return el ? el.textContent : null;', [css]);

function waitText(text, timeoutMs = 20000) {
  return s.waitFor(
    () => s.execute('return document.body.innerText.includes(arguments[0])', [text]),
    { timeoutMs, what: JSON.stringify(text) },
  );
}

async function button(text) {
  const el = await s.execute(
    `const t = arguments[0];
     const all = [...document.querySelectorAll('button')];
     return all.find((b) => b.textContent.trim() === t || b.title === t) ||
       all.find((b) => b.textContent.trim().startsWith(t)) || null;`,
    [text],
  );
  if (!el) throw new Error(`no button ${JSON.stringify(text)}`);
  return el[ELEMENT];
}
const press = async (text) => s.click(await button(text));

// Writes the two reports into the reports folder of `home` (the orders
// report named `ordersName`, holding `orders`), points the file dialogs at
// an answers file in `home`, and starts a driver over `home`.
function startWithReports(home, ordersName, transactionsName, orders = ORDERS) {
  const files = join(home.dir, 'reports');
  mkdirSync(files, { recursive: true });
  ordersPath = join(files, ordersName);
  transactionsPath = join(files, transactionsName);
  answers = join(home.dir, 'dialog-answers.json');
  writeFileSync(ordersPath, orders);
  writeFileSync(transactionsPath, TRANSACTIONS);
  return startDriver({ env: { ...home.env, TALLYFIN_E2E_DIALOG_ANSWERS: answers } });
}

// Chooses Amazon, picks both reports through the dialog and calculates.
async function calculateAmazon() {
  await press('Amazon');
  answer(ordersPath, transactionsPath);
  await press('Browse');
  await waitText('8 rows detected');
  await press('Browse');
  await waitText('10 rows detected');
  await press('Calculate net profit');
}

async function type(css, text) {
  const id = await s.find(css);
  await s.cmd('POST', `/element/${id}/clear`, {});
  await s.cmd('POST', `/element/${id}/value`, { text });
}

// Drops `paths` on the middle of a slot box: with a real pointer through
// the drag source helper when TALLYFIN_DRAG_SOURCE names it, else by
// delivering the event the shell would send (pointer in physical pixels).
async function dropOnSlot(slot, paths) {
  const centre = await s.execute(
    `const box = document.querySelector('[data-slot="' + arguments[0] + '"]').getBoundingClientRect();
     return [(box.left + box.right) / 2, (box.top + box.bottom) / 2, window.devicePixelRatio || 1];`,
    [slot],
  );
  if (DRAG_SOURCE) {
    const rect = await s.windowRect();
    const [x, y] = [Math.round(rect.x + centre[0]), Math.round(rect.y + centre[1])];
    const run = spawnSync(DRAG_SOURCE, ['drop', String(x), String(y), ...paths], { timeout: 30000 });
    assert.equal(run.status, 0, String(run.stderr));
    return;
  }
  await s.execute(
    `window.__tallyfinDeliver('drag-drop', {
       type: 'drop', paths: arguments[0], position: { x: arguments[1], y: arguments[2] } });`,
    [paths, centre[0] * centre[2], centre[1] * centre[2]],
  );
}

// The box of the first element that `css` selects, in CSS pixels.
const box = (css) =>
  s.execute(
    `const el = document.querySelector(arguments[0]);
     if (!el) return null;
     const r = el.getBoundingClientRect();
     return { left: r.left, right: r.right, top: r.top, bottom: r.bottom, height: r.height };`,
    [css],
  );

// Every view's content column: the left and right edges of its page header,
// the same in every view (taken first on the chooser).
let column = null;
async function checkColumn(what) {
  const header = await box('main header');
  const edges = [Math.round(header.left), Math.round(header.right)];
  column ??= edges;
  assert.deepEqual(edges, column, `${what}: content column left and right edges`);
}

const setSize = async (width, height) => {
  await s.setWindowRect({ width, height }).catch(() => {});
  await new Promise((r) => setTimeout(r, 300));
};

async function shot(name) {
  // Let the web view draw the latest change before it is captured.
  await new Promise((r) => setTimeout(r, 250));
  writeFileSync(join(shots, `${name}.png`), Buffer.from(await s.screenshot(), 'base64'));
}

// Screenshots of the current view at both window sizes, scrolled to the top
// and, for a long view, further down.
async function shots2(name, { scrolls = [0] } = {}) {
  for (const [w, h] of [
    [1440, 900],
    [1024, 680],
  ]) {
    await s.setWindowRect({ width: w, height: h }).catch(() => {});
    await new Promise((r) => setTimeout(r, 300));
    for (const y of scrolls) {
      await s.execute('const m = document.querySelector("main"); if (m) m.scrollTop = arguments[0];', [y]);
      await new Promise((r) => setTimeout(r, 150));
      await shot(`${name}-${w}x${h}${y ? `-at${y}` : ''}`);
    }
  }
  await s.execute('const m = document.querySelector("main"); if (m) m.scrollTop = 0;');
  await s.setWindowRect({ width: 1440, height: 900 }).catch(() => {});
}

describe('the Amazon road in the real window', { skip }, () => {
  before(async () => {
    mkdirSync(shots, { recursive: true });
    work = tempHome('tallyfin-page-e2e-');
    driver = await startWithReports(work, '41852019633018374.txt', '2025Jun1-2025Jul18CustomTransaction.csv');
    csvPath = join(work.dir, 'reports', 'tallyfin-amazon-2025-06.csv');
  });

  after(async () => {
    await s?.quit();
    await driver?.stop();
    work?.remove();
  });

  // Each step builds on the one before; after a failure the rest are skipped.
  let broken = false;
  const step = (name, fn) =>
    it(name, async (t) => {
      if (broken) return t.skip('an earlier step failed');
      try {
        await fn();
      } catch (error) {
        broken = true;
        throw error;
      }
    });

  step('the page opens on the marketplace chooser with the version', async () => {
    await open();
    await waitText('Version 1.0.0');
    await shots2('chooser-light');
    await checkColumn('chooser');
  });

  step('a wrong file dropped on the orders box gives the drop message', async () => {
    await press('Amazon');
    await waitText('Upload Amazon reports');
    await waitText('Still needed: orders report, transaction report');
    await dropOnSlot('orders', [transactionsPath]);
    await waitText(WRONG_DROP);
    await shot('upload-drop-message-light-1440x900');
  });

  step('both reports are added (drop and dialog) and their rows counted', async () => {
    await dropOnSlot('orders', [ordersPath]);
    await waitText('8 rows detected');
    if ((await pageText()).includes(WRONG_DROP)) throw new Error('the drop message stayed');
    answer(transactionsPath);
    await press('Browse');
    await waitText('10 rows detected');
    await waitText('2025Jun1-2025Jul18CustomTransaction.csv');
    if ((await pageText()).includes('Still needed: ')) throw new Error('"Still needed" stayed');
    await shots2('upload-light');
    await checkColumn('upload view');
    // At the smallest window the two slots line up row by row: equal
    // heights, file cards and links at the same height.
    await setSize(1024, 680);
    const slots = ['orders', 'transactions'];
    const [a, b] = await Promise.all(slots.map((id) => box(`[data-slot="${id}"]`)));
    assert.equal(Math.round(a.top), Math.round(b.top), 'slot tops');
    assert.equal(Math.round(a.height), Math.round(b.height), 'slot heights');
    const [cardA, cardB] = await Promise.all(slots.map((id) => box(`[data-slot="${id}"] li`)));
    assert.equal(Math.round(cardA.top), Math.round(cardB.top), 'file card tops');
    const [linkA, linkB] = await Promise.all(slots.map((id) => box(`[data-slot="${id}"] > div > button:last-child`)));
    assert.equal(Math.round(linkA.top), Math.round(linkB.top), 'link tops');
    await setSize(1440, 900);
  });

  step('Calculate opens the cost-price prompt listing the SKUs', async () => {
    await press('Calculate net profit');
    await waitText('Enter SKU cost prices');
    await waitText('3 SKUs in this report. Enter the per-unit cost price for each to get net profit.');
    const skus = await s.execute(
      'return [...document.querySelectorAll("[role=dialog] input[data-sku]")].map((i) => i.dataset.sku)',
    );
    expectEqual(skus.join(','), 'BTL-750,MUG-RED,TEE-BLK', 'prompt SKUs');
    await shot('prompt-empty-light-1440x900');
  });

  step('costs are entered and the dashboard shows the hand-worked figures', async () => {
    for (const [sku, cost] of Object.entries(COSTS)) await type(`input[data-sku="${sku}"]`, cost);
    await s.waitFor(async () => !(await pageText()).includes('still missing a cost price'), {
      what: 'every cost to be entered',
    });
    await shot('prompt-filled-light-1440x900');
    await press('Save & view dashboard');
    await s.waitFor(async () => (await textOf('h1')) === 'June 2025', { what: 'the dashboard', timeoutMs: 15000 });
    expectEqual(await textOf('[data-net]'), NET_CARD, 'net card');
    expectEqual(await textOf('tr[data-sku="TEE-BLK"]'), TEE_ROW, 'TEE-BLK row');
    await shots2('dashboard-light', { scrolls: [0, 900, 1800, 2700] });
    await checkColumn('dashboard');
    await press('Show full breakdown');
    await shots2('dashboard-breakdown-light', { scrolls: [2400, 3600] });
  });

  step('Export CSV writes the file byte for byte', async () => {
    answer(csvPath);
    await press('Export CSV');
    await waitText('Saved to ' + csvPath);
    const today = new Date().toISOString().slice(0, 10);
    const expected = Buffer.concat([
      Buffer.from([0xef, 0xbb, 0xbf]),
      Buffer.from(GOLDEN_CSV.replace('GENERATED_DAY', today), 'utf8'),
    ]);
    const written = readFileSync(csvPath);
    if (!written.equals(expected)) {
      writeFileSync(join(shots, 'export-written.csv'), written);
      throw new Error(`the exported file differs from the golden text (kept as export-written.csv)`);
    }
  });

  step('the SKU cost view lists the saved prices', async () => {
    await press('SKU costs');
    await waitText('SKU cost manager');
    const values = await s.execute(
      'return [...document.querySelectorAll("input[data-sku]")].map((i) => i.dataset.sku + "=" + i.value)',
    );
    expectEqual(values.join(','), 'BTL-750=300,MUG-RED=100,TEE-BLK=200', 'cost fields');
    await shots2('sku-costs-light');
    await checkColumn('SKU cost view');
  });

  step('dark mode switches every view', async () => {
    await press('Dark mode');
    await waitText('Light mode');
    // The theme is applied and stored by an effect after the drawing.
    await s.waitFor(
      async () =>
        (await s.execute('return [document.documentElement.className, localStorage.getItem("theme")]')).join(
          '|',
        ) === 'dark|dark',
      { what: 'the root class "dark" and the stored theme "dark"' },
    );
    await shots2('sku-costs-dark');
    await press('Dashboard');
    await s.waitFor(async () => (await textOf('h1')) === 'June 2025', { what: 'the dashboard' });
    await shots2('dashboard-dark', { scrolls: [0, 900, 1800, 2700] });
    await press('Edit SKU costs');
    await waitText('Enter SKU cost prices');
    await shot('prompt-dark-1440x900');
    await press('Skip for now');
    await press('Upload reports');
    await waitText('Which marketplace?');
    await shots2('chooser-dark');
  });

  step('after a restart the analysis is restored and listed, and the theme kept', async () => {
    await s.quit();
    await open();
    await waitText('Saved reports');
    await waitText('Amazon · saved ');
    await s.waitFor(() => s.execute('return document.documentElement.classList.contains("dark")'), {
      what: 'the dark theme after the restart',
    });
    await press('Dashboard');
    await s.waitFor(async () => (await textOf('h1')) === 'June 2025', { what: 'the restored dashboard' });
    expectEqual(await textOf('[data-net]'), NET_CARD, 'restored net card');
    await press('Upload reports');
    await waitText('Which marketplace?');
    // The marketplace cards end where the saved-reports list and its rule end.
    const cards = await box('main header + div > div');
    const saved = await box('main section ul');
    const rule = await box('main section');
    assert.equal(Math.round(cards.left), Math.round(saved.left), 'cards and saved list, left');
    assert.equal(Math.round(cards.right), Math.round(saved.right), 'cards and saved list, right');
    assert.equal(Math.round(cards.right), Math.round(rule.right), 'cards and the rule, right');
  });

  step('deleting the saved analysis removes it from the list', async () => {
    await press('Delete the June 2025 report');
    await s.waitFor(async () => !(await pageText()).includes('Saved reports'), { what: 'the list to empty' });
    await press('Amazon');
    await waitText('Upload Amazon reports');
    await shots2('upload-empty-dark');
    await press('Dashboard');
    // The loaded analysis stays loaded after its saved row is deleted.
    await s.waitFor(async () => (await textOf('h1')) === 'June 2025', { what: 'the dashboard' });
    await press('Light mode');
    await press('New report');
    await press('Dashboard');
    await waitText('No report loaded yet');
    await shots2('dashboard-empty-light');
    await press('SKU costs');
    await waitText('Upload a report to see units and profit per SKU. You can enter cost prices ahead of time.');
    await shots2('sku-costs-no-report-light');
    await press('Dark mode');
    await shots2('sku-costs-no-report-dark');
    await press('Dashboard');
    await waitText('No report loaded yet');
    await shots2('dashboard-empty-dark');
  });
});

// The same road over a store that is not a database: the page says so, still
// shows the analysis, and marks and refuses a profit without the saved costs.
// The orders span two months here, so the dashboard's header is its longest.
describe('a corrupt store in the real window', { skip }, () => {
  let home;
  let storeDriver;
  before(async () => {
    home = tempHome('tallyfin-store-e2e-');
    const folder = join(home.env.XDG_CONFIG_HOME, 'com.vadiduveredovaver.app');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'sku_costs.db'), Buffer.alloc(8192, 'not a database, just bytes. '));
    storeDriver = await startWithReports(home, 'orders-may-june.txt', 'transactions.csv',
      ORDERS.replace(/2025-06-0([359])/g, '2025-05-0$1'));
    driver = storeDriver;
  });

  after(async () => {
    await s?.quit();
    await storeDriver?.stop();
    home?.remove();
  });

  const notLoaded = 'Your saved cost prices could not be loaded: ';

  it('says so, shows the analysis marked as without its costs, and refuses to export it', async () => {
    await open();
    await waitText('Your saved reports could not be loaded: ');
    await shots2('chooser-store-failed-light');
    await press('SKU costs');
    await waitText(notLoaded);
    assert.ok(!(await pageText()).includes('No SKUs yet.'), '"No SKUs yet." while the store failed');
    await shots2('sku-costs-store-failed-light');

    await press('Upload reports');
    await calculateAmazon();
    await s.waitFor(async () => (await textOf('h1')) === 'Profit dashboard', { what: 'the dashboard' });
    const alert = await textOf('[role=alert]');
    assert.ok(alert.includes(notLoaded), alert);
    assert.ok(alert.includes('counts cost of goods as ₹0'), alert);
    assert.ok(alert.includes('This analysis could not be saved, so it will not be in Saved reports: '), alert);
    assert.ok(await textOf('[data-net]'), 'the net card');
    await shots2('dashboard-store-failed-light');

    // At the smallest window the header keeps its buttons beside the title.
    await setSize(1024, 680);
    const title = await box('main header h1');
    const exportButton = await box('main header button');
    assert.ok(exportButton.top < title.bottom, 'the buttons sit beside the title, not under the subtitle');
    await setSize(1440, 900);

    answer(join(home.dir, 'reports', 'never-written.csv'));
    await press('Export CSV');
    await waitText('Export failed: ' + notLoaded);
    assert.ok(!existsSync(join(home.dir, 'reports', 'never-written.csv')), 'no file written');

    await press('Dark mode');
    await shots2('dashboard-store-failed-dark');
  });
});

// A cost price saved in the SKU cost view while another program holds the
// store locked, and the cost-price prompt opened before that save has
// landed: the prompt shows the price once it is saved, and saving the
// prompt without typing leaves it in place.
describe('a cost price saved while another program holds the store', {
  skip: skip || (!STORE_LOCKER && 'TALLYFIN_STORE_LOCKER is not set'),
}, () => {
  let home;
  let lockedDriver;
  let locker = null;
  before(async () => {
    home = tempHome('tallyfin-locked-e2e-');
    lockedDriver = await startWithReports(home, 'orders.txt', 'transactions.csv');
    driver = lockedDriver;
  });

  after(async () => {
    locker?.stdin.end();
    await s?.quit();
    await lockedDriver?.stop();
    home?.remove();
  });

  const promptField = (sku) =>
    s.execute('const el = document.querySelector(arguments[0]); return el ? el.value : null;', [
      `[role=dialog] input[data-sku="${sku}"]`,
    ]);
  const storedCost = async (sku) => {
    const answer = await plugin(s, 'sql', 'select', {
      db: 'sqlite:sku_costs.db',
      query: 'SELECT cost_price FROM sku_costs WHERE sku = $1',
      values: [sku],
    });
    return answer.value?.[0]?.cost_price;
  };

  it('is not put back by the prompt opened before it was saved', async () => {
    await open();
    await calculateAmazon();
    await waitText('Enter SKU cost prices');
    for (const [sku, cost] of Object.entries(COSTS)) await type(`input[data-sku="${sku}"]`, cost);
    await press('Save & view dashboard');
    await s.waitFor(async () => (await textOf('h1')) === 'June 2025', { what: 'the dashboard', timeoutMs: 15000 });

    const file = join(home.env.XDG_CONFIG_HOME, 'com.vadiduveredovaver.app', 'sku_costs.db');
    locker = await lockStore(STORE_LOCKER, file);
    await press('SKU costs');
    await waitText('SKU cost manager');
    await type('input[data-sku="TEE-BLK"]', '473.98');
    // Leaving the field saves it; the store keeps the save waiting.
    await press('Dashboard');
    await s.waitFor(async () => (await textOf('h1')) === 'June 2025', { what: 'the dashboard' });
    await press('Edit SKU costs');
    await waitText('Enter SKU cost prices');
    expectEqual(await promptField('TEE-BLK'), '200', 'the prompt before the save has landed');

    locker.stdin.end();
    locker = null;
    await s.waitFor(async () => (await storedCost('TEE-BLK')) === 473.98, { what: 'the save to land' });
    await s.waitFor(async () => (await promptField('TEE-BLK')) === '473.98', {
      what: 'the prompt to show the saved price',
    });
    await press('Save & view dashboard');
    await s.waitFor(async () => (await textOf('h1')) === 'June 2025', { what: 'the dashboard' });
    expectEqual(await storedCost('TEE-BLK'), 473.98, 'the stored price after the prompt was saved');
    expectEqual(await storedCost('BTL-750'), 300, 'a price the prompt showed and did not change');
    // 1996 − 460 − 4 × 473.98
    expectEqual(await textOf('tr[data-sku="TEE-BLK"]'), 'TEE-BLKCotton T-shirt, black4₹1,99623%0%−₹360', 'TEE-BLK row');
  });
});
