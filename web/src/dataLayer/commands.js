// The program's commands, each answering its promise unchanged.
import { invoke, onAnswerHeld } from '../platform/bridge.js';

// The commands that answer an analysis report, each with the marketplace
// whose reports it analyses.
const analysisCommands = new Map([
  ['parse_amazon_reports', 'amazon'],
  ['parse_flipkart_reports', 'flipkart'],
]);

// Tells `listener` of every analysis report the shell holds as soon as the
// head of its answer is in: {marketplace, head, held} (see the bridge's
// onAnswerHeld), the marketplace being the one of the command that made it.
// Answers the function that stops it.
export function onAnalysisHead(listener) {
  return onAnswerHeld(({ command, head, held }) => {
    const marketplace = analysisCommands.get(command);
    if (marketplace) listener({ marketplace, head, held });
  });
}

export function parseAmazonReports(ordersReportPath, transactionsReportPath) {
  return invoke('parse_amazon_reports', { ordersReportPath, transactionsReportPath });
}

export function countOrdersRows(path) {
  return invoke('count_orders_rows', { path });
}

export function countTransactionsRows(path) {
  return invoke('count_transactions_rows', { path });
}

export function parseFlipkartReports(ordersReportPath, settlementReportPaths, adsReportPath) {
  return invoke('parse_flipkart_reports', {
    ordersReportPath,
    settlementReportPaths,
    adsReportPath: adsReportPath ?? null,
  });
}

export function countFlipkartOrdersRows(path) {
  return invoke('count_flipkart_orders_rows', { path });
}

export function countFlipkartSettlementRows(path) {
  return invoke('count_flipkart_settlement_rows', { path });
}
