// Small display blocks of the dashboard.
import { formatRupeesPaise } from '../dataLayer/index.js';

/** A count with its label over it and, when given, its share after it. */
export function OrderStat({ label, value, share, strong, tone }) {
  const valueColour = tone === 'bad' ? 'text-red-600 dark:text-red-400' : 'text-zinc-900 dark:text-zinc-50';
  return (
    <div class="flex min-w-0 flex-col justify-between rounded-xl border border-zinc-200 bg-white px-3 py-2.5 dark:border-zinc-800 dark:bg-zinc-900">
      <p class="text-xs leading-snug text-zinc-500 dark:text-zinc-400">{label}</p>
      <p class="tabular mt-1 flex items-baseline gap-1.5 whitespace-nowrap">
        <span class={`${strong ? 'text-2xl' : 'text-lg'} font-semibold ${valueColour}`}>{value}</span>
        {share && <span class="text-xs text-zinc-500 dark:text-zinc-400">{share}</span>}
      </p>
    </div>
  );
}

/** A labelled amount with a line of explanation under it. */
export function MoneyCard({ label, value, sub, accent }) {
  return (
    <div class="min-w-0 rounded-xl border border-zinc-200 bg-white px-4 py-3.5 dark:border-zinc-800 dark:bg-zinc-900">
      <p class="truncate text-xs text-zinc-500 dark:text-zinc-400">{label}</p>
      <p
        class={`tabular mt-1 text-2xl font-semibold ${
          accent ? 'text-amber-600 dark:text-amber-400' : 'text-zinc-900 dark:text-zinc-50'
        }`}
      >
        {value}
      </p>
      <p class="mt-0.5 text-xs text-zinc-500 dark:text-zinc-400">{sub}</p>
    </div>
  );
}

/** A label with an amount in rupees and paise, or with a text when `text` is given. */
export function BreakdownLine({ label, value, text, bold, muted }) {
  const tone = muted ? 'text-zinc-400 dark:text-zinc-500' : 'text-zinc-700 dark:text-zinc-300';
  return (
    <div
      class={
        'flex items-baseline justify-between gap-4 py-1.5 text-sm ' +
        (bold
          ? 'mt-1 border-t border-zinc-200 pt-2 font-semibold text-zinc-900 dark:border-zinc-700 dark:text-zinc-50'
          : tone)
      }
    >
      <span class="min-w-0">{label}</span>
      <span class="tabular shrink-0 text-right">{text !== undefined ? text : formatRupeesPaise(value)}</span>
    </div>
  );
}

/** A titled group of breakdown lines, with an optional note under the title. */
export function BreakdownGroup({ title, note, lines }) {
  return (
    <div class="rounded-xl border border-zinc-200 bg-white px-4 py-3.5 dark:border-zinc-800 dark:bg-zinc-900">
      <h3 class="text-sm font-semibold text-zinc-900 dark:text-zinc-50">{title}</h3>
      {note && <p class="mt-0.5 text-xs text-zinc-500 dark:text-zinc-400">{note}</p>}
      <div class="mt-2">
        {(lines ?? []).map((line, i) => (
          <BreakdownLine key={i} {...line} />
        ))}
      </div>
    </div>
  );
}
