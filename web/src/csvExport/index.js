// The profit report as one comma-separated file: a title and summary, fixed
// sections for orders, profit and loss, fees, taxes, settlement, SKU
// profitability and money to chase, and four sections only when they have rows.
import { dialog, invoke } from '../platform/bridge.js';
import { amount, formatMonth, roundedText, stateName } from '../dataLayer/index.js';
import {
  costMap,
  costOfGoods,
  netProfit,
  skuProfitRows,
  taxesShown,
} from '../dashboardView/figures.js';

// A whole number as plain digits; doubles this large are whole, and String
// would switch to exponent form.
function wholeDigits(value) {
  const abs = Math.abs(value);
  const digits = abs < 1e21 ? String(abs) : BigInt(abs).toString();
  return value < 0 ? `-${digits}` : digits;
}

// A text that a spreadsheet program would read as a formula: it begins with
// "=", "+", "-", "@", a tab or a CR. Product names and SKUs come from the
// marketplace's reports, so such a text is written with a leading apostrophe
// inside quotes, which spreadsheets show as plain text.
const formulaStart = /^[=+\-@\t\r]/;

// One cell: a null value is an empty cell; a non-finite number 0; a whole
// number its digits (negative zero is 0); any other number two decimals
// rounded on its exact double, halves away from zero; a text holding a
// quote, comma, CR or LF is quoted with its quotes doubled; a text that
// would read as a formula is quoted behind an apostrophe.
export function csvCell(value) {
  if (value == null) return '';
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return '0';
    if (Number.isInteger(value)) return value === 0 ? '0' : wholeDigits(value);
    return roundedText(value, 2);
  }
  const text = String(value);
  if (formulaStart.test(text)) return `"'${text.replace(/"/g, '""')}"`;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// Rows separated by CR LF, no line break after the last; an empty row is an empty line.
export function csvJoin(rows) {
  return rows.map((row) => row.map(csvCell).join(',')).join('\r\n');
}

// "12.5%": part ÷ total × 100 with one decimal, or an empty text when total is not above 0.
export function csvShareText(part, total) {
  const whole = amount(total);
  return whole > 0 ? `${roundedText((amount(part) / whole) * 100, 1)}%` : '';
}

// "June 2025" for 2025-06.
export function csvMonthLabel(month) {
  return formatMonth(month);
}

function isSet(text) {
  return text != null && text !== '';
}

// "tallyfin-amazon-2025-06.csv", or "tallyfin-amazon-{start}-to-{end}.csv"
// without an orders month.
export function csvFileName(report, label) {
  const name = String(label).toLowerCase();
  if (isSet(report?.ordersMonth)) return `tallyfin-${name}-${report.ordersMonth}.csv`;
  const pick = (field, word) => {
    const orders = report?.ordersDateRange?.[field];
    if (isSet(orders)) return orders;
    const payments = report?.dateRange?.[field];
    return isSet(payments) ? payments : word;
  };
  return `tallyfin-${name}-${pick('start', 'start')}-to-${pick('end', 'end')}.csv`;
}

// A rate as a text with one decimal and "%".
const rateText = (value) => `${roundedText(value, 1)}%`;
// A cost written negated; a null amount counts as 0 (and 0 stays 0).
const negated = (value) => -amount(value);
const list = (value) => (Array.isArray(value) ? value : []);

// The file's whole text. `now` gives the "Generated" date (UTC).
export function buildReportCsv(report, costRows, label, now = new Date()) {
  const costs = costMap(costRows);
  const cogs = costOfGoods(report, costs);
  const totalTax = taxesShown(report);
  const profit = netProfit(report, costs);
  const orders = report.orderCounts ?? {};
  const revenue = report.revenue ?? {};
  const fees = report.fees ?? {};
  const taxes = report.taxes ?? {};
  const leakage = report.leakage ?? {};
  const coverage = report.coverage ?? {};
  const feeLines = list(fees.lines);
  const unsettled = list(leakage.unsettledOrders);
  const outliers = list(leakage.feeOutliers);
  const multi = list(report.multiSkuOrders);
  const states = list(report.stateBreakdown);
  const share = (n) => csvShareText(n, orders.total);

  const rows = [
    ['Rivezezer Tallyfin - Profit & Reconciliation Report'],
    ['Marketplace', label],
    [
      'Order month',
      isSet(report.ordersMonth) ? csvMonthLabel(report.ordersMonth) : '(spans months)',
    ],
    ['Order period start', report.ordersDateRange?.start ?? ''],
    ['Order period end', report.ordersDateRange?.end ?? ''],
    ['Payments covered from', report.dateRange?.start ?? ''],
    ['Payments covered to', report.dateRange?.end ?? ''],
    ['Generated', now.toISOString().slice(0, 10)],
    ['Currency', 'INR'],
    ['Units sold', report.totalUnitsSold],
    ['Transaction rows processed', report.transactionRowsProcessed],
  ];
  if (coverage.sufficient === false) {
    rows.push([
      'WARNING',
      `Payments end only ${coverage.trailingDays} days after the last order. ` +
        `Figures are incomplete - re-export payments through ${coverage.suggestedPaymentsEnd}.`,
    ]);
  }
  rows.push([]);

  rows.push(
    ['ORDERS'],
    ['Outcome', 'Orders', 'Share of total'],
    ['Total orders received', orders.total, ''],
    ['Delivered', orders.delivered, share(orders.delivered)],
    ['In transit', orders.inTransit, share(orders.inTransit)],
    ['Pending', orders.pending, share(orders.pending)],
    ['Returned by buyer', orders.returned, share(orders.returned)],
    ['Courier return (RTO)', orders.rto, share(orders.rto)],
    ['Cancelled', orders.cancelled, share(orders.cancelled)],
    ['Other', orders.other, share(orders.other)],
    ['Successful (out and not returned)', orders.successful, share(orders.successful)],
    ['Return rate (returned + RTO)', '', rateText(orders.returnRate)],
    ['Counted below (not cancelled)', report.ordersProcessed, ''],
    [],
  );

  rows.push(
    ['PROFIT & LOSS'],
    ['Line item', 'Amount'],
    ['Product sales', revenue.productSales],
    ['Shipping credits', revenue.shippingCredits],
    ['Promotional rebates', revenue.promotionalRebates],
    ['Gross revenue', revenue.grossRevenue],
    [`${label} fees`, negated(fees.total)],
    ['Advertising', negated(report.adSpend)],
    ['GST on fees (18%)', negated(taxes.gstOnFees)],
    ['TCS', negated(taxes.tcs)],
    ['TDS (Section 194-O)', negated(taxes.tds)],
    ['Cost of goods sold', -cogs],
    ['Net profit', profit],
    [],
  );

  rows.push(['FEE BREAKDOWN'], ['Fee type', 'Amount']);
  for (const line of feeLines) if (!line.ofWhich) rows.push([line.label, line.amount]);
  rows.push([`Total ${label} fees`, fees.total]);
  for (const line of feeLines) if (line.ofWhich) rows.push([line.label, line.amount]);
  rows.push(['Advertising (billed separately, not a marketplace fee)', report.adSpend], []);

  rows.push(
    ['TAX SUMMARY (for your accountant)'],
    ['Item', 'Amount'],
    ['GST collected on sales (informational, not a seller cost)', taxes.gstOnSales],
    ['GST on Amazon fees (18%, excludes advertising)', taxes.gstOnFees],
    ['TCS collected at source (sum of TCS-CGST + TCS-SGST + TCS-IGST)', taxes.tcs],
    ['TDS deducted (Section 194-O)', taxes.tds],
    ['Total tax liability', totalTax],
    [],
  );

  rows.push(
    ['SETTLEMENT RECONCILIATION'],
    ['Item', 'Amount'],
    ['Net settled this period', report.netSettlementTotal],
    ['Transferred to bank', report.transfersToBank],
    [
      'Difference (not yet released)',
      amount(report.netSettlementTotal) - amount(report.transfersToBank),
    ],
    [],
  );

  rows.push(
    ['SKU PROFITABILITY'],
    [
      'SKU',
      'Product name',
      'ASIN',
      'Orders',
      'Units sold',
      'Units kept (COGS basis)',
      'Units returned',
      'Returned orders',
      'Courier returns',
      'Return %',
      'Net product sales',
      'Fees attributed',
      'Fee %',
      'Cost price',
      'COGS',
      'Net profit',
      'Margin %',
      'Cost price entered',
    ],
  );
  for (const row of skuProfitRows(report, costs)) {
    rows.push([
      row.sku,
      row.productName,
      row.asin,
      row.ordersTotal,
      row.unitsSold,
      row.unitsKept,
      row.unitsReturned,
      row.ordersReturned,
      row.ordersRto,
      row.returnRate,
      row.netProductSales,
      row.attributedFees,
      row.feeShare,
      row.cost,
      row.cogs,
      row.profit,
      row.marginShare,
      row.hasCost ? 'yes' : 'no - COGS counted as 0',
    ]);
  }
  rows.push(
    [],
    ['Advertising is account-level and is not split across SKUs, so it is excluded above.'],
    [],
  );

  rows.push(
    ['MONEY TO CHASE'],
    ['Item', 'Amount', 'Count'],
    ['Shipped but never settled', leakage.totalRecoverable, unsettled.length],
    ['Fee variance to review (NOT confirmed as owed)', leakage.feeOutlierExcess, outliers.length],
    ['Settled but not yet released to bank', leakage.pendingRelease, ''],
    ['Reimbursements already received', leakage.reimbursementsReceived, ''],
    ['Weight handling fees already reversed by Amazon', leakage.weightHandlingReversals, ''],
    [],
  );

  if (unsettled.length > 0) {
    rows.push(
      ['ORDERS WITH NO PAYOUT'],
      ['Order ID', 'SKU', 'Purchase date', 'Status', 'Value', 'Value is estimated'],
    );
    for (const order of unsettled) {
      rows.push([
        order.orderId,
        order.sku,
        order.purchaseDate,
        order.status,
        order.itemPrice,
        order.priceIsEstimated ? 'yes - SKU average used' : 'no',
      ]);
    }
    rows.push([]);
  }

  if (multi.length > 0) {
    rows.push(
      ['MULTI-SKU ORDERS'],
      ['One settlement covers the whole order, so profit cannot be split per SKU.'],
      ['Order ID', 'Status', 'Settlement', 'SKU', 'ASIN', 'Units', 'Product name'],
    );
    for (const order of multi) {
      list(order.lines).forEach((line, i) => {
        const head = i === 0 ? [order.orderId, order.status, order.settlement] : ['', '', ''];
        rows.push([...head, line.sku, line.asin, line.units, line.productName]);
      });
    }
    rows.push([]);
  }

  if (states.length > 0) {
    rows.push(
      ['STATE-WISE ORDER OUTCOMES'],
      ['State', 'Orders', 'Delivered', 'Returned', 'Courier returns', 'Cancelled', 'Return %'],
    );
    for (const state of states) {
      rows.push([
        stateName(state.state),
        state.ordersTotal,
        state.delivered,
        state.returned,
        state.rto,
        state.cancelled,
        rateText(state.returnRate),
      ]);
    }
    rows.push([]);
  }

  if (outliers.length > 0) {
    rows.push(
      ['FEE VARIANCE TO REVIEW'],
      ['A higher weight slab can be a legitimate delivery-zone difference. Verify before claiming.'],
      ['Order ID', 'SKU', 'Fee charged', 'Typical fee for SKU', 'Excess'],
    );
    for (const outlier of outliers) {
      rows.push([
        outlier.orderId,
        outlier.sku,
        outlier.feeCharged,
        outlier.typicalFee,
        outlier.excess,
      ]);
    }
  }

  return csvJoin(rows);
}

// Asks for the path, builds the text and writes it; gives the path, or null
// when the save dialog was cancelled (then nothing is built or written).
// `costRows` is the list of cost rows, or a function answering it (or a
// promise of it), asked once the path is chosen, so that the file carries
// the prices of that moment rather than those of the click.
export async function exportReportCsv(report, costRows, label) {
  const path = await dialog.save({
    defaultPath: csvFileName(report, label),
    filters: [{ name: 'CSV spreadsheet', extensions: ['csv'] }],
  });
  if (path == null || path === '') return null;
  const rows = typeof costRows === 'function' ? await costRows() : costRows;
  const contents = buildReportCsv(report, rows, label);
  await invoke('write_text_file', { path, contents });
  return path;
}
