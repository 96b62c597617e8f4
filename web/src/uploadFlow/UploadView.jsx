// The upload view: choose a marketplace, pick or drop its reports, see each
// file's row count, and start the analysis.
import { useEffect, useRef, useState } from 'preact/hooks';
import { ArrowLeft, Clock, Upload } from 'lucide-preact';
import { dialog, onDragDropEvent } from '../platform/bridge.js';
import { errorText } from '../dataLayer/index.js';
import { dialogExtensions, hasExtension, marketplaceById, pointInBox } from './catalogue.js';
import { FileSlot } from './FileSlot.jsx';
import { MarketplaceChooser } from './MarketplaceChooser.jsx';
import { ReportHelp } from './ReportHelp.jsx';
import { SavedReportsList } from './SavedReportsList.jsx';
import { PageHeader, PrimaryButton } from './widgets.jsx';

function asPathList(answer) {
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}

/** The slot labels that still need a file, lower-cased, or an empty list. */
export function missingSlots(entry, files) {
  return entry.files
    .filter((slot) => !slot.optional && !(files[slot.id]?.length > 0))
    .map((slot) => slot.label.toLowerCase());
}

/** Whether "Calculate net profit" may run. Row counts never hold it back. */
export function canCalculate(entry, files, busy) {
  return Boolean(entry.parse) && !busy && missingSlots(entry, files).length === 0;
}

export function UploadView({
  marketplace,
  onMarketplaceChange,
  onParsed,
  savedReports,
  savedReportsError,
  onOpenSaved,
  onSavedReportsChanged,
}) {
  const [step, setStep] = useState('choose');
  const [files, setFiles] = useState({});
  const [dragTarget, setDragTarget] = useState(null);
  const [error, setError] = useState('');
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  const entry = marketplaceById(marketplace);
  // The drag-and-drop handler is created once; it reads the current entry and
  // the drawn slot boxes through these references.
  const entryRef = useRef(entry);
  entryRef.current = entry;
  const slotBoxes = useRef(new Map());

  // Every file entry a slot gets carries a ticket of its own; a row count
  // answers only the entry it was started for, so an answer that arrives
  // after its file was removed or replaced (even by the same path, added
  // again) changes nothing.
  const nextTicket = useRef(1);
  const filesRef = useRef(files);
  filesRef.current = files;

  function updateFile(slotId, path, ticket, change) {
    setFiles((prev) => {
      const list = prev[slotId];
      if (!list || !list.some((f) => f.path === path && f.ticket === ticket)) return prev;
      return { ...prev, [slotId]: list.map((f) => (f.path === path ? { ...f, ...change } : f)) };
    });
  }

  function addFiles(slot, paths) {
    const present = slot.multiple ? (filesRef.current[slot.id] ?? []) : [];
    const fresh = [];
    for (const path of paths) {
      if (present.some((f) => f.path === path) || fresh.some((f) => f.path === path)) continue;
      fresh.push({
        path,
        rowCount: null,
        countLoading: Boolean(slot.count),
        countError: null,
        ticket: nextTicket.current++,
      });
    }
    const listed = [...present, ...fresh];
    filesRef.current = { ...filesRef.current, [slot.id]: listed };
    setFiles((prev) => ({
      ...prev,
      [slot.id]: slot.multiple ? [...(prev[slot.id] ?? []), ...fresh] : fresh,
    }));
    if (!slot.count) return;
    // Every path is counted, also one already listed (its count is refreshed).
    for (const path of paths) {
      const ticket = listed.find((f) => f.path === path).ticket;
      Promise.resolve()
        .then(() => slot.count(path))
        .then(
          (rowCount) =>
            updateFile(slot.id, path, ticket, { rowCount, countLoading: false, countError: null }),
          (reason) =>
            updateFile(slot.id, path, ticket, { countLoading: false, countError: errorText(reason) }),
        );
    }
  }
  const addFilesRef = useRef(addFiles);
  addFilesRef.current = addFiles;

  useEffect(() => {
    let unsubscribe = null;
    let ended = false;

    function handle(event) {
      const e = event?.payload ?? event;
      if (!e) return;
      if (e.type === 'leave') {
        setDragTarget(null);
        return;
      }
      const ratio = globalThis.devicePixelRatio || 1;
      const x = (e.position?.x ?? NaN) / ratio;
      const y = (e.position?.y ?? NaN) / ratio;
      const current = entryRef.current;
      const slot = current.files.find((s) => {
        const el = slotBoxes.current.get(s.id);
        return el ? pointInBox(el.getBoundingClientRect(), x, y) : false;
      });
      if (e.type === 'over') {
        setDragTarget(slot ? slot.id : null);
      } else if (e.type === 'drop') {
        setDragTarget(null);
        if (!slot) return;
        const kept = (e.paths ?? []).filter((p) => hasExtension(p, slot.extensions));
        if (kept.length === 0) {
          setError(
            "That file isn't " + slot.extensions.join(' or ') + ' — check the box you dropped it on.',
          );
          return;
        }
        setError('');
        addFilesRef.current(slot, slot.multiple ? kept : [kept[0]]);
      }
    }

    Promise.resolve()
      .then(() => onDragDropEvent(handle))
      .then(
        (stop) => {
          if (ended) stop?.();
          else unsubscribe = stop;
        },
        (err) => console.error('Drag and drop unavailable:', err),
      );
    return () => {
      ended = true;
      unsubscribe?.();
    };
  }, []);

  function choose(id) {
    onMarketplaceChange(id);
    filesRef.current = {};
    setFiles({});
    setError('');
    setStep('upload');
  }

  async function browse(slot) {
    let answer;
    try {
      answer = await dialog.open({
        multiple: Boolean(slot.multiple),
        filters: [{ name: slot.label, extensions: dialogExtensions(slot) }],
      });
    } catch (reason) {
      setError(errorText(reason));
      return;
    }
    const paths = asPathList(answer);
    if (paths.length === 0) return;
    setError('');
    addFiles(slot, paths);
  }

  async function calculate() {
    if (busyRef.current || !canCalculate(entry, files, busy)) return;
    busyRef.current = true;
    setBusy(true);
    setError('');
    const paths = {};
    for (const slot of entry.files) paths[slot.id] = (files[slot.id] ?? []).map((f) => f.path);
    try {
      const report = await entry.parse(paths);
      // Not waited for: the analysis is shown while it is being stored. What
      // went wrong with the store comes back to the error line. It goes with
      // the marketplace whose reports were analysed, whatever is chosen now.
      Promise.resolve(onParsed(report, entry.id)).then(
        (problem) => {
          if (problem) setError(problem);
        },
        () => {},
      );
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  }

  if (step === 'choose') {
    return (
      <div>
        <PageHeader
          icon={Upload}
          title="Which marketplace?"
          subtitle="Pick one, then upload its reports to calculate net profit."
        />
        <div class="mt-6">
          <MarketplaceChooser onSelect={choose} />
        </div>
        <SavedReportsList
          savedReports={savedReports}
          error={savedReportsError}
          onOpenSaved={onOpenSaved}
          onSavedReportsChanged={onSavedReportsChanged}
        />
      </div>
    );
  }

  const enabled = canCalculate(entry, files, busy);
  const missing = missingSlots(entry, files);

  return (
    <div>
      <button
        type="button"
        onClick={() => {
          setStep('choose');
          setError('');
        }}
        class="mb-4 inline-flex items-center gap-1.5 text-sm font-medium text-zinc-500 hover:text-zinc-900 dark:text-zinc-400 dark:hover:text-zinc-100"
      >
        <ArrowLeft class="h-4 w-4" aria-hidden="true" />
        Change marketplace
      </button>
      <PageHeader
        icon={Upload}
        title={'Upload ' + entry.label + ' reports'}
        subtitle="One file says what sold, the others say what you were paid."
      />

      {!entry.available ? (
        <div class="mt-6 flex gap-3 rounded-xl border-2 border-dashed border-zinc-300 bg-zinc-50 p-6 dark:border-zinc-700 dark:bg-zinc-900/50">
          <Clock class="mt-0.5 h-5 w-5 shrink-0 text-zinc-400" aria-hidden="true" />
          <div>
            <p class="font-medium text-zinc-900 dark:text-zinc-100">{entry.label + ' support is coming soon'}</p>
            <p class="mt-1 text-sm text-zinc-500 dark:text-zinc-400">
              Its report format hasn't been checked against a real export yet — share one and it'll be built
              against that rather than guessed.
            </p>
          </div>
        </div>
      ) : (
        <>
          <div class="mt-6 grid grid-cols-1 gap-4 md:grid-cols-2">
            {entry.files.map((slot) => (
              <div
                key={slot.id}
                class="row-span-4 grid grid-rows-subgrid gap-y-0"
                data-slot={slot.id}
                ref={(el) => {
                  if (el) slotBoxes.current.set(slot.id, el);
                  else slotBoxes.current.delete(slot.id);
                }}
              >
                <FileSlot
                  label={slot.label}
                  hint={slot.hint}
                  files={files[slot.id] ?? []}
                  isDragOver={dragTarget === slot.id}
                  onBrowse={() => browse(slot)}
                  onRemove={(path) => {
                    const kept = (filesRef.current[slot.id] ?? []).filter((f) => f.path !== path);
                    filesRef.current = { ...filesRef.current, [slot.id]: kept };
                    setFiles((prev) => ({
                      ...prev,
                      [slot.id]: (prev[slot.id] ?? []).filter((f) => f.path !== path),
                    }));
                  }}
                  multiple={slot.multiple}
                  optional={slot.optional}
                  omittedWarning={slot.omittedWarning}
                />
              </div>
            ))}
          </div>

          {error && (
            <p role="alert" class="mt-4 text-sm break-words text-red-600 dark:text-red-400">
              {error}
            </p>
          )}

          <div class="mt-6">
            <PrimaryButton onClick={calculate} disabled={!enabled} className="w-full py-3 text-base">
              {busy ? 'Calculating…' : 'Calculate net profit'}
            </PrimaryButton>
            {!enabled && !busy && missing.length > 0 && (
              <p class="mt-2 text-center text-sm text-zinc-500 dark:text-zinc-400">
                {'Still needed: ' + missing.join(', ')}
              </p>
            )}
            {busy && (
              <div class="mt-3 h-1 w-full overflow-hidden rounded-full bg-zinc-200 dark:bg-zinc-800">
                <div class="progress-indeterminate h-full w-1/3 rounded-full bg-[var(--bar)]" />
              </div>
            )}
          </div>

          <p class="mt-6 text-center text-xs text-zinc-500 dark:text-zinc-400">
            Everything is parsed on this machine. No file, figure, or customer detail leaves your computer — the app
            only ever asks whether a newer version exists.
          </p>

          {entry.id === 'amazon' && <ReportHelp />}
        </>
      )}
    </div>
  );
}
