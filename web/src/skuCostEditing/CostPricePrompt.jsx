// The modal that asks for the cost price of every SKU of a new analysis.
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { errorText, saveSkuCost } from '../dataLayer/index.js';
import { GapItem, PrimaryButton, SecondaryButton, useVirtualRows } from '../uploadFlow/index.js';
import { CostPriceInput } from './CostPriceInput.jsx';
import { costMapOf, num, parsePrice, priceText } from './price.js';

// `onSavedAfterClose` reloads the cost rows without closing or switching
// anything: it runs once when saves that were still running as the prompt
// closed have ended, since the reload of `onDone` came before them.
export function CostPricePrompt({ skuBreakdown, existingCosts, onDone, onSavedAfterClose }) {
  const rows = skuBreakdown ?? [];
  const [values, setValues] = useState(() => {
    const map = costMapOf(existingCosts);
    const initial = {};
    for (const row of rows) initial[row.sku] = map.has(row.sku) ? priceText(map.get(row.sku)) : '';
    return initial;
  });
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState('');
  // Saves that are still running when the prompt has gone (closed through
  // "Skip for now") finish, but must not close a prompt opened later. A
  // layout effect, so the mark is set however soon the prompt goes.
  const shown = useRef(true);
  useLayoutEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);

  async function saveAll() {
    setSaving(true);
    setError('');
    const saved = costMapOf(existingCosts);
    let failed = false;
    let started = false;
    try {
      // One SKU after the other; the first failure ends the loop.
      for (const row of rows) {
        const price = parsePrice(values[row.sku]);
        if (price === null) continue;
        if (saved.has(row.sku) && saved.get(row.sku) === price) continue;
        started = true;
        await saveSkuCost(row.sku, price);
      }
    } catch (reason) {
      failed = true;
      setError('Failed to save cost prices: ' + errorText(reason));
    } finally {
      setSaving(false);
    }
    if (shown.current) {
      if (!failed) onDone();
    } else if (started) {
      onSavedAfterClose?.();
    }
  }

  const virtual = useVirtualRows({ count: rows.length, estimateSize: () => 65, ownScroller: true });

  const missing = rows.filter((row) => String(values[row.sku] ?? '').trim() === '').length;

  return (
    <div
      class="fixed inset-0 z-50 flex items-center justify-center bg-zinc-950/50 p-6"
      role="dialog"
      aria-modal="true"
      aria-labelledby="cost-prompt-title"
    >
      <div class="flex max-h-[85vh] w-full max-w-xl flex-col rounded-2xl border border-zinc-200 bg-white shadow-2xl dark:border-zinc-800 dark:bg-zinc-900">
        <div class="border-b border-zinc-200 px-6 pt-5 pb-4 dark:border-zinc-800">
          <h2 id="cost-prompt-title" class="text-lg font-semibold text-zinc-900 dark:text-zinc-50">
            Enter SKU cost prices
          </h2>
          <p class="mt-1 text-sm text-zinc-500 dark:text-zinc-400">
            {rows.length + ' SKUs in this report. Enter the per-unit cost price for each to get net profit.'}
          </p>
        </div>

        <ul
          ref={virtual.listRef}
          {...virtual.focusProps}
          class="min-h-0 flex-1 divide-y divide-zinc-100 overflow-y-auto px-6 dark:divide-zinc-800"
        >
          {virtual.slots.map((slot) => {
            if (slot.gap) return <GapItem key={slot.key} height={slot.gap} />;
            const i = slot.index;
            const row = rows[i];
            return (
              <li
                key={row.sku + '\u0000' + i}
                data-index={i}
                ref={virtual.measure}
                class="flex items-center gap-4 py-3"
              >
                <div class="min-w-0 flex-1">
                  <p class="truncate text-sm font-medium text-zinc-900 dark:text-zinc-100" title={row.sku}>
                    {row.sku}
                  </p>
                  <p class="tabular text-xs text-zinc-500 dark:text-zinc-400">
                    {String(num(row.unitsSold)) + ' units sold'}
                  </p>
                </div>
                <CostPriceInput
                  sku={row.sku}
                  value={values[row.sku] ?? ''}
                  placeholder="Cost price"
                  boxClass="w-40 shrink-0"
                  darkFill="dark:bg-zinc-950"
                  onInput={(e) => {
                    const text = e.currentTarget.value;
                    setValues((prev) => ({ ...prev, [row.sku]: text }));
                  }}
                />
              </li>
            );
          })}
        </ul>

        <div class="border-t border-zinc-200 px-6 pt-4 pb-5 dark:border-zinc-800">
          {error && (
            <p role="alert" class="mb-3 text-sm break-words text-red-600 dark:text-red-400">
              {error}
            </p>
          )}
          {missing > 0 && (
            <p class="mb-3 text-sm text-amber-700 dark:text-amber-400">
              {missing +
                ' still missing a cost price — those count as ₹0 COGS, so profit will read higher than it is.'}
            </p>
          )}
          <div class="flex gap-3">
            <SecondaryButton onClick={onDone}>Skip for now</SecondaryButton>
            <PrimaryButton onClick={saveAll} disabled={saving} className="flex-1">
              {saving ? 'Saving…' : 'Save & view dashboard'}
            </PrimaryButton>
          </div>
        </div>
      </div>
    </div>
  );
}
