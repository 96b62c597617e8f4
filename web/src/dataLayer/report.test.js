import { describe, expect, it } from 'vitest';
import { useTimeZone } from '../testing/timeZone.js';
import { feeLineAmount, normalizeReport, periodKey, periodLabel } from './index.js';

useTimeZone('Asia/Kolkata');

const line = (key, amount, ofWhich = false) => ({ key, label: key, amount, ofWhich });

describe('feeLineAmount', () => {
  const report = {
    fees: {
      lines: [line('selling_fees', 120), line('weight_handling_fees', 40, true), line('weight_handling_fees', 99, true)],
      total: 120,
    },
  };
  it.each([
    ['selling_fees', 120],
    ['weight_handling_fees', 40],
    ['fba_fees', 0],
  ])('%s gives %d', (key, value) => {
    expect(feeLineAmount(report, key)).toBe(value);
  });

  it('gives 0 for a null amount or a report without fee lines', () => {
    expect(feeLineAmount({ fees: { lines: [line('tcs', null)] } }, 'tcs')).toBe(0);
    expect(feeLineAmount({}, 'selling_fees')).toBe(0);
  });
});

describe('normalizeReport', () => {
  it('turns the old named fee amounts into the six fee lines', () => {
    const old = { ordersMonth: '2025-06', fees: { sellingFees: 100, totalAmazonFees: 100 }, adSpend: 5 };
    expect(normalizeReport(old)).toEqual({
      ordersMonth: '2025-06',
      adSpend: 5,
      marketplace: 'amazon',
      fees: {
        lines: [
          { key: 'selling_fees', label: 'Selling fees (referral + closing)', amount: 100, ofWhich: false },
          { key: 'fba_fees', label: 'FBA fees', amount: 0, ofWhich: false },
          { key: 'other_transaction_fees', label: 'Other transaction fees', amount: 0, ofWhich: false },
          { key: 'other_adjustments', label: 'Other adjustments', amount: 0, ofWhich: false },
          { key: 'weight_handling_fees', label: 'of which weight handling', amount: 0, ofWhich: true },
          { key: 'cancellation_charges', label: 'of which cancellations', amount: 0, ofWhich: true },
        ],
        total: 100,
      },
    });
  });

  it('keeps every old amount in its line and a set marketplace', () => {
    const old = {
      marketplace: 'amazon',
      fees: {
        sellingFees: 1,
        fbaFees: 2,
        otherTransactionFees: 3,
        otherAdjustments: null,
        weightHandlingFees: 5,
        cancellationCharges: 6,
        totalAmazonFees: 6,
      },
    };
    const { fees, marketplace } = normalizeReport(old);
    expect(marketplace).toBe('amazon');
    expect(fees.lines.map((l) => l.amount)).toEqual([1, 2, 3, 0, 5, 6]);
    expect(fees.total).toBe(6);
  });

  it('gives a current payload with a marketplace back unchanged', () => {
    const current = { marketplace: 'flipkart', fees: { lines: [line('other_fees', 3)], total: 3 } };
    expect(normalizeReport(current)).toBe(current);
  });

  it.each([
    ['without marketplace', { fees: { lines: [], total: 0 } }],
    ['with a null marketplace', { marketplace: null, fees: { lines: [], total: 0 } }],
    ['without fees', { ordersMonth: null }],
  ])('marks a current payload %s as amazon, without changing the saved one', (_, payload) => {
    const copy = structuredClone(payload);
    const normal = normalizeReport(payload);
    expect(normal).toEqual({ ...copy, marketplace: 'amazon' });
    expect(payload).toEqual(copy);
  });
});

describe('periodKey and periodLabel', () => {
  it.each([
    [{ ordersMonth: '2025-06', ordersDateRange: { start: '2025-06-01', end: '2025-06-30' } }, '2025-06', 'June 2025'],
    [{ ordersMonth: null, ordersDateRange: { start: '2025-05-20', end: '2025-06-25' } }, '2025-05-20..2025-06-25', '20 May → 25 Jun 2025'],
    [{ ordersMonth: '', ordersDateRange: { start: '2024-12-20', end: '2025-01-10' } }, '2024-12-20..2025-01-10', '20 Dec 2024 → 10 Jan 2025'],
    [{ ordersMonth: null, ordersDateRange: { start: '2025-05-20', end: null } }, 'unknown', '—'],
    [{ ordersMonth: null, ordersDateRange: { start: null, end: null } }, 'unknown', '—'],
    [{}, 'unknown', '—'],
  ])('%j is saved as %s, %s', (report, key, label) => {
    expect(periodKey(report)).toBe(key);
    expect(periodLabel(report)).toBe(label);
  });
});
