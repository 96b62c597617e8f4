// The dashboard view and its display components.
export { Dashboard } from './Dashboard.jsx';
export { dashboardFigures } from './figures.js';
export { CostBars, CostBar } from './CostBars.jsx';
export { StateReturns } from './StateReturns.jsx';
export { MultiSkuOrders } from './MultiSkuOrders.jsx';
export { OrderStat, MoneyCard, BreakdownGroup, BreakdownLine } from './cards.jsx';
export { InsightList, severityStyles } from './InsightList.jsx';
