import { describe, expect, it } from 'vitest';
import { useTimeZone } from '../testing/timeZone.js';
import { formatDay, formatMonth, formatRange } from './index.js';

useTimeZone('Asia/Kolkata');

describe('formatDay', () => {
  it.each([
    ['2025-06-01', '1 Jun 2025'],
    ['2025-12-25', '25 Dec 2025'],
    // a trailing Z is UTC, shown in the computer's zone
    ['2025-06-01T20:00:00Z', '2 Jun 2025'],
    ['not a date', 'not a date'],
    ['', ''],
  ])('%s gives %s', (text, shown) => {
    expect(formatDay(text)).toBe(shown);
  });

  it('reads a date-only text as midnight UTC', () => {
    process.env.TZ = 'America/New_York';
    expect(formatDay('2025-06-01')).toBe('31 May 2025');
  });
});

describe('formatMonth', () => {
  it.each([
    ['2025-06', 'June 2025'],
    ['2024-12', 'December 2024'],
    // no month part: January of the year
    ['2025', 'January 2025'],
    ['2025-xx', '2025-xx'],
    ['June', 'June'],
    ['', ''],
  ])('%s gives %s', (text, shown) => {
    expect(formatMonth(text)).toBe(shown);
  });
});

describe('formatRange', () => {
  it.each([
    [{ start: '2025-06-01', end: '2025-06-30' }, '1 Jun → 30 Jun 2025'],
    [{ start: '2025-05-20', end: '2025-06-25' }, '20 May → 25 Jun 2025'],
    [{ start: '2024-12-20', end: '2025-01-10' }, '20 Dec 2024 → 10 Jan 2025'],
    [{ start: '2025-06-01', end: null }, '—'],
    [{ start: '', end: '2025-06-01' }, '—'],
    [{}, '—'],
    [null, '—'],
    [{ start: 'soon', end: '2025-06-01' }, 'soon → 2025-06-01'],
  ])('%j gives %s', (range, shown) => {
    expect(formatRange(range)).toBe(shown);
  });
});
