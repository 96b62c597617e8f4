// The marketplaces the upload view offers, the report files each one needs,
// and the small helpers of the file slots.
import {
  countFlipkartOrdersRows,
  countFlipkartSettlementRows,
  countOrdersRows,
  countTransactionsRows,
  parseAmazonReports,
  parseFlipkartReports,
} from '../dataLayer/index.js';

/**
 * @typedef {{ id: string, label: string, hint: string, extensions: string[],
 *   count?: (path: string) => Promise<number>, multiple?: boolean, optional?: boolean,
 *   omittedWarning?: string }} ReportSlot
 * @typedef {{ id: string, label: string, available: boolean, blurb: string,
 *   files: ReportSlot[], parse?: (paths: Record<string, string[]>) => Promise<object> }} MarketplaceEntry
 * @typedef {{ path: string, rowCount: number | null, countLoading: boolean,
 *   countError: string | null }} SlotFile
 */

/** @type {MarketplaceEntry[]} */
export const marketplaces = [
  {
    id: 'amazon',
    label: 'Amazon',
    available: true,
    blurb: 'All Orders flat file and the Date Range Transaction report.',
    files: [
      {
        id: 'orders',
        label: 'Orders report',
        hint: "Tab-delimited .txt — Amazon's All Orders flat file",
        extensions: ['.txt'],
        count: (path) => countOrdersRows(path),
      },
      {
        id: 'transactions',
        label: 'Transaction report',
        hint: 'Comma-delimited .csv — must run ~20 days past the order period',
        extensions: ['.csv'],
        count: (path) => countTransactionsRows(path),
      },
    ],
    parse: (paths) => parseAmazonReports(paths.orders[0], paths.transactions[0]),
  },
  {
    id: 'flipkart',
    label: 'Flipkart',
    available: false,
    blurb: 'Orders list, your settlement workbooks, and the ads report.',
    files: [
      {
        id: 'orders',
        label: 'Orders list',
        hint: 'Excel .xlsx — Seller Hub → Orders → download the orders list',
        extensions: ['.xlsx', '.xls'],
        count: (path) => countFlipkartOrdersRows(path),
      },
      {
        id: 'settlements',
        label: 'Settlement reports',
        hint:
          'Excel .xlsx — Seller Hub → Payments. Flipkart only regenerates 30 days at a time, ' +
          'so add every file covering the month. Overlaps are fine.',
        extensions: ['.xlsx', '.xls'],
        count: (path) => countFlipkartSettlementRows(path),
        multiple: true,
      },
      {
        id: 'ads',
        label: 'Ads report',
        hint: 'Comma-delimited .csv — Seller Hub → Advertising → campaign report',
        extensions: ['.csv'],
        optional: true,
        omittedWarning: 'Without it, ad spend counts as zero and profit looks better than it is.',
      },
    ],
    parse: (paths) =>
      parseFlipkartReports(paths.orders[0], paths.settlements, paths.ads[0] ?? null),
  },
  {
    id: 'meesho',
    label: 'Meesho',
    available: false,
    blurb: 'Order and payment downloads from the Supplier Panel.',
    files: [
      {
        id: 'orders',
        label: 'Orders report',
        hint: 'Supplier Panel → Orders',
        extensions: ['.csv', '.xlsx'],
      },
      {
        id: 'payments',
        label: 'Payments report',
        hint: 'Supplier Panel → Payments',
        extensions: ['.csv', '.xlsx'],
      },
    ],
  },
];

/** The entry with that id, else the first one (Amazon). */
export function marketplaceById(id) {
  return marketplaces.find((m) => m.id === id) ?? marketplaces[0];
}

/** The entry's label, else the id itself. */
export function marketplaceLabel(id) {
  return marketplaces.find((m) => m.id === id)?.label ?? id;
}

/** True when the lower-cased path ends with one of the extensions. */
export function hasExtension(path, extensions) {
  const lower = String(path).toLowerCase();
  return extensions.some((ext) => lower.endsWith(ext));
}

/** The slot's extensions without their leading dot, for dialog filters. */
export function dialogExtensions(slot) {
  return slot.extensions.map((ext) => (ext.startsWith('.') ? ext.slice(1) : ext));
}

/** Whether (x, y), in CSS pixels, lies in the box; its edges count as inside. */
export function pointInBox(box, x, y) {
  if (!box) return false;
  return box.left <= x && x <= box.right && box.top <= y && y <= box.bottom;
}

export const ordersReportSteps = [
  { text: 'In Seller Central, open the Menu and choose Orders → Order reports.' },
  { text: 'Select the All Orders tab.' },
  {
    text:
      'Type of report: Order Date. Event Date: Exact dates — set them to the month you want, ' +
      'e.g. 1 June to 30 June.',
    note: 'One report covers a 30-day interval, so export one month at a time.',
  },
  {
    text: 'Press Request.',
    note: 'Amazon says this can take up to 45 minutes, though it is usually far quicker.',
  },
  {
    text: 'When Report Status shows Ready, press Download in the Download Report table.',
    note: 'You get a .txt file named as a long number. That is the right file.',
  },
];

export const transactionReportSteps = [
  { text: 'Open the Menu and choose Finance → Manage payments.' },
  { text: 'Select the Reports Repository tab.' },
  { text: 'Account Type: All (Unified Reports). Report Type: Transaction.' },
  {
    text:
      'Reporting Date Range: Custom Date Range. From is the first day of your order month; ' +
      'To is about three weeks after that month ends.',
    note:
      'For June orders, that is 1 June to roughly 20–25 July. This is the step that matters ' +
      'most — see below.',
  },
  { text: 'Press Request Report, then download it once it appears. It is a .csv.' },
];
