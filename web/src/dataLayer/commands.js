// The program's commands, each answering its promise unchanged.
import { invoke } from '../platform/bridge.js';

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
