// Where the two Amazon files come from, step by step.
import { useState } from 'preact/hooks';
import { ChevronDown, ChevronRight, ExternalLink } from 'lucide-preact';
import { ordersReportSteps, transactionReportSteps } from './catalogue.js';

export function StepList({ steps }) {
  return (
    <ol class="space-y-3">
      {steps.map((step, i) => (
        <li key={i} class="flex gap-3">
          <span class="tabular mt-px flex h-5 w-5 shrink-0 items-center justify-center rounded-full bg-zinc-200 text-[11px] font-semibold text-zinc-700 dark:bg-zinc-800 dark:text-zinc-300">
            {i + 1}
          </span>
          <div class="min-w-0 text-sm text-zinc-700 dark:text-zinc-300">
            <p>{step.text}</p>
            {step.note && <p class="mt-0.5 text-xs text-zinc-500 dark:text-zinc-400">{step.note}</p>}
          </div>
        </li>
      ))}
    </ol>
  );
}

function HelpColumn({ title, extension, steps }) {
  return (
    <div class="min-w-0">
      <h3 class="mb-3 flex items-baseline gap-2 text-sm font-semibold text-zinc-900 dark:text-zinc-100">
        {title}
        <span class="rounded bg-zinc-100 px-1.5 py-0.5 font-mono text-[11px] font-normal text-zinc-500 dark:bg-zinc-800 dark:text-zinc-400">
          {extension}
        </span>
      </h3>
      <StepList steps={steps} />
    </div>
  );
}

export function ReportHelp() {
  const [open, setOpen] = useState(false);
  const Chevron = open ? ChevronDown : ChevronRight;
  return (
    <div class="mt-8 rounded-xl border border-zinc-200 dark:border-zinc-800">
      <button
        type="button"
        aria-expanded={open ? 'true' : 'false'}
        onClick={() => setOpen(!open)}
        class="flex w-full items-center gap-2 rounded-xl px-4 py-3 text-left hover:bg-zinc-50 dark:hover:bg-zinc-900"
      >
        <Chevron class="h-4 w-4 shrink-0 text-zinc-500" aria-hidden="true" />
        <span class="text-sm font-medium text-zinc-900 dark:text-zinc-100">Where do I get these files?</span>
        <span class="text-sm text-zinc-500 dark:text-zinc-400">Both are free, from Seller Central</span>
      </button>
      {open && (
        <div class="border-t border-zinc-200 px-4 pt-5 pb-4 dark:border-zinc-800">
          <div class="grid grid-cols-1 gap-6 sm:grid-cols-2">
            <HelpColumn title="Orders report" extension=".txt" steps={ordersReportSteps} />
            <HelpColumn title="Transaction report" extension=".csv" steps={transactionReportSteps} />
          </div>
          <div class="mt-6 rounded-lg border border-amber-200 bg-amber-50 px-4 py-3 dark:border-amber-900/60 dark:bg-amber-950/40">
            <p class="text-sm font-semibold text-amber-900 dark:text-amber-200">
              Give the transaction report a longer date range than the orders report
            </p>
            <p class="mt-1 text-sm text-amber-800 dark:text-amber-300/90">
              Amazon pays out around 15 days after delivery, and returns settle later still. A transaction
              report that stops the day your order month ends is missing most of that month's money, and your
              profit will read far lower than it really was. Export orders for June, but payments from 1 June
              to about 20 July.
            </p>
          </div>
          <p class="mt-4 flex items-start gap-1.5 text-xs text-zinc-500 dark:text-zinc-400">
            <ExternalLink class="mt-px h-3.5 w-3.5 shrink-0" aria-hidden="true" />
            Menu names occasionally change. If a step does not match what you see, look for the same report name
            rather than the same menu path.
          </p>
        </div>
      )}
    </div>
  );
}
