// The strip that offers a newer version.
import { useEffect, useState } from 'preact/hooks';
import { Download, X } from 'lucide-preact';
import { errorText } from '../dataLayer/index.js';
import { checkForUpdate, installUpdate } from './updates.js';

export function UpdateBanner() {
  const [update, setUpdate] = useState(null);
  const [dismissed, setDismissed] = useState(false);
  const [installing, setInstalling] = useState(false);
  const [percent, setPercent] = useState(null);
  const [error, setError] = useState('');

  useEffect(() => {
    let present = true;
    checkForUpdate().then((found) => {
      if (present) setUpdate(found);
    });
    return () => {
      present = false;
    };
  }, []);

  if (!update || dismissed) return null;

  async function install() {
    setInstalling(true);
    setError('');
    try {
      await installUpdate(update, (done, total) => {
        setPercent(total ? Math.round((done / total) * 100) : null);
      });
    } catch (reason) {
      setError(errorText(reason));
      setInstalling(false);
    }
  }

  let status;
  if (error) status = error;
  else if (installing) status = percent !== null ? 'Downloading… ' + percent + '%' : 'Downloading…';
  else status = 'Updating keeps your fee and tax calculations current.';

  return (
    <div
      role="status"
      class="flex items-center gap-3 border-b border-sky-200 bg-sky-50 px-8 py-2.5 text-sm dark:border-sky-900/60 dark:bg-sky-950/40"
    >
      <Download class="h-4 w-4 shrink-0 text-[var(--bar)]" aria-hidden="true" />
      <p class="min-w-0 flex-1 text-zinc-800 dark:text-zinc-200">
        <strong class="font-semibold">{'Version ' + update.version + ' is available.'}</strong>{' '}
        <span class="text-zinc-500 dark:text-zinc-400">{status}</span>
      </p>
      {!installing && (
        <>
          <button
            type="button"
            onClick={install}
            class="shrink-0 rounded-md bg-[var(--bar)] px-3 py-1.5 text-xs font-medium text-white hover:brightness-110"
          >
            Install and restart
          </button>
          <button
            type="button"
            title="Not now"
            aria-label="Not now"
            onClick={() => setDismissed(true)}
            class="shrink-0 rounded-md p-1.5 text-zinc-500 hover:bg-sky-100 hover:text-zinc-800 dark:hover:bg-sky-900/50 dark:hover:text-zinc-200"
          >
            <X class="h-4 w-4" aria-hidden="true" />
          </button>
        </>
      )}
    </div>
  );
}
