// "Where returns come from": order outcomes per delivery state.
import { useState } from 'preact/hooks';
import { amount, stateName } from '../dataLayer/index.js';
import { HeaderCell, bodyRowClass, headerRowClass } from '../uploadFlow/index.js';
import {
  overallStateReturnRate,
  percentText,
  stateRateMinOrders,
  stateReturnAlertPct,
  stateRowsShown,
  worstState,
} from './figures.js';

const count = (value) => String(amount(value));
const dashWhenZero = (value) => (amount(value) === 0 ? '—' : count(value));

export function StateReturns({ states }) {
  const [showAll, setShowAll] = useState(false);
  const rows = states ?? [];
  if (rows.length === 0) {
    return <p class="text-sm text-zinc-500 dark:text-zinc-400">No delivery states in this report.</p>;
  }
  const worst = worstState(rows, stateRateMinOrders);
  const overall = overallStateReturnRate(rows);
  const shown = showAll ? rows : rows.slice(0, stateRowsShown);

  return (
    <div>
      {worst && amount(worst.returnRate) >= stateReturnAlertPct && (
        <p class="mb-3 text-sm text-zinc-700 dark:text-zinc-300">
          <strong class="font-semibold text-zinc-900 dark:text-zinc-50">{stateName(worst.state)}</strong>
          {' loses ' +
            percentText(worst.returnRate) +
            ' of its orders to returns — ' +
            count(amount(worst.returned) + amount(worst.rto)) +
            ' of ' +
            count(worst.ordersTotal) +
            ', against ' +
            percentText(overall) +
            ' overall.'}
        </p>
      )}
      <div class="overflow-x-auto rounded-xl border border-zinc-200 dark:border-zinc-800">
        <table class="tabular w-full text-sm">
          <thead>
            <tr class={headerRowClass}>
              <HeaderCell>State</HeaderCell>
              <HeaderCell align="right">Orders</HeaderCell>
              <HeaderCell align="right">Delivered</HeaderCell>
              <HeaderCell align="right">Returned</HeaderCell>
              <HeaderCell align="right">Courier return</HeaderCell>
              <HeaderCell align="right">Cancelled</HeaderCell>
              <HeaderCell align="right">Return %</HeaderCell>
            </tr>
          </thead>
          <tbody>
            {shown.map((row, i) => {
              const enough = amount(row.ordersTotal) >= stateRateMinOrders;
              const alert = enough && amount(row.returnRate) >= stateReturnAlertPct;
              const rateClass = alert
                ? 'text-red-600 dark:text-red-400'
                : enough
                  ? 'text-zinc-900 dark:text-zinc-100'
                  : 'text-zinc-400 dark:text-zinc-600';
              return (
                <tr key={i} class={bodyRowClass}>
                  <td class="px-3 py-2 font-medium text-zinc-900 dark:text-zinc-100">{stateName(row.state)}</td>
                  <td class="px-3 py-2 text-right text-zinc-800 dark:text-zinc-200">{count(row.ordersTotal)}</td>
                  <td class="px-3 py-2 text-right text-zinc-500 dark:text-zinc-400">{count(row.delivered)}</td>
                  <td class="px-3 py-2 text-right text-zinc-500 dark:text-zinc-400">{dashWhenZero(row.returned)}</td>
                  <td class="px-3 py-2 text-right text-zinc-500 dark:text-zinc-400">{dashWhenZero(row.rto)}</td>
                  <td class="px-3 py-2 text-right text-zinc-500 dark:text-zinc-400">
                    {dashWhenZero(row.cancelled)}
                  </td>
                  <td class={`px-3 py-2 text-right font-medium ${rateClass}`}>{percentText(row.returnRate)}</td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <div class="mt-2 flex flex-wrap items-baseline justify-between gap-x-6 gap-y-1">
        <p class="text-xs text-zinc-500 dark:text-zinc-400">
          {"Return % is returns plus courier returns, over that state's orders. Greyed out below " +
            stateRateMinOrders +
            ' orders, where the rate means little.'}
        </p>
        {rows.length > stateRowsShown && (
          <button
            type="button"
            onClick={() => setShowAll(!showAll)}
            class="text-sm font-medium text-[var(--bar)] hover:underline"
          >
            {showAll ? 'Show top 10' : 'Show all ' + rows.length + ' states'}
          </button>
        )}
      </div>
    </div>
  );
}
