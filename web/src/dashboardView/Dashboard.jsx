// The result view: net profit, what needs attention, orders, where the money
// went, money to chase, the SKU, multi-SKU and state tables and the full breakdown.
import { useMemo, useRef, useState } from 'preact/hooks';
import { ChartColumn, ChevronDown, FileSpreadsheet } from 'lucide-preact';
import {
  amount,
  errorText,
  formatCount,
  formatDay,
  formatMonth,
  formatRange,
  formatRupees,
} from '../dataLayer/index.js';
import { exportReportCsv } from '../csvExport/index.js';
import {
  HeaderCell,
  PageHeader,
  PrimaryButton,
  SecondaryButton,
  Section,
  SkuName,
  GapRow,
  bodyRowClass,
  headerRowClass,
  marketplaceLabel,
  useVirtualRows,
} from '../uploadFlow/index.js';
import { BreakdownGroup, MoneyCard, OrderStat } from './cards.jsx';
import { CostBars } from './CostBars.jsx';
import { dashboardFigures, percentText, shareText } from './figures.js';
import { InsightList } from './InsightList.jsx';
import { MultiSkuOrders } from './MultiSkuOrders.jsx';
import { StateReturns } from './StateReturns.jsx';

const list = (value) => (Array.isArray(value) ? value : []);
const plain = (value) => String(amount(value));
const unsettledShown = 8;
const sentence = (text) => (/[.!?]$/.test(text) ? text : text + '.');

function OrdersBlock({ counts, unitsKept }) {
  const total = amount(counts?.total);
  const share = (n) => shareText(n, total);
  const bad = (n, limit) => (total > 0 && amount(n) / total >= limit ? 'bad' : undefined);
  const cells = [
    { label: 'Total orders', n: counts?.total, strong: true, noShare: true },
    { label: 'Delivered', n: counts?.delivered },
    amount(counts?.inTransit) > 0 && { label: 'In transit', n: counts?.inTransit },
    amount(counts?.pending) > 0 && { label: 'Pending', n: counts?.pending },
    { label: 'Returned', n: counts?.returned, tone: bad(counts?.returned, 0.05) },
    { label: 'Courier return', n: counts?.rto, tone: bad(counts?.rto, 0.05) },
    { label: 'Cancelled', n: counts?.cancelled, tone: bad(counts?.cancelled, 0.1) },
    amount(counts?.other) > 0 && { label: 'Other', n: counts?.other },
  ].filter(Boolean);
  return (
    <>
      <div class="grid gap-2" style={{ gridTemplateColumns: 'repeat(auto-fit, minmax(5.25rem, 1fr))' }}>
        {cells.map((c) => (
          <OrderStat
            key={c.label}
            label={c.label}
            value={formatCount(c.n)}
            share={c.noShare ? undefined : share(c.n)}
            strong={c.strong}
            tone={c.tone}
          />
        ))}
      </div>
      <p class="mt-3 text-xs text-zinc-500 dark:text-zinc-400">
        {"Returns are found by matching refunds in the payments file, not just the order status — which is why this is higher than Amazon's own order list suggests. Cost of goods is charged only on the " +
          plain(unitsKept) +
          ' units that stayed sold.'}
      </p>
    </>
  );
}

function MoneyToChase({ leakage }) {
  const unsettled = list(leakage?.unsettledOrders);
  const outliers = list(leakage?.feeOutliers);
  return (
    <>
      <div class="grid grid-cols-3 gap-3">
        <MoneyCard
          label="Shipped, never settled"
          value={formatRupees(leakage?.totalRecoverable)}
          sub={unsettled.length + (unsettled.length === 1 ? ' order' : ' orders')}
          accent
        />
        <MoneyCard
          label="Fee variance to review"
          value={formatRupees(leakage?.feeOutlierExcess)}
          sub={outliers.length + ' charges above SKU norm'}
        />
        <MoneyCard
          label="Settled, not yet in bank"
          value={formatRupees(leakage?.pendingRelease)}
          sub="Awaiting release"
        />
      </div>
      {unsettled.length > 0 && (
        <div class="mt-3 overflow-x-auto rounded-xl border border-zinc-200 dark:border-zinc-800">
          <table class="tabular w-full text-sm">
            <tbody>
              {unsettled.slice(0, unsettledShown).map((order, i) => (
                <tr key={i} class={bodyRowClass}>
                  <td class="px-3 py-2 font-mono text-xs whitespace-nowrap text-zinc-900 dark:text-zinc-100">
                    {order.orderId}
                  </td>
                  <td class="px-3 py-2 text-zinc-700 dark:text-zinc-300">{order.sku}</td>
                  <td class="px-3 py-2 whitespace-nowrap text-zinc-500 dark:text-zinc-400">{order.purchaseDate}</td>
                  <td class="px-3 py-2 text-right whitespace-nowrap text-zinc-900 dark:text-zinc-100">
                    {formatRupees(order.itemPrice) + (order.priceIsEstimated ? ' est.' : '')}
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      {outliers.length > 0 && (
        <p class="mt-3 text-xs text-zinc-500 dark:text-zinc-400">
          {'Fee variance is not counted as owed — a higher weight slab can be a legitimate delivery-zone difference. Amazon reimbursed ' +
            formatRupees(leakage?.reimbursementsReceived) +
            ' and reversed ' +
            formatRupees(leakage?.weightHandlingReversals) +
            ' in handling fees this period.'}
        </p>
      )}
    </>
  );
}

// Rows with a product name carry a second line.
const skuRowHeight = (row) => (row?.productName ? 53 : 37);

function SkuTable({ rows, anyMissing }) {
  const virtual = useVirtualRows({ count: rows.length, estimateSize: (i) => skuRowHeight(rows[i]) });
  return (
    <>
      <div class="overflow-x-auto rounded-xl border border-zinc-200 dark:border-zinc-800">
        <table class="tabular w-full text-sm">
          <thead>
            <tr class={headerRowClass}>
              <HeaderCell className="w-[40%]">SKU</HeaderCell>
              <HeaderCell align="right">Units</HeaderCell>
              <HeaderCell align="right">Net sales</HeaderCell>
              <HeaderCell align="right">Fees</HeaderCell>
              <HeaderCell align="right">Returns</HeaderCell>
              <HeaderCell align="right">Net profit</HeaderCell>
            </tr>
          </thead>
          <tbody ref={virtual.listRef}>
            {virtual.slots.map((slot) => {
              if (slot.gap) return <GapRow key={slot.key} height={slot.gap} columns={6} />;
              const row = rows[slot.index];
              return (
                <tr
                  key={slot.index}
                  data-index={slot.index}
                  ref={virtual.measure}
                  class={bodyRowClass}
                  data-sku={row.sku}
                >
                  <td class="max-w-0 px-3 py-2">
                    <SkuName sku={row.sku} productName={row.productName} />
                  </td>
                  <td class="px-3 py-2 text-right text-zinc-800 dark:text-zinc-200">{plain(row.unitsSold)}</td>
                  <td class="px-3 py-2 text-right whitespace-nowrap text-zinc-800 dark:text-zinc-200">
                    {formatRupees(row.netProductSales)}
                  </td>
                  <td class="px-3 py-2 text-right text-zinc-500 dark:text-zinc-400">{percentText(row.feeShare)}</td>
                  <td
                    class={`px-3 py-2 text-right ${
                      row.returnShare >= 20 ? 'text-red-600 dark:text-red-400' : 'text-zinc-500 dark:text-zinc-400'
                    }`}
                  >
                    {percentText(row.returnShare)}
                  </td>
                  <td class="px-3 py-2 text-right font-medium whitespace-nowrap">
                    <span
                      class={row.profit < 0 ? 'text-red-600 dark:text-red-400' : 'text-emerald-700 dark:text-emerald-400'}
                    >
                      {formatRupees(row.profit)}
                    </span>
                    {!row.hasCost && <span class="ml-0.5 text-zinc-400 dark:text-zinc-500">*</span>}
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      </div>
      <p class="mt-3 text-xs text-zinc-500 dark:text-zinc-400">
        {'Fees are the ones Amazon actually charged each SKU, including shipping rows matched back by order id. Advertising is account-level and is not split across SKUs.' +
          (anyMissing ? ' * No cost price saved.' : '')}
      </p>
    </>
  );
}

function FullBreakdown({ report, label, taxes }) {
  const revenue = report.revenue ?? {};
  const t = report.taxes ?? {};
  const days = report.coverage?.trailingDays;
  const feeLines = list(report.fees?.lines).map((line) => ({
    label: line.label,
    value: line.amount,
    muted: Boolean(line.ofWhich),
  }));
  return (
    <div class="grid grid-cols-1 gap-4 lg:grid-cols-2">
      <BreakdownGroup
        title="Report period"
        lines={[
          { label: 'Orders', text: formatRange(report.ordersDateRange ?? {}) },
          { label: 'Payments', text: formatRange(report.dateRange ?? {}) },
          {
            label: 'Payments run past last order by',
            text: (days === null || days === undefined ? '—' : String(days)) + ' days',
          },
        ]}
      />
      <BreakdownGroup
        title="Revenue"
        lines={[
          { label: 'Product sales', value: revenue.productSales },
          { label: 'Shipping credits', value: revenue.shippingCredits },
          { label: 'Promotional rebates', value: revenue.promotionalRebates },
          { label: 'Gross revenue', value: revenue.grossRevenue, bold: true },
        ]}
      />
      <BreakdownGroup
        title="Fees"
        lines={[...feeLines, { label: 'Total ' + label + ' fees', value: report.fees?.total, bold: true }]}
      />
      <BreakdownGroup
        title="Tax summary"
        note="Amounts paid or deducted on Amazon fees — for your accountant."
        lines={[
          { label: 'GST on fees (18%)', value: t.gstOnFees },
          { label: 'TCS (collected at source)', value: t.tcs },
          { label: 'TDS (Section 194-O)', value: t.tds },
          { label: 'Total tax liability', value: taxes, bold: true },
          { label: 'GST collected on sales (informational)', value: t.gstOnSales, muted: true },
        ]}
      />
      <BreakdownGroup
        title="Settlement reconciliation"
        note="These should differ only by amounts Amazon has not released yet."
        lines={[
          { label: 'Net settled this period', value: report.netSettlementTotal },
          { label: 'Transferred to bank', value: report.transfersToBank },
          {
            label: 'Difference (not yet released)',
            value: amount(report.netSettlementTotal) - amount(report.transfersToBank),
            bold: true,
          },
          { label: 'Refunds issued', value: report.refunds?.refundGrossAmount, muted: true },
        ]}
      />
    </div>
  );
}

// Shown while an export waits for cost prices that are still being saved.
export const exportWaitText = 'Waiting for your cost prices to be saved before the file is written…';

// `costsError`: why the saved cost prices could not be loaded, or none;
// `costsSaving`: whether cost prices are being saved; `saveError`: why this
// analysis could not be saved, or none; `settledSkuCosts`: answers the cost
// rows once every cost price being saved is in them (telling its argument
// when it has to wait), or rejects with a text.
export function Dashboard({
  report,
  marketplace,
  skuCosts,
  costsError,
  costsSaving,
  saveError,
  settledSkuCosts,
  onEditSkuCosts,
  onNewReport,
}) {
  const [message, setMessage] = useState(null);
  const skuCostsRef = useRef(skuCosts);
  skuCostsRef.current = skuCosts;
  const [exporting, setExporting] = useState(false);
  const [breakdownOpen, setBreakdownOpen] = useState(false);

  const label = marketplaceLabel(marketplace);
  const f = useMemo(() => dashboardFigures(report, skuCosts), [report, skuCosts]);
  const month = report.ordersMonth;
  const paymentsEnd = report.dateRange?.end;
  const subtitle =
    (month ? label : 'Orders ' + formatRange(report.ordersDateRange ?? {}) + ' · ' + label) +
    (paymentsEnd ? ' · payments to ' + formatDay(paymentsEnd) : '');
  const profitable = f.netProfit >= 0;
  const adSpend = amount(report.adSpend);

  async function exportCsv() {
    setExporting(true);
    setMessage(null);
    if (costsError) {
      // A file for the accountant must not carry a profit without the costs.
      setMessage({ kind: 'error', text: 'Export failed: ' + costsError });
      setExporting(false);
      return;
    }
    // The cost rows are taken once the file is chosen, with every price the
    // seller has entered: saves still running are waited for, and one that
    // fails stops the export rather than leave its price out of the file.
    const costRows = settledSkuCosts
      ? () => settledSkuCosts(() => setMessage({ kind: 'wait', text: exportWaitText }))
      : () => skuCostsRef.current;
    try {
      const path = await exportReportCsv(report, costRows, label);
      setMessage(path ? { kind: 'ok', text: 'Saved to ' + path } : null);
    } catch (reason) {
      setMessage({ kind: 'error', text: 'Export failed: ' + errorText(reason) });
    } finally {
      setExporting(false);
    }
  }

  return (
    <div>
      <PageHeader
        icon={ChartColumn}
        title={month ? formatMonth(month) : 'Profit dashboard'}
        subtitle={subtitle}
        meta={
          <>
            <PrimaryButton onClick={exportCsv} disabled={exporting} icon={FileSpreadsheet}>
              {exporting ? 'Exporting…' : 'Export CSV'}
            </PrimaryButton>
            <SecondaryButton onClick={onEditSkuCosts}>Edit SKU costs</SecondaryButton>
            <SecondaryButton onClick={onNewReport}>New report</SecondaryButton>
          </>
        }
      />

      {(costsError || saveError) && (
        <div role="alert" class="mt-4 space-y-1 rounded-lg bg-red-50 px-3 py-2 text-sm break-words text-red-700 dark:bg-red-950/40 dark:text-red-300">
          {costsError && (
            <p data-store-error="costs">
              {sentence(costsError) +
                ' Until they load, every figure here counts cost of goods as ₹0, so profit reads higher than it is.'}
            </p>
          )}
          {saveError && <p data-store-error="save">{saveError}</p>}
        </div>
      )}

      {message && (
        <p
          role="status"
          data-export-message={message.kind}
          class={`mt-4 rounded-lg px-3 py-2 text-sm ${message.kind === 'wait' ? 'break-words' : 'break-all'} ${
            message.kind === 'ok'
              ? 'bg-emerald-50 text-emerald-800 dark:bg-emerald-950/40 dark:text-emerald-300'
              : message.kind === 'wait'
                ? 'bg-zinc-100 text-zinc-700 dark:bg-zinc-900 dark:text-zinc-300'
                : 'bg-red-50 text-red-700 dark:bg-red-950/40 dark:text-red-300'
          }`}
        >
          {message.text}
        </p>
      )}

      {costsSaving && !(message && message.kind === 'wait') && (
        <p data-costs-saving="" class="mt-4 text-sm text-zinc-500 dark:text-zinc-400">
          Saving cost prices… the figures below take them in once they are saved.
        </p>
      )}

      <div
        data-net={profitable ? 'profit' : 'loss'}
        class={`mt-6 rounded-2xl border px-6 py-5 ${
          profitable
            ? 'border-emerald-200 bg-emerald-50 dark:border-emerald-900/70 dark:bg-emerald-950/40'
            : 'border-red-200 bg-red-50 dark:border-red-900/70 dark:bg-red-950/40'
        }`}
      >
        <p
          class={`text-sm font-medium ${
            profitable ? 'text-emerald-800 dark:text-emerald-300' : 'text-red-700 dark:text-red-300'
          }`}
        >
          {profitable ? 'Net profit' : 'Net loss'}
        </p>
        <p
          class={`tabular mt-1 text-4xl font-semibold tracking-tight ${
            profitable ? 'text-emerald-900 dark:text-emerald-200' : 'text-red-800 dark:text-red-200'
          }`}
        >
          {formatRupees(Math.abs(f.netProfit))}
        </p>
        <p class="tabular mt-2 text-sm text-zinc-700 dark:text-zinc-300">
          {'on ' +
            formatRupees(f.grossRevenue) +
            ' of sales from ' +
            plain(report.orderCounts?.total) +
            ' orders' +
            (f.cogs > 0 ? ' · ROI ' + percentText(f.roi) : '') +
            (adSpend > 0 ? ' · TACoS ' + percentText(f.tacos) : '')}
        </p>
      </div>

      <Section title="What needs attention">
        <InsightList insights={f.insights} />
      </Section>

      <Section title="Orders">
        <OrdersBlock counts={report.orderCounts} unitsKept={f.unitsKept} />
      </Section>

      <Section title="Where the money went">
        <div>
          <CostBars
            lines={[
              { label: label + ' fees', value: report.fees?.total },
              { label: 'Advertising', value: report.adSpend },
              { label: 'Cost of goods', value: f.cogs },
              { label: 'GST, TCS & TDS', value: f.taxesShown },
            ]}
            revenue={f.grossRevenue}
            netProfit={f.netProfit}
            formatValue={formatRupees}
          />
        </div>
      </Section>

      {f.moneyToChaseShown && (
        <Section title="Money to chase">
          <MoneyToChase leakage={report.leakage} />
        </Section>
      )}

      <Section title="SKU profitability">
        <SkuTable rows={f.skuRows} anyMissing={f.skusWithoutCost.length > 0} />
      </Section>

      {list(report.multiSkuOrders).length > 0 && (
        <Section title="Multi-SKU orders">
          <MultiSkuOrders orders={report.multiSkuOrders} />
        </Section>
      )}

      {list(report.stateBreakdown).length > 0 && (
        <Section title="Where returns come from">
          <StateReturns states={report.stateBreakdown} />
        </Section>
      )}

      <div class="mt-8 border-t border-zinc-200 pt-5 dark:border-zinc-800">
        <button
          type="button"
          aria-expanded={breakdownOpen ? 'true' : 'false'}
          onClick={() => setBreakdownOpen(!breakdownOpen)}
          class="inline-flex items-center gap-1.5 text-sm font-medium text-zinc-700 hover:text-zinc-950 dark:text-zinc-300 dark:hover:text-white"
        >
          <ChevronDown
            class={`h-4 w-4 transition-transform ${breakdownOpen ? 'rotate-180' : ''}`}
            aria-hidden="true"
          />
          {(breakdownOpen ? 'Hide' : 'Show') + ' full breakdown'}
        </button>
        {breakdownOpen && (
          <div class="mt-4">
            <FullBreakdown report={report} label={label} taxes={f.taxesShown} />
          </div>
        )}
      </div>
    </div>
  );
}
