// The page's root: holds the page state, restores the newest saved analysis,
// saves every new one, and switches between the three views.
import { useEffect, useRef, useState } from 'preact/hooks';
import { LayoutDashboard } from 'lucide-preact';
import {
  listReports,
  loadLatestReport,
  loadReport,
  loadSkuCosts,
  normalizeReport,
  periodKey,
  periodLabel,
  saveReport,
  useDarkMode,
} from '../dataLayer/index.js';
import { PrimaryButton, UploadView } from '../uploadFlow/index.js';
import { CostPricePrompt, SkuCostManager } from '../skuCostEditing/index.js';
import { Dashboard } from '../dashboardView/index.js';
import { Sidebar } from './Sidebar.jsx';
import { UpdateBanner } from './UpdateBanner.jsx';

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
  const [dark, setDark] = useDarkMode();
  const [loading, setLoading] = useState(true);

  const marketplaceRef = useRef(marketplace);
  marketplaceRef.current = marketplace;

  useEffect(() => {
    (async () => {
      try {
        setSkuCosts(await loadSkuCosts());
        setSavedReports(await listReports());
        const latest = await loadLatestReport();
        if (latest) {
          setReport(normalizeReport(latest.report));
          setReportMarketplace(latest.meta.marketplace);
        }
      } catch (err) {
        console.error('Could not restore the last session:', err);
      } finally {
        setLoading(false);
      }
    })();
  }, []);

  async function reloadSavedReports() {
    setSavedReports(await listReports());
  }

  async function handleParsed(newReport) {
    const chosen = marketplaceRef.current;
    setReport(newReport);
    setReportMarketplace(chosen);
    try {
      await saveReport(chosen, periodKey(newReport), periodLabel(newReport), newReport);
      await reloadSavedReports();
    } catch (err) {
      console.error('Could not save the report:', err);
    }
    try {
      setSkuCosts(await loadSkuCosts());
    } catch {
      // Without fresh cost prices the prompt stays closed.
      return;
    }
    setCostPromptOpen(true);
  }

  async function handlePromptDone() {
    try {
      setSkuCosts(await loadSkuCosts());
    } catch {
      // The prompt stays open when the cost prices cannot be reloaded.
      return;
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
    setView('dashboard');
  }

  function handleNewReport() {
    setReport(null);
    setReportMarketplace(null);
    setView('upload');
  }

  async function reloadSkuCosts() {
    setSkuCosts(await loadSkuCosts());
  }

  if (loading) return <div class="h-full bg-white dark:bg-zinc-950" />;

  let content;
  if (view === 'skuManager') {
    content = (
      <SkuCostManager
        report={report}
        marketplace={report ? reportMarketplace : null}
        skuCosts={skuCosts}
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
        onOpenSaved={handleOpenSaved}
        onSavedReportsChanged={() => reloadSavedReports().catch(() => {})}
      />
    );
  }

  return (
    <div class="flex h-full bg-white dark:bg-zinc-950">
      <Sidebar active={view} onNavigate={setView} dark={dark} onToggleDark={() => setDark(!dark)} />
      <main class="min-w-0 flex-1 overflow-y-auto">
        <UpdateBanner />
        <div class={`mx-auto w-full px-8 pt-8 pb-16 ${view === "dashboard" ? "max-w-6xl" : "max-w-5xl"}`} key={view}>
          {content}
        </div>
      </main>
      {costPromptOpen && report && (
        <CostPricePrompt
          skuBreakdown={report.skuBreakdown ?? []}
          existingCosts={skuCosts}
          onDone={handlePromptDone}
        />
      )}
    </div>
  );
}
