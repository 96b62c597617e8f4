// The plumbing every view shares: the local store, the command wrappers,
// the formatters and small report helpers, and the theme.
export {
  databaseUrl,
  statements,
  openDatabase,
  saveSkuCost,
  costSavesSoFar,
  inCostSaveTurn,
  costSavesRunningNow,
  onCostSavesRunning,
  costSavesEnded,
  loadSkuCosts,
  saveReport,
  saveReportAhead,
  marketplaceSavedAhead,
  listReports,
  loadReport,
  loadLatestReport,
  deleteReport,
} from './database.js';
export {
  onAnalysisHead,
  parseAmazonReports,
  countOrdersRows,
  countTransactionsRows,
  parseFlipkartReports,
  countFlipkartOrdersRows,
  countFlipkartSettlementRows,
} from './commands.js';
export {
  amount,
  groupIndian,
  formatRupees,
  formatRupeesPaise,
  formatCount,
  roundedText,
} from './format.js';
export { formatDay, formatMonth, formatRange } from './dates.js';
export { fileBaseName, errorText, stateName } from './text.js';
export { feeLineAmount, normalizeReport, periodKey, periodLabel } from './report.js';
export { useDarkMode, themeKey, barColors } from './theme.js';
