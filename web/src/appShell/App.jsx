// The page's root: holds the page state, restores the newest saved analysis,
// saves every new one, and switches between the three views.
import { useEffect, useRef, useState } from 'preact/hooks';
import { LayoutDashboard } from 'lucide-preact';
import {
  costSavesEnded,
  costSavesRunningNow,
  costSavesSoFar,
  errorText,
  listReports,
  loadLatestReport,
  loadReport,
  loadSkuCosts,
  marketplaceSavedAhead,
  normalizeReport,
  onAnalysisHead,
  onCostSavesRunning,
  periodKey,
  periodLabel,
  saveReport,
  saveReportAhead,
  useDarkMode,
} from '../dataLayer/index.js';
import { PrimaryButton, UploadView } from '../uploadFlow/index.js';
import { CostPricePrompt, SkuCostManager } from '../skuCostEditing/index.js';
import { Dashboard, dashboardFigures } from '../dashboardView/index.js';
import { Sidebar } from './Sidebar.jsx';
import { UpdateBanner } from './UpdateBanner.jsx';

// What the page says when the store fails; the reason is the SQL plugin's text.
export const costsLoadText = (reason) => 'Your saved cost prices could not be loaded: ' + errorText(reason);
export const savedListText = (reason) => 'Your saved reports could not be loaded: ' + errorText(reason);
export const reportSaveText = (reason) =>
  'This analysis could not be saved, so it will not be in Saved reports: ' + errorText(reason);
export const costSaveFailedText = (reason) =>
  'A cost price you entered could not be saved, so the file would not carry it: ' + errorText(reason);

// Whether two lists of rows hold the same rows, member by member.
function sameRows(a, b) {
  if (a === b) return true;
  if (!Array.isArray(a) || !Array.isArray(b) || a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i];
    const y = b[i];
    if (x === y) continue;
    if (x === null || y === null || typeof x !== 'object' || typeof y !== 'object') return false;
    const keys = Object.keys(x);
    if (keys.length !== Object.keys(y).length) return false;
    for (const key of keys) if (!Object.is(x[key], y[key])) return false;
  }
  return true;
}

// Loads rows into `setRows`, telling `setFailure` the failure, or null once
// a load works; a failure is passed on.
async function reloadInto(load, setRows, setFailure) {
  let rows;
  try {
    rows = await load();
  } catch (err) {
    setFailure(err);
    throw err;
  }
  setRows(rows);
  setFailure(null);
}

function EmptyDashboard({ onGoToUpload }) {
  return (
    <div class="flex flex-col items-center justify-center py-24 text-center">
      <div class="flex h-12 w-12 items-center justify-center rounded-xl bg-zinc-100 dark:bg-zinc-900">
        <LayoutDashboard class="h-6 w-6 text-zinc-400" aria-hidden="true" />
      </div>
      <h1 class="mt-4 text-lg font-semibold text-zinc-900 dark:text-zinc-50">No report loaded yet</h1>
      <p class="mt-1 text-sm text-zinc-500 dark:text-zinc-400">Upload your reports first to see the dashboard.</p>
      <PrimaryButton onClick={onGoToUpload} className="mt-5">
        Go to Upload Reports
      </PrimaryButton>
    </div>
  );
}

export function App() {
  const [view, setView] = useState('upload');
  const [marketplace, setMarketplace] = useState('amazon');
  const [reportMarketplace, setReportMarketplace] = useState(null);
  const [report, setReport] = useState(null);
  const [skuCosts, setSkuCosts] = useState([]);
  const [savedReports, setSavedReports] = useState([]);
  const [costPromptOpen, setCostPromptOpen] = useState(false);
  // Each new analysis gets a prompt of its own, also one that reaches a
  // prompt still open for the analysis before it.
  const [promptKey, setPromptKey] = useState(0);
  // Whether cost prices are being saved, for the dashboard to say so.
  const [costsSaving, setCostsSaving] = useState(costSavesRunningNow);
  // The store's failures that the views show: the last failed load of the
  // cost rows (none once one succeeds) and a failed save of the loaded analysis.
  const [costsError, setCostsError] = useState(null);
  const [saveError, setSaveError] = useState(null);
  // Why the saved list could not be loaded, or none once it has been.
  const [savedListError, setSavedListError] = useState(null);
  const [dark, setDark] = useDarkMode();
  const [loading, setLoading] = useState(true);

  const marketplaceRef = useRef(marketplace);
  marketplaceRef.current = marketplace;

  // A fresh analysis begins to be saved as soon as its period is known,
  // while the rest of a big one is still on its way, under the marketplace
  // of the command that made it; the handler of the parse below then waits
  // for that save.
  useEffect(() => onAnalysisHead(({ marketplace: of, head, held }) => saveReportAhead(of, head, held)), []);

  useEffect(() => {
    setCostsSaving(costSavesRunningNow());
    return onCostSavesRunning(setCostsSaving);
  }, []);

  useEffect(() => {
    (async () => {
      let listed = false;
      try {
        await reloadSkuCosts();
        await reloadSavedReports();
        listed = true;
        const latest = await loadLatestReport();
        if (latest) {
          setReport(normalizeReport(latest.report));
          setReportMarketplace(latest.meta.marketplace);
        }
      } catch (err) {
        console.error('Could not restore the last session:', err);
        if (!listed) setSavedListError(savedListText(err));
      } finally {
        setLoading(false);
      }
    })();
  }, []);

  // The saved list and the cost rows afresh; a failure is kept for the
  // views to show, and passed on.
  const reloadSavedReports = () =>
    reloadInto(listReports, setSavedReports, (err) => setSavedListError(err && savedListText(err)));
  // Rows the same as those in hand are not taken, so nothing computed from
  // them is computed again. `costsLoadedAt` is the count of cost saves the
  // page had begun when the rows in hand were asked for, none running then
  // (else -1: such rows may or may not hold that save). Loads may answer
  // out of order: the answer of the last one asked for that has answered
  // is kept, and an older one answering later is dropped. Answers the rows
  // in hand afterwards; a failure is passed on.
  const skuCostsRef = useRef(skuCosts);
  const costsLoadedAt = useRef(-1);
  const costLoads = useRef({ asked: 0, kept: 0 });
  const reloadSkuCosts = async () => {
    const load = ++costLoads.current.asked;
    const saves = costSavesRunningNow() ? -1 : costSavesSoFar();
    const newest = () => {
      if (load < costLoads.current.kept) return false;
      costLoads.current.kept = load;
      return true;
    };
    let rows;
    try {
      rows = await loadSkuCosts();
    } catch (err) {
      if (newest()) {
        costsLoadedAt.current = -1;
        setCostsError(costsLoadText(err));
      }
      throw err;
    }
    if (newest()) {
      costsLoadedAt.current = saves;
      if (!sameRows(skuCostsRef.current, rows)) skuCostsRef.current = rows;
      setSkuCosts(skuCostsRef.current);
      setCostsError(null);
    }
    return skuCostsRef.current;
  };

  // The cost rows with every cost price the page has begun to save: waits
  // for the saves that are running, then reloads the rows unless those in
  // hand were loaded after the last save. `onWait` is told before any
  // waiting. Rejects with a text when a save waited for fails or the rows
  // cannot be loaded.
  async function settledSkuCosts(onWait) {
    for (;;) {
      if (costSavesRunningNow()) {
        onWait?.();
        try {
          await costSavesEnded();
        } catch (err) {
          throw costSaveFailedText(err);
        }
      } else if (costsLoadedAt.current === costSavesSoFar()) {
        return skuCostsRef.current;
      } else {
        onWait?.();
        try {
          await reloadSkuCosts();
        } catch (err) {
          throw costsLoadText(err);
        }
      }
    }
  }

  // Saves the new analysis and opens the cost-price prompt. Answers what went
  // wrong with the store, for the upload view's error line, or null.
  // The marketplace is the one whose reports were analysed: the upload view
  // tells it, as does the save begun from the head of the answer.
  async function handleParsed(newReport, analysed) {
    const chosen = analysed ?? marketplaceSavedAhead(newReport) ?? marketplaceRef.current;
    setReport(newReport);
    setReportMarketplace(chosen);
    setPromptKey((key) => key + 1);
    setSaveError(null);
    const problems = [];
    // The cost prices are asked for beside the save, so the store answers
    // them right after it rather than a round trip later.
    const saving = saveReport(chosen, periodKey(newReport), periodLabel(newReport), newReport);
    const costsReloaded = reloadSkuCosts();
    costsReloaded.catch(() => {});
    try {
      await saving;
      await reloadSavedReports();
    } catch (err) {
      console.error('Could not save the report:', err);
      setSaveError(reportSaveText(err));
      problems.push(reportSaveText(err));
    }
    try {
      await costsReloaded;
    } catch (err) {
      // The prompt cannot show the saved prices: the analysis goes straight
      // to the dashboard, which says that its costs are missing.
      problems.push(costsLoadText(err));
      setView('dashboard');
      return problems.join(' · ');
    }
    setCostPromptOpen(true);
    return problems.length ? problems.join(' · ') : null;
  }

  async function handlePromptDone() {
    if (costsLoadedAt.current === costSavesSoFar()) {
      // Nothing was saved since the rows in hand were loaded: the dashboard
      // is drawn at once, and the reload that follows changes nothing
      // unless another program wrote the store meanwhile.
      setCostPromptOpen(false);
      setView('dashboard');
      reloadSkuCosts().catch(() => {});
      return;
    }
    try {
      await reloadSkuCosts();
    } catch {
      // The dashboard says that the cost prices could not be loaded; keeping
      // the prompt open would trap the user while the store stays broken.
    }
    setCostPromptOpen(false);
    setView('dashboard');
  }

  async function handleOpenSaved(id) {
    let loaded = null;
    try {
      loaded = await loadReport(id);
    } catch {
      loaded = null;
    }
    if (!loaded) {
      await reloadSavedReports().catch(() => {});
      return;
    }
    setReport(normalizeReport(loaded.report));
    setReportMarketplace(loaded.meta.marketplace);
    setMarketplace(loaded.meta.marketplace);
    setSaveError(null);
    setView('dashboard');
  }

  function handleNewReport() {
    setReport(null);
    setReportMarketplace(null);
    setSaveError(null);
    setView('upload');
  }

  // The dashboard's figures are made while the prompt is open, so that
  // closing it draws the dashboard without making them first.
  useEffect(() => {
    if (!costPromptOpen || !report) return undefined;
    const timer = setTimeout(() => dashboardFigures(report, skuCosts), 0);
    return () => clearTimeout(timer);
  }, [costPromptOpen, report, skuCosts]);

  if (loading) return <div class="h-full bg-white dark:bg-zinc-950" />;

  let content;
  if (view === 'skuManager') {
    content = (
      <SkuCostManager
        report={report}
        marketplace={report ? reportMarketplace : null}
        skuCosts={skuCosts}
        loadError={costsError}
        onChanged={reloadSkuCosts}
      />
    );
  } else if (view === 'dashboard') {
    content =
      report && reportMarketplace ? (
        <Dashboard
          report={report}
          marketplace={reportMarketplace}
          skuCosts={skuCosts}
          costsError={costsError}
          costsSaving={costsSaving}
          saveError={saveError}
          settledSkuCosts={settledSkuCosts}
          onEditSkuCosts={() => setCostPromptOpen(true)}
          onNewReport={handleNewReport}
        />
      ) : (
        <EmptyDashboard onGoToUpload={() => setView('upload')} />
      );
  } else {
    content = (
      <UploadView
        marketplace={marketplace}
        onMarketplaceChange={setMarketplace}
        onParsed={handleParsed}
        savedReports={savedReports}
        savedReportsError={savedListError}
        onOpenSaved={handleOpenSaved}
        onSavedReportsChanged={() => reloadSavedReports().catch(() => {})}
      />
    );
  }

  return (
    <div class="flex h-full bg-white dark:bg-zinc-950">
      <Sidebar active={view} onNavigate={setView} dark={dark} onToggleDark={() => setDark(!dark)} />
      <main data-scroll-root="" class="min-w-0 flex-1 overflow-y-auto">
        <UpdateBanner />
        <div class="mx-auto w-full max-w-6xl px-8 pt-8 pb-16" key={view}>
          {content}
        </div>
      </main>
      {costPromptOpen && report && (
        <CostPricePrompt
          key={promptKey}
          skuBreakdown={report.skuBreakdown ?? []}
          existingCosts={skuCosts}
          onDone={handlePromptDone}
          onSavedAfterClose={() => reloadSkuCosts().catch(() => {})}
        />
      )}
    </div>
  );
}
