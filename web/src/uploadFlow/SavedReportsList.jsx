// The saved analyses, newest first, for reopening or deleting.
import { FileText, Trash2 } from 'lucide-preact';
import { deleteReport, formatDay } from '../dataLayer/index.js';
import { marketplaceLabel } from './catalogue.js';
import { Section } from './widgets.jsx';

// `error`: why the list could not be loaded, or none.
export function SavedReportsList({ savedReports, error, onOpenSaved, onSavedReportsChanged }) {
  if (error) {
    return (
      <Section title="Saved reports">
        <p role="alert" class="text-sm break-words text-red-600 dark:text-red-400">
          {error}
        </p>
      </Section>
    );
  }
  if (!savedReports || savedReports.length === 0) return null;

  async function remove(id) {
    try {
      await deleteReport(id);
    } catch {
      // A failed delete leaves the list as it is.
      return;
    }
    onSavedReportsChanged();
  }

  return (
    <Section title="Saved reports">
      <p class="-mt-2 mb-3 text-sm text-zinc-500 dark:text-zinc-400">
        Kept on this computer so you don't have to re-export to look at a past month.
      </p>
      <ul class="divide-y divide-zinc-100 overflow-hidden rounded-xl border border-zinc-200 dark:divide-zinc-800 dark:border-zinc-800">
        {savedReports.map((row) => (
          <li key={row.id} class="flex items-center bg-white dark:bg-zinc-900">
            <button
              type="button"
              onClick={() => onOpenSaved(row.id)}
              class="flex min-w-0 flex-1 items-center gap-3 px-4 py-3 text-left hover:bg-zinc-50 dark:hover:bg-zinc-800/60"
            >
              <FileText class="h-4 w-4 shrink-0 text-zinc-400" aria-hidden="true" />
              <span class="truncate text-sm font-medium text-zinc-900 dark:text-zinc-100">{row.label}</span>
              <span class="truncate text-sm text-zinc-500 dark:text-zinc-400">
                {marketplaceLabel(row.marketplace) + ' · saved ' + formatDay(row.saved_at)}
              </span>
            </button>
            <button
              type="button"
              title={'Delete the ' + row.label + ' report'}
              aria-label={'Delete the ' + row.label + ' report'}
              onClick={() => remove(row.id)}
              class="mr-2 rounded-md p-2 text-zinc-400 hover:bg-red-50 hover:text-red-600 dark:hover:bg-red-950/50 dark:hover:text-red-400"
            >
              <Trash2 class="h-4 w-4" aria-hidden="true" />
            </button>
          </li>
        ))}
      </ul>
    </Section>
  );
}
