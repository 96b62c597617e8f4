// The "SKU costs" view: one cost field per SKU, saved as the user types.
import { useEffect, useRef, useState } from 'preact/hooks';
import { Search, Tags } from 'lucide-preact';
import { errorText, formatRupees, inCostSaveTurn, saveSkuCost } from '../dataLayer/index.js';
import {
  GapRow,
  HeaderCell,
  PageHeader,
  SkuName,
  bodyRowClass,
  headerRowClass,
  marketplaceLabel,
  useVirtualRows,
} from '../uploadFlow/index.js';
import { CostPriceInput } from './CostPriceInput.jsx';
import { costMapOf, num, parsePrice, priceText, skuNetProfit } from './price.js';

/** Milliseconds between the last change of a cost field and its save. */
export const costSaveDelayMs = 500;

function listedSkus(report, skuCosts) {
  if (report) return report.skuBreakdown ?? [];
  return (skuCosts ?? []).map((row) => ({
    sku: row.sku,
    productName: '',
    asin: '',
    unitsSold: 0,
    netProductSales: 0,
    attributedFees: 0,
    unitsKept: 0,
  }));
}

// `loadError`: why the cost rows could not be loaded, or none.
export function SkuCostManager({ report, marketplace, skuCosts, loadError, onChanged }) {
  const [search, setSearch] = useState('');
  const [saveError, setSaveError] = useState('');
  const [typed, setTyped] = useState({});
  const [saving, setSaving] = useState(() => new Set());
  const timers = useRef(new Map());
  const alive = useRef(true);

  const costMap = costMapOf(skuCosts);
  // A save compares against the cost map of the moment it runs.
  const costMapRef = useRef(costMap);
  costMapRef.current = costMap;
  const onChangedRef = useRef(onChanged);
  onChangedRef.current = onChanged;

  useEffect(() => {
    alive.current = true;
    const pending = timers.current;
    return () => {
      // Closing the view drops every pending save.
      alive.current = false;
      for (const t of pending.values()) clearTimeout(t);
      pending.clear();
    };
  }, []);

  function setSavingFlag(sku, on) {
    setSaving((prev) => {
      const next = new Set(prev);
      if (on) next.add(sku);
      else next.delete(sku);
      return next;
    });
  }

  async function save(sku, text) {
    const t = timers.current.get(sku);
    if (t !== undefined) {
      clearTimeout(t);
      timers.current.delete(sku);
    }
    if (!alive.current) return;
    const price = parsePrice(text);
    if (price === null) return;
    const map = costMapRef.current;
    if (map.has(sku) && map.get(sku) === price) return;
    setSavingFlag(sku, true);
    try {
      try {
        // After the earlier saves of this SKU, such as a prompt's still on
        // its way, so that this later price is the one kept.
        await inCostSaveTurn([sku], () => saveSkuCost(sku, price));
      } catch (reason) {
        // The field keeps the typed text and the saved price stays as it was.
        setSaveError('Could not save the cost price of ' + sku + ': ' + errorText(reason));
        return;
      }
      setSaveError('');
      // A failed reload is shown by the page shell, through `loadError`.
      await Promise.resolve()
        .then(() => onChangedRef.current?.())
        .catch(() => {});
    } finally {
      setSavingFlag(sku, false);
    }
  }

  function change(sku, text) {
    setTyped((prev) => ({ ...prev, [sku]: text }));
    const t = timers.current.get(sku);
    if (t !== undefined) clearTimeout(t);
    timers.current.set(
      sku,
      setTimeout(() => save(sku, text), costSaveDelayMs),
    );
  }

  function fieldText(sku) {
    if (Object.prototype.hasOwnProperty.call(typed, sku)) return typed[sku];
    return costMap.has(sku) ? priceText(costMap.get(sku)) : '';
  }

  const hasReport = Boolean(report);
  const listed = listedSkus(report, skuCosts);
  const query = search.trim().toLowerCase();
  const shown = query
    ? listed.filter(
        (row) =>
          String(row.sku).toLowerCase().includes(query) ||
          String(row.productName ?? '').toLowerCase().includes(query),
      )
    : listed;
  const missing = listed.filter((row) => !costMap.has(row.sku)).length;
  const columns = hasReport ? 5 : 2;
  const virtual = useVirtualRows({
    count: shown.length,
    estimateSize: (i) => (shown[i]?.productName ? 53 : 49),
  });

  return (
    <div>
      <PageHeader
        icon={Tags}
        title="SKU cost manager"
        subtitle={
          hasReport
            ? 'Cost prices save as you type and feed straight into net profit.'
            : 'Upload a report to see units and profit per SKU. You can enter cost prices ahead of time.'
        }
        meta={
          marketplace ? (
            <span class="rounded-full border border-zinc-200 px-3 py-1 text-xs font-medium text-zinc-600 dark:border-zinc-700 dark:text-zinc-300">
              {marketplaceLabel(marketplace)}
            </span>
          ) : null
        }
      />

      <div class="mt-6 flex flex-wrap items-center gap-x-4 gap-y-2">
        <label class="relative block w-full max-w-sm">
          <Search
            class="pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2 text-zinc-400"
            aria-hidden="true"
          />
          <input
            type="search"
            value={search}
            onInput={(e) => setSearch(e.currentTarget.value)}
            placeholder="Search SKU or product name…"
            aria-label="Search SKU or product name"
            class="w-full rounded-lg border border-zinc-300 bg-white py-2 pr-3 pl-9 text-sm text-zinc-900 placeholder:text-zinc-400 focus:border-[var(--bar)] focus:outline-none dark:border-zinc-700 dark:bg-zinc-900 dark:text-zinc-100"
          />
        </label>
        {missing > 0 && (
          <p class="text-sm text-amber-700 dark:text-amber-400">
            {missing + ' of ' + listed.length + ' still need a cost price'}
          </p>
        )}
      </div>

      {(loadError || saveError) && (
        <div role="alert" class="mt-4 space-y-1 text-sm break-words text-red-600 dark:text-red-400">
          {loadError && <p>{loadError}</p>}
          {saveError && <p>{saveError}</p>}
        </div>
      )}

      <div class="mt-4 overflow-x-auto rounded-xl border border-zinc-200 dark:border-zinc-800">
        <table class="tabular w-full text-sm">
          <thead>
            <tr class={headerRowClass}>
              <HeaderCell className={hasReport ? 'w-[36%]' : ''}>SKU</HeaderCell>
              {hasReport && <HeaderCell align="right">Units</HeaderCell>}
              {hasReport && <HeaderCell align="right">Net sales</HeaderCell>}
              <HeaderCell align="right">Cost price</HeaderCell>
              {hasReport && <HeaderCell align="right">Net profit</HeaderCell>}
            </tr>
          </thead>
          <tbody ref={virtual.listRef} {...virtual.focusProps}>
            {shown.length === 0 ? (
              <tr>
                <td colSpan={columns} class="px-3 py-8 text-center text-sm text-zinc-500 dark:text-zinc-400">
                  {listed.length > 0
                    ? 'No SKUs match your search.'
                    : loadError
                      ? 'The saved cost prices could not be loaded.'
                      : 'No SKUs yet.'}
                </td>
              </tr>
            ) : (
              virtual.slots.map((slot) => {
                if (slot.gap) return <GapRow key={slot.key} height={slot.gap} columns={columns} />;
                const row = shown[slot.index];
                const text = fieldText(row.sku);
                const blank = text.trim() === '';
                const profit = skuNetProfit(row, parsePrice(text) ?? 0);
                const profitClass = blank
                  ? 'text-zinc-400 dark:text-zinc-500'
                  : profit < 0
                    ? 'text-red-600 dark:text-red-400'
                    : 'text-emerald-700 dark:text-emerald-400';
                return (
                  <tr key={row.sku} data-index={slot.index} ref={virtual.measure} class={bodyRowClass}>
                    <td class="max-w-0 px-3 py-2 align-middle">
                      <SkuName sku={row.sku} productName={row.productName} />
                    </td>
                    {hasReport && (
                      <td class="px-3 py-2 text-right whitespace-nowrap text-zinc-700 dark:text-zinc-300">
                        {String(num(row.unitsSold))}
                      </td>
                    )}
                    {hasReport && (
                      <td class="px-3 py-2 text-right whitespace-nowrap text-zinc-700 dark:text-zinc-300">
                        {formatRupees(row.netProductSales)}
                      </td>
                    )}
                    <td class="w-56 px-3 py-1.5 text-right">
                      <div class="flex items-center justify-end gap-2">
                        {saving.has(row.sku) && (
                          <span class="text-xs text-zinc-500 dark:text-zinc-400">saving…</span>
                        )}
                        <CostPriceInput
                          sku={row.sku}
                          value={text}
                          placeholder="0.00"
                          boxClass="w-32"
                          darkFill="dark:bg-zinc-900"
                          onInput={(e) => change(row.sku, e.currentTarget.value)}
                          onBlur={(e) => save(row.sku, e.currentTarget.value)}
                        />
                      </div>
                    </td>
                    {hasReport && (
                      <td class={`px-3 py-2 text-right font-medium whitespace-nowrap ${profitClass}`}>
                        {blank ? '—' : formatRupees(profit)}
                      </td>
                    )}
                  </tr>
                );
              })
            )}
          </tbody>
        </table>
      </div>

      {hasReport && (
        <p class="mt-3 text-xs text-zinc-500 dark:text-zinc-400">
          Net profit uses the fees Amazon actually charged each SKU. Advertising is account-level and is not split
          across SKUs.
        </p>
      )}
    </div>
  );
}
