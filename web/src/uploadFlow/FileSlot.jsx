// One report slot of the upload view: its files with their row counts, or an
// invitation to browse or drop.
import { CircleCheck, FileText, X } from 'lucide-preact';
import { fileBaseName, formatCount } from '../dataLayer/index.js';

function fileStatus(file) {
  if (file.countError) {
    return <p class="mt-0.5 text-xs break-words text-red-600 dark:text-red-400">{file.countError}</p>;
  }
  if (file.countLoading) {
    return <p class="mt-0.5 text-xs text-zinc-500 dark:text-zinc-400">Reading…</p>;
  }
  if (file.rowCount !== null && file.rowCount !== undefined) {
    return (
      <p class="tabular mt-0.5 text-xs text-emerald-700 dark:text-emerald-400">
        {formatCount(file.rowCount) + ' rows detected'}
      </p>
    );
  }
  return null;
}

export function FileSlot({
  label,
  hint,
  files,
  isDragOver,
  onBrowse,
  onRemove,
  multiple,
  optional,
  omittedWarning,
}) {
  const hasFiles = files.length > 0;
  let look;
  if (isDragOver) {
    look = 'border-solid border-zinc-500 bg-zinc-100 dark:border-zinc-400 dark:bg-zinc-800';
  } else if (hasFiles) {
    look = 'border-solid border-zinc-300 bg-zinc-50 dark:border-zinc-700 dark:bg-zinc-900';
  } else {
    look =
      'cursor-pointer border-dashed border-zinc-300 bg-white hover:border-zinc-400 ' +
      'dark:border-zinc-700 dark:bg-zinc-950 dark:hover:border-zinc-600';
  }
  const browseText = !hasFiles ? 'Browse' : multiple ? 'Add another file' : 'Choose a different file';

  // Four rows (label, hint, files, link) on the rows of the grid that holds
  // the slots side by side, so the slots line up row by row however their
  // hints wrap.
  return (
    <div
      class={`row-span-4 grid grid-cols-[auto_minmax(0,1fr)] grid-rows-subgrid gap-x-3 gap-y-0 rounded-xl border-2 p-4 transition-colors ${look}`}
      onClick={hasFiles ? undefined : onBrowse}
    >
      {hasFiles ? (
        <CircleCheck class="mt-0.5 h-5 w-5 shrink-0 text-emerald-600 dark:text-emerald-400" aria-hidden="true" />
      ) : (
        <FileText class="mt-0.5 h-5 w-5 shrink-0 text-zinc-400 dark:text-zinc-500" aria-hidden="true" />
      )}
      <div class="col-start-2 flex items-baseline gap-2">
        <span class="font-medium text-zinc-900 dark:text-zinc-100">{label}</span>
        {optional && <span class="text-xs text-zinc-500 dark:text-zinc-400">optional</span>}
      </div>
      <p class="col-start-2 mt-0.5 text-xs text-zinc-500 dark:text-zinc-400">{hint}</p>

      <div class="col-start-2 min-w-0">
        {hasFiles ? (
          <ul class="mt-3 space-y-2">
            {files.map((file) => {
              const name = fileBaseName(file.path);
              return (
                <li
                  key={file.path}
                  class="flex items-start gap-2 rounded-lg border border-zinc-200 bg-white px-3 py-2 dark:border-zinc-700 dark:bg-zinc-950"
                >
                  <div class="min-w-0 flex-1">
                    <p class="truncate text-sm text-zinc-800 dark:text-zinc-200" title={file.path}>
                      {name}
                    </p>
                    {fileStatus(file)}
                  </div>
                  <button
                    type="button"
                    title={'Remove ' + name}
                    aria-label={'Remove ' + name}
                    onClick={() => onRemove(file.path)}
                    class="rounded p-1 text-zinc-400 hover:bg-zinc-100 hover:text-zinc-700 dark:hover:bg-zinc-800 dark:hover:text-zinc-200"
                  >
                    <X class="h-4 w-4" aria-hidden="true" />
                  </button>
                </li>
              );
            })}
          </ul>
        ) : (
          <>
            <p class="mt-3 text-sm text-zinc-600 dark:text-zinc-300">
              {'Click to browse, or drag ' + (multiple ? 'files' : 'a file') + ' here'}
            </p>
            {omittedWarning && (
              <p class="mt-1 text-xs text-amber-700 dark:text-amber-400">{omittedWarning}</p>
            )}
          </>
        )}
      </div>

      <button
        type="button"
        class="col-start-2 mt-3 self-start justify-self-start text-sm font-medium text-[var(--bar)] hover:underline"
        onClick={(e) => {
          e.stopPropagation();
          onBrowse();
        }}
      >
        {browseText}
      </button>
    </div>
  );
}
