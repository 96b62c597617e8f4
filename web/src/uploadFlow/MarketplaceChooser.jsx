// The marketplace cards of the upload view's first step.
import { ArrowRight, Clock } from 'lucide-preact';
import { marketplaces } from './catalogue.js';

export function MarketplaceChooser({ onSelect }) {
  return (
    <div class="grid grid-cols-1 gap-3">
      {marketplaces.map((m) => (
        <button
          key={m.id}
          type="button"
          onClick={() => onSelect(m.id)}
          class={
            'group flex min-w-0 items-center gap-3 rounded-xl border-2 p-4 text-left transition-colors ' +
            (m.available
              ? 'border-zinc-200 bg-white hover:border-[var(--bar)] dark:border-zinc-800 dark:bg-zinc-900'
              : 'border-dashed border-zinc-300 bg-zinc-50/60 hover:border-zinc-400 dark:border-zinc-700 dark:bg-zinc-900/40 dark:hover:border-zinc-600')
          }
        >
          <div class="min-w-0 flex-1">
            <div class="flex items-center gap-2">
              <span
                class={
                  'text-base font-semibold ' +
                  (m.available ? 'text-zinc-900 dark:text-zinc-50' : 'text-zinc-600 dark:text-zinc-300')
                }
              >
                {m.label}
              </span>
              {!m.available && (
                <span class="inline-flex items-center gap-1 rounded-full bg-zinc-200/70 px-2 py-0.5 text-[11px] font-medium text-zinc-600 dark:bg-zinc-800 dark:text-zinc-400">
                  <Clock class="h-3 w-3" aria-hidden="true" />
                  Coming soon
                </span>
              )}
            </div>
            <p class="mt-1 truncate text-sm text-zinc-500 dark:text-zinc-400" title={m.blurb}>
              {m.blurb}
            </p>
          </div>
          <ArrowRight
            class="h-5 w-5 shrink-0 text-zinc-400 transition-transform group-hover:translate-x-0.5 group-hover:text-zinc-600 dark:group-hover:text-zinc-300"
            aria-hidden="true"
          />
        </button>
      ))}
    </div>
  );
}
