// "Where the money went": revenue, each cost as a share of it, and what is left.
import { costBarsModel, percentText } from './figures.js';

const fills = {
  revenue: 'bg-zinc-400 dark:bg-zinc-500',
  over: 'bg-red-500 dark:bg-red-500',
};

export function CostBar({ label, value, pct, widthPct, tone, strong }) {
  return (
    <div data-bar={label}>
      <div class="flex items-baseline justify-between gap-4 text-sm">
        <span
          class={
            strong ? 'font-medium text-zinc-900 dark:text-zinc-50' : 'text-zinc-700 dark:text-zinc-300'
          }
        >
          {label}
        </span>
        <span class="tabular shrink-0 whitespace-nowrap">
          <span class={strong ? 'font-medium text-zinc-900 dark:text-zinc-50' : 'text-zinc-800 dark:text-zinc-200'}>
            {value}
          </span>
          <span class="ml-2 inline-block min-w-[2.75rem] text-right text-xs text-zinc-500 dark:text-zinc-400">
            {percentText(pct)}
          </span>
        </span>
      </div>
      <div class="mt-1.5 h-1.5 w-full overflow-hidden rounded-full bg-zinc-100 dark:bg-zinc-800">
        <div
          class={`h-full rounded-full ${fills[tone] ?? ''}`}
          style={{ width: `${widthPct}%`, ...(tone === 'cost' ? { backgroundColor: 'var(--bar)' } : {}) }}
        />
      </div>
    </div>
  );
}

export function CostBars({ lines, revenue, netProfit, formatValue }) {
  const model = costBarsModel(lines, revenue, netProfit);
  if (!model) {
    return (
      <p class="text-sm text-zinc-500 dark:text-zinc-400">
        No revenue in this period, so there is nothing to apportion.
      </p>
    );
  }
  const bar = (b) => (
    <CostBar
      key={b.label}
      label={b.label}
      value={formatValue(b.value)}
      pct={b.pct}
      widthPct={b.widthPct}
      tone={b.tone}
      strong={b.strong}
    />
  );
  const totalPct = percentText(model.total.pct).slice(0, -1);
  return (
    <div class="space-y-3.5">
      {bar(model.revenue)}
      {model.lines.map(bar)}
      <div class="border-t border-zinc-200 pt-3.5 dark:border-zinc-800">{bar(model.total)}</div>
      <div class="flex items-baseline justify-between gap-4 text-sm">
        <span class="font-medium text-zinc-900 dark:text-zinc-50">{model.profit.label}</span>
        <span class="tabular whitespace-nowrap">
          <span
            class={`font-semibold ${
              model.profit.good ? 'text-emerald-700 dark:text-emerald-400' : 'text-red-600 dark:text-red-400'
            }`}
          >
            {formatValue(model.profit.value)}
          </span>
          <span class="ml-2 inline-block min-w-[2.75rem] text-right text-xs text-zinc-500 dark:text-zinc-400">
            {percentText(model.profit.pct)}
          </span>
        </span>
      </div>
      {model.over && (
        <p class="rounded-lg bg-red-50 px-3 py-2 text-sm text-red-700 dark:bg-red-950/40 dark:text-red-300">
          {'Costs came to ' +
            totalPct +
            '% of revenue — every ₹100 of sales cost you ₹' +
            totalPct +
            ' to make.'}
        </p>
      )}
    </div>
  );
}
