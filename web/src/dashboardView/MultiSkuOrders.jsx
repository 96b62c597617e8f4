// The orders that carried more than one SKU, whose settlement cannot be split.
import { amount, formatRupees } from '../dataLayer/index.js';
import { GapRow, HeaderCell, bodyRowClass, headerRowClass, useVirtualRows } from '../uploadFlow/index.js';

// An order's height before it is drawn: a line of SKU, units and ASIN per
// order line, with the product name under it.
function orderHeight(order) {
  const lines = Math.max(1, (order?.lines ?? []).length);
  return 21 + Math.max(34, lines * 36 + (lines - 1) * 6);
}

export function MultiSkuOrders({ orders }) {
  const list = orders ?? [];
  const virtual = useVirtualRows({ count: list.length, estimateSize: (i) => orderHeight(list[i]) });
  if (list.length === 0) return null;
  return (
    <div>
      <p class="mb-3 text-sm text-zinc-700 dark:text-zinc-300">
        {list.length === 1
          ? 'One order contained more than one SKU.'
          : list.length + ' orders contained more than one SKU.'}{' '}
        <span class="text-zinc-500 dark:text-zinc-400">
          A single settlement covers the whole order, so their profit cannot be split cleanly between the SKUs.
        </span>
      </p>
      <div class="overflow-x-auto rounded-xl border border-zinc-200 dark:border-zinc-800">
        <table class="tabular w-full text-sm">
          <thead>
            <tr class={headerRowClass}>
              <HeaderCell className="w-1">Order ID</HeaderCell>
              <HeaderCell>SKUs</HeaderCell>
              <HeaderCell align="right" className="w-1">Settlement</HeaderCell>
            </tr>
          </thead>
          <tbody ref={virtual.listRef}>
            {virtual.slots.map((slot) => {
              if (slot.gap) return <GapRow key={slot.key} height={slot.gap} columns={3} />;
              const order = list[slot.index];
              return (
                <tr
                  key={slot.index}
                  data-index={slot.index}
                  ref={virtual.measure}
                  class={`${bodyRowClass} align-top`}
                >
                  <td class="px-3 py-2.5 pr-8 whitespace-nowrap">
                    <div class="font-mono text-xs text-zinc-900 dark:text-zinc-100">{order.orderId}</div>
                    <div class="mt-0.5 text-xs text-zinc-500 dark:text-zinc-400">{order.status}</div>
                  </td>
                  <td class="max-w-0 px-3 py-2.5">
                    <ul class="space-y-1.5">
                      {(order.lines ?? []).map((line, j) => {
                        const units = amount(line.units);
                        return (
                          <li key={j} class="min-w-0">
                            <div class="flex flex-wrap items-baseline gap-x-2">
                              <span class="font-medium text-zinc-900 dark:text-zinc-100">{line.sku}</span>
                              <span class="text-xs text-zinc-600 dark:text-zinc-300">
                                {units + (units === 1 ? ' unit' : ' units')}
                              </span>
                              {line.asin && (
                                <span class="font-mono text-xs text-zinc-400 dark:text-zinc-500">{line.asin}</span>
                              )}
                            </div>
                            {line.productName && (
                              <div class="truncate text-xs text-zinc-500 dark:text-zinc-400" title={line.productName}>
                                {line.productName}
                              </div>
                            )}
                          </li>
                        );
                      })}
                    </ul>
                  </td>
                  <td
                    class={`px-3 py-2.5 text-right whitespace-nowrap ${
                      amount(order.settlement) < 0 ? 'text-red-600 dark:text-red-400' : 'text-zinc-800 dark:text-zinc-200'
                    }`}
                  >
                    {formatRupees(order.settlement)}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
    </div>
  );
}
