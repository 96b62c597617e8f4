// Dates and months in the en-IN forms the page shows. A date text is read
// as the web view's date parser reads it and shown in the computer's time zone.

const LOCALE = 'en-IN';
const ARROW = ' \u2192 ';
const DASH = '\u2014';

function readDate(text) {
  if (typeof text !== 'string' || text === '') return null;
  const date = new Date(text);
  return Number.isNaN(date.getTime()) ? null : date;
}

function dayMonth(date) {
  return date.toLocaleDateString(LOCALE, { day: 'numeric', month: 'short' });
}

function dayMonthYear(date) {
  return date.toLocaleDateString(LOCALE, { day: 'numeric', month: 'short', year: 'numeric' });
}

// "1 Jun 2025"; the input unchanged when it does not read as a date.
export function formatDay(text) {
  const date = readDate(text);
  return date ? dayMonthYear(date) : text;
}

function wholeNumber(part) {
  return /^\d+$/.test(part) ? Number(part) : NaN;
}

// "2025-06" gives "June 2025"; a text without a month part is January of its
// year; a part that is not a number gives the input unchanged.
export function formatMonth(text) {
  if (typeof text !== 'string') return text;
  const parts = text.split('-');
  const year = wholeNumber(parts[0]);
  const month = parts.length > 1 ? wholeNumber(parts[1]) : 1;
  if (Number.isNaN(year) || Number.isNaN(month)) return text;
  const date = new Date(year, month - 1, 1);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleDateString(LOCALE, { month: 'long', year: 'numeric' });
}

// "1 Jun → 30 Jun 2025" within one year, "20 Dec 2024 → 10 Jan 2025" across
// years, "—" when either end is missing.
export function formatRange(range) {
  const start = range?.start;
  const end = range?.end;
  if (start == null || start === '' || end == null || end === '') return DASH;
  const from = readDate(start);
  const to = readDate(end);
  if (!from || !to) return `${start}${ARROW}${end}`;
  if (from.getFullYear() === to.getFullYear()) {
    return `${dayMonth(from)}${ARROW}${dayMonthYear(to)}`;
  }
  return `${dayMonthYear(from)}${ARROW}${dayMonthYear(to)}`;
}
