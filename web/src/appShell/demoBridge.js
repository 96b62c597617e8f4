// Preview-only stand-in for the desktop shell, built only with
// `vite build --mode demo` (`npm run demo` builds it and serves it on
// http://localhost:4173/?demo): it answers the page's messages with fixture
// data so the views can be looked at in an ordinary browser. It installs
// itself only when there is no real shell and the address carries ?demo.
//
// Address options: demo=empty (nothing saved), demo=update (an update is
// offered), report=loss (an analysis that loses money), dark / light (theme),
// do=Text|wait:ms|Text (press the buttons with these texts one after the other).

const SKUS = [
  ['TEE-CTN-BLK-M', 'Cotton crew-neck T-shirt, black, M', 'B0C7TEEBK1', 148, 489, 61, 9],
  ['TEE-CTN-WHT-L', 'Cotton crew-neck T-shirt, white, L', 'B0C7TEEWH2', 121, 489, 58, 6],
  ['KRT-RAY-IND-XL', 'Rayon kurta with block print, indigo, XL', 'B0C9KRTIN4', 64, 1299, 318, 11],
  ['BTL-STL-750', 'Insulated steel bottle 750 ml', 'B0B5BTL750', 92, 699, 142, 3],
  ['BTL-STL-1000', 'Insulated steel bottle 1 litre', 'B0B5BTL1K0', 47, 849, 171, 2],
  ['MUG-CER-350-RED', 'Ceramic coffee mug 350 ml, red', 'B0D1MUGRD3', 83, 349, 96, 7],
  ['LAMP-LED-DESK', 'LED desk lamp with USB charging port', 'B0A8LMPDK1', 26, 1899, 520, 4],
  ['YOGA-MAT-6MM', 'Anti-slip yoga mat 6 mm with strap', 'B0C2YOGA06', 38, 899, 231, 3],
  ['PHN-CVR-A54', 'Shockproof phone cover for Galaxy A54', 'B0CPHNA541', 57, 299, 110, 8],
  ['CUSH-CVR-16-SET5', 'Cushion covers 16 × 16 in, set of 5', 'B0BCUSH165', 19, 749, 280, 2],
  ['SOCK-ANK-6PR', '', '', 33, 399, 120, 4],
  ['WALLET-LTH-BRN', 'Genuine leather wallet, brown', 'B0AWLTBRN1', 11, 999, 360, 1],
];

const STATES = [
  ['MAHARASHTRA', 96, 71, 9, 5, 4],
  ['KARNATAKA', 74, 58, 6, 3, 2],
  ['UTTAR PRADESH', 61, 38, 8, 9, 3],
  ['TAMIL NADU', 52, 43, 4, 1, 2],
  ['DELHI', 47, 36, 5, 2, 1],
  ['TELANGANA', 39, 31, 3, 2, 1],
  ['WEST BENGAL', 33, 24, 3, 3, 2],
  ['GUJARAT', 28, 23, 2, 1, 1],
  ['RAJASTHAN', 22, 14, 3, 3, 1],
  ['KERALA', 17, 15, 1, 0, 0],
  ['BIHAR', 12, 6, 2, 3, 0],
  ['JAMMU AND KASHMIR', 6, 2, 1, 2, 0],
  ['GOA', 4, 4, 0, 0, 0],
];

function round2(x) {
  return Math.round(x * 100) / 100;
}

function demoReport(kind) {
  const loss = kind === 'loss';
  const skuBreakdown = SKUS.map(([sku, productName, asin, units, price, fee, returned], i) => {
    const ordersTotal = units - Math.floor(units / 9);
    const ordersRto = Math.floor(returned / 3);
    const ordersReturned = returned - ordersRto;
    const ordersCancelled = i % 4 === 0 ? 2 : 1;
    const unitsReturned = returned;
    const unitsKept = units - unitsReturned;
    const netProductSales = round2(units * price * (loss ? 0.45 : 0.94) - unitsReturned * price);
    return {
      sku,
      productName,
      asin,
      unitsSold: units,
      grossItemSales: units * price,
      netProductSales,
      attributedFees: round2(units * fee * (loss ? 2.2 : 1)),
      unitsRefunded: unitsReturned,
      refundAmount: unitsReturned * price,
      ordersTotal,
      ordersDelivered: ordersTotal - ordersReturned - ordersRto - ordersCancelled,
      ordersReturned,
      ordersRto,
      ordersCancelled,
      unitsKept,
      unitsReturned,
      returnRate: ((ordersReturned + ordersRto) / ordersTotal) * 100,
    };
  });
  const productSales = round2(skuBreakdown.reduce((s, r) => s + r.grossItemSales, 0));
  const feeTotal = round2(skuBreakdown.reduce((s, r) => s + r.attributedFees, 0));
  const stateBreakdown = STATES.map(([state, ordersTotal, delivered, returned, rto, cancelled]) => ({
    state,
    ordersTotal,
    delivered,
    returned,
    rto,
    cancelled,
    returnRate: ((returned + rto) / ordersTotal) * 100,
  }));
  const unsettledOrders = Array.from({ length: 9 }, (_, i) => ({
    orderId: `408-${String(2904417 + i * 7331).padStart(7, '0')}-${String(5520131 + i * 911).padStart(7, '0')}`,
    sku: SKUS[(i * 5) % SKUS.length][0],
    purchaseDate: `2025-06-${String(3 + i * 3).padStart(2, '0')}`,
    status: i % 3 === 0 ? 'Shipped - Delivered to Buyer' : 'Shipped',
    itemPrice: SKUS[(i * 5) % SKUS.length][4],
    priceIsEstimated: i === 4,
  }));
  const unsettledValue = unsettledOrders.reduce((s, o) => s + o.itemPrice, 0);
  const feeOutliers = [
    { orderId: '408-3311092-7781023', sku: 'LAMP-LED-DESK', feeCharged: 812, typicalFee: 520, excess: 292 },
    { orderId: '408-1190233-4410982', sku: 'YOGA-MAT-6MM', feeCharged: 402.5, typicalFee: 231, excess: 171.5 },
    { orderId: '408-8872101-0029384', sku: 'BTL-STL-1000', feeCharged: 266, typicalFee: 171, excess: 95 },
  ];
  const orderCounts = {
    total: 491,
    delivered: 365,
    inTransit: 12,
    returned: 47,
    rto: 34,
    cancelled: 27,
    pending: 4,
    other: 2,
    successful: 381,
    returnRate: (81 / 491) * 100,
  };
  const adSpend = loss ? 61250.4 : 38412.75;
  const shippingCredits = 8214;
  const promotionalRebates = -6480.5;
  return {
    marketplace: 'amazon',
    ordersProcessed: 464,
    orderCounts,
    totalUnitsSold: skuBreakdown.reduce((s, r) => s + r.unitsSold, 0),
    transactionRowsProcessed: 2318,
    ordersDateRange: { start: '2025-06-01', end: '2025-06-30' },
    ordersMonth: '2025-06',
    dateRange: { start: '2025-06-01', end: loss ? '2025-07-08' : '2025-07-22' },
    coverage: loss
      ? { trailingDays: 8, recommendedTrailingDays: 20, sufficient: false, suggestedPaymentsEnd: '2025-07-20' }
      : { trailingDays: 22, recommendedTrailingDays: 20, sufficient: true, suggestedPaymentsEnd: '2025-07-20' },
    revenue: {
      productSales,
      shippingCredits,
      promotionalRebates,
      grossRevenue: round2(productSales + shippingCredits + promotionalRebates),
    },
    fees: {
      lines: [
        { key: 'selling_fees', label: 'Selling fees (referral + closing)', amount: round2(feeTotal * 0.58), ofWhich: false },
        { key: 'fba_fees', label: 'FBA fees', amount: round2(feeTotal * 0.37), ofWhich: false },
        { key: 'other_transaction_fees', label: 'Other transaction fees', amount: round2(feeTotal * 0.04), ofWhich: false },
        { key: 'other_adjustments', label: 'Other adjustments', amount: round2(feeTotal * 0.01), ofWhich: false },
        { key: 'weight_handling_fees', label: 'of which weight handling', amount: round2(feeTotal * 0.21), ofWhich: true },
        { key: 'cancellation_charges', label: 'of which cancellations', amount: 1240, ofWhich: true },
      ],
      total: feeTotal,
    },
    taxes: {
      gstOnSales: round2(productSales * 0.12),
      gstOnFees: round2(feeTotal * 0.18),
      tcs: round2(productSales * 0.005),
      tds: round2(productSales * 0.001),
    },
    refunds: { refundCount: 81, refundGrossAmount: 52310 },
    adSpend,
    netSettlementTotal: 268940.35,
    transfersToBank: 251200,
    leakage: {
      unsettledOrders,
      unsettledValue,
      feeOutliers,
      feeOutlierExcess: 558.5,
      reimbursementsReceived: 1820,
      weightHandlingReversals: 644,
      pendingRelease: 17740.35,
      totalRecoverable: unsettledValue,
    },
    skuBreakdown,
    stateBreakdown,
    multiSkuOrders: [
      {
        orderId: '408-5521904-6619203',
        status: 'Shipped - Delivered to Buyer',
        settlement: 1412.6,
        lines: [
          { sku: 'TEE-CTN-BLK-M', productName: SKUS[0][1], asin: SKUS[0][2], units: 2 },
          { sku: 'TEE-CTN-WHT-L', productName: SKUS[1][1], asin: SKUS[1][2], units: 1 },
        ],
      },
      {
        orderId: '408-1029384-5560021',
        status: 'Shipped - Returned to Seller',
        settlement: -182.4,
        lines: [
          { sku: 'BTL-STL-750', productName: SKUS[3][1], asin: SKUS[3][2], units: 1 },
          { sku: 'SOCK-ANK-6PR', productName: '', asin: '', units: 3 },
        ],
      },
    ],
  };
}

function delay(ms, value) {
  return new Promise((resolve) => setTimeout(() => resolve(value), ms));
}

export function installDemoBridge() {
  if (typeof window === 'undefined' || window.webkit) return;
  const params = new URLSearchParams(window.location.search);
  if (!params.has('demo')) return;
  const flags = new Set((params.get('demo') || '').split(',').filter(Boolean));
  if (params.has('dark')) localStorage.setItem('theme', 'dark');
  if (params.has('light')) localStorage.setItem('theme', 'light');

  const report = demoReport(params.get('report'));
  const costs = new Map(
    SKUS.slice(0, 10).map(([sku, , , , price], i) => [sku, { cost: Math.round(price * (i === 6 ? 0.9 : 0.42)), at: '2025-07-02 09:14:05' }]),
  );
  const reports = [];
  let nextId = 1;
  if (!flags.has('empty')) {
    reports.push({ id: nextId++, marketplace: 'amazon', period_key: '2025-05', label: 'May 2025', saved_at: '2025-06-24T10:12:44Z', payload: JSON.stringify(demoReport()) });
    reports.push({ id: nextId++, marketplace: 'amazon', period_key: '2025-06', label: 'June 2025', saved_at: '2025-07-23T08:40:02Z', payload: JSON.stringify(report) });
  }

  function select(query, values) {
    if (query.startsWith('SELECT sku,')) {
      return [...costs.entries()]
        .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
        .map(([sku, c]) => ({ sku, cost_price: c.cost, updated_at: c.at }));
    }
    // Newest save first; of one save time, the newest row.
    const newest = () =>
      [...reports].sort((a, b) => (a.saved_at < b.saved_at ? 1 : a.saved_at > b.saved_at ? -1 : b.id - a.id));
    if (query.startsWith('SELECT id FROM reports')) return newest().slice(0, 1).map((r) => ({ id: r.id }));
    if (query.includes('payload')) return reports.filter((r) => r.id === values[0]);
    return newest().map(({ payload, ...row }) => row);
  }

  function execute(query, values) {
    if (query.startsWith('INSERT INTO sku_costs')) {
      costs.set(values[0], { cost: values[1], at: new Date().toISOString().slice(0, 19).replace('T', ' ') });
    } else if (query.startsWith('INSERT INTO reports')) {
      const savedAt = new Date().toISOString().slice(0, 19) + 'Z';
      const row = reports.find((r) => r.marketplace === values[0] && r.period_key === values[1]);
      if (row) Object.assign(row, { label: values[2], payload: values[3], saved_at: savedAt });
      else reports.push({ id: nextId++, marketplace: values[0], period_key: values[1], label: values[2], payload: values[3], saved_at: savedAt });
    } else if (query.startsWith('DELETE FROM reports')) {
      const i = reports.findIndex((r) => r.id === values[0]);
      if (i >= 0) reports.splice(i, 1);
    }
    return { rowsAffected: 1, lastInsertId: 0 };
  }

  async function answer(message) {
    if (message.kind === 'command') {
      const { command, args } = message;
      if (command === 'count_orders_rows') return delay(400, 1873);
      if (command === 'count_transactions_rows') {
        if (/bad/i.test(args.path)) {
          await delay(300);
          throw `The transaction report ${args.path} is missing required columns: type, order id.`;
        }
        return delay(600, 2318);
      }
      if (command === 'parse_amazon_reports') return delay(1500, JSON.parse(JSON.stringify(report)));
      if (command === 'write_text_file') return delay(200, null);
      throw `Command ${command} not found`;
    }
    const { plugin, command, args } = message;
    if (plugin === 'sql') {
      if (command === 'load') return args.db;
      if (command === 'select') return select(args.query, args.values ?? []);
      if (command === 'execute') return execute(args.query, args.values ?? []);
      return null;
    }
    if (plugin === 'dialog') {
      if (command === 'save') return '/home/seller/Documents/' + (args.options?.defaultPath ?? 'report.csv');
      const ext = args.options?.filters?.[0]?.extensions?.[0];
      if (ext === 'txt') return '/home/seller/Downloads/41852019633018374.txt';
      return '/home/seller/Downloads/2025Jun1-2025Jul22CustomTransaction.csv';
    }
    if (plugin === 'app') return '1.0.0';
    if (plugin === 'updater') {
      if (command === 'check') return flags.has('update') ? { version: '1.1.0', currentVersion: '1.0.0', rid: 7 } : null;
      const channel = args.onEvent;
      const send = (payload) => window.__tallyfinDeliver?.(channel, payload);
      send({ event: 'Started', data: { contentLength: 4_000_000 } });
      for (let i = 0; i < 4; i++) {
        await delay(400);
        send({ event: 'Progress', data: { chunkLength: 700_000 } });
      }
      await delay(60_000);
      return null;
    }
    return null;
  }

  window.webkit = {
    messageHandlers: {
      tallyfin: {
        postMessage: (message) => answer(message),
      },
    },
  };

  const steps = (params.get('do') || '').split('|').filter(Boolean);
  if (steps.length > 0) {
    (async () => {
      await delay(300);
      for (const text of steps) {
        if (text.startsWith('wait:')) {
          await delay(Number(text.slice(5)));
          continue;
        }
        const buttons = [...document.querySelectorAll('button')];
        const button =
          buttons.find((b) => b.textContent.trim() === text || b.getAttribute('title') === text) ??
          buttons.find((b) => b.textContent.trim().startsWith(text));
        button?.click();
        await delay(700);
      }
    })();
  }
}
