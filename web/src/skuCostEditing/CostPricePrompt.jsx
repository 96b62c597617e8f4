// The modal that asks for the cost price of every SKU of a new analysis.
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';
import { errorText, inCostSaveTurn, saveSkuCost } from '../dataLayer/index.js';
import { GapItem, PrimaryButton, SecondaryButton, useVirtualRows } from '../uploadFlow/index.js';
import { CostPriceInput } from './CostPriceInput.jsx';
import { costMapOf, num, parsePrice, priceText } from './price.js';

const blank = (text) => String(text ?? '').trim() === '';

// How many rows each SKU has.
function skuRowCounts(rows) {
  const counts = new Map();
  for (const row of rows) counts.set(row.sku, (counts.get(row.sku) ?? 0) + 1);
  return counts;
}

// `onSavedAfterClose` reloads the cost rows without closing or switching
// anything: it runs once when saves that were still running as the prompt
// closed have ended, since the reload of `onDone` came before them.
export function CostPricePrompt({ skuBreakdown, existingCosts, onDone, onSavedAfterClose }) {
  const rows = skuBreakdown ?? [];
  // A field shows the saved price, as the cost rows now hold it, until
  // something is typed into it: a reload of the rows while the prompt is
  // open shows in every field not typed in. Only typed texts are kept, and
  // only they are saved, so a price saved elsewhere meanwhile is never put
  // back by one the prompt merely showed.
  const saved = useMemo(() => costMapOf(existingCosts), [existingCosts]);
  const [typed, setTyped] = useState(() => new Map());
  const savedText = (sku) => (saved.has(sku) ? priceText(saved.get(sku)) : '');
  const textOf = (sku) => (typed.has(sku) ? typed.get(sku) : savedText(sku));
  // Rows whose saved price is blank, counted once per change of the rows or
  // of the prices, not at every keystroke.
  const blankSaved = useMemo(
    () => rows.reduce((n, row) => n + blank(savedText(row.sku)), 0),
    [rows, saved],
  );
  const rowsOfSku = useMemo(() => skuRowCounts(rows), [rows]);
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
    // The SKUs typed in, in list order, whose typed text is a price other
    // than the saved one.
    const toSave = [];
    const seen = new Set();
    for (const row of rows) {
      if (!typed.has(row.sku) || seen.has(row.sku)) continue;
      seen.add(row.sku);
      const price = parsePrice(typed.get(row.sku));
      if (price === null || (saved.has(row.sku) && saved.get(row.sku) === price)) continue;
      toSave.push([row.sku, price]);
    }
    const started = toSave.length > 0;
    let failed = false;
    try {
      // One run of saves, one SKU after the other; the first failure ends
      // it. An export waits for all of them.
      if (started) {
        await inCostSaveTurn(
          toSave.map(([sku]) => sku),
          async () => {
            for (const [sku, price] of toSave) await saveSkuCost(sku, price);
          },
        );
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

  const virtual = useVirtualRows({ count: rows.length, estimateSize: () => 61, ownScroller: true });

  // Fields left blank: those whose saved price is blank, corrected by what
  // was typed. A SKU listed twice has one field per row, both showing its
  // one text.
  let missing = blankSaved;
  for (const [sku, text] of typed) missing += (rowsOfSku.get(sku) ?? 0) * (blank(text) - blank(savedText(sku)));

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
                  value={textOf(row.sku)}
                  placeholder="Cost price"
                  boxClass="w-40 shrink-0"
                  darkFill="dark:bg-zinc-950"
                  onInput={(e) => {
                    const text = e.currentTarget.value;
                    setTyped((prev) => new Map(prev).set(row.sku, text));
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
