// SKU cost prices: the cost manager view and the cost-price prompt.
export { SkuCostManager, costSaveDelayMs } from './SkuCostManager.jsx';
export { CostPricePrompt } from './CostPricePrompt.jsx';
export { parsePrice, priceText, costMapOf, skuNetProfit } from './price.js';
