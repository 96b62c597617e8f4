// Money and number text for every view of the page.

const MINUS = '\u2212';

// A report amount that arrived as null (or anything that is not a finite
// number) counts as 0.
export function amount(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

// |value| × 10^decimals rounded to a whole number, exact halves away from
// zero, computed on the exact binary value of the double (1.005 is stored a
// little below 1.005 and gives 1.00). Done by hand with BigInt so the result
// does not depend on how a script engine rounds decimal text.
const scratch = new DataView(new ArrayBuffer(8));
function scaledAbsolute(value, decimals) {
  scratch.setFloat64(0, Math.abs(value));
  const bits = scratch.getBigUint64(0);
  const biased = Number((bits >> 52n) & 0x7ffn);
  let mantissa = bits & 0xfffffffffffffn;
  let exponent = -1074; // subnormal numbers and zero
  if (biased !== 0) {
    mantissa |= 1n << 52n;
    exponent = biased - 1075;
  }
  const scale = 10n ** BigInt(decimals);
  if (exponent >= 0) return (mantissa << BigInt(exponent)) * scale;
  const numerator = mantissa * scale;
  const denominator = 1n << BigInt(-exponent);
  const quotient = numerator / denominator;
  return 2n * (numerator % denominator) >= denominator ? quotient + 1n : quotient;
}

// The digits of |value| rounded to `decimals` places ("1234.50").
function absoluteDigits(value, decimals) {
  const digits = scaledAbsolute(value, decimals).toString().padStart(decimals + 1, '0');
  if (decimals === 0) return digits;
  return `${digits.slice(0, -decimals)}.${digits.slice(-decimals)}`;
}

// Indian digit grouping of a run of digits: the last three digits form one
// group, the digits before them groups of two (12345678 -> 1,23,45,678).
export function groupIndian(digits) {
  if (digits.length <= 3) return digits;
  const last = digits.slice(-3);
  let head = digits.slice(0, -3);
  const groups = [];
  while (head.length > 2) {
    groups.unshift(head.slice(-2));
    head = head.slice(0, -2);
  }
  if (head) groups.unshift(head);
  return `${groups.join(',')},${last}`;
}

// `value` rounded to `decimals` places (halves away from zero, on the exact
// double) with Indian digit grouping and no sign.
function groupedAbsolute(value, decimals) {
  const text = absoluteDigits(value, decimals);
  const dot = text.indexOf('.');
  const whole = dot < 0 ? text : text.slice(0, dot);
  const fraction = dot < 0 ? '' : text.slice(dot);
  return groupIndian(whole) + fraction;
}

function rupees(value, decimals) {
  const n = amount(value);
  // The sign is decided on the number itself, before rounding: -0.4 gives −₹0.
  const sign = n < 0 ? MINUS : '';
  return `${sign}\u20b9${groupedAbsolute(n, decimals)}`;
}

// "−₹12,34,568": whole rupees.
export function formatRupees(value) {
  return rupees(value, 0);
}

// "−₹12,34,567.50": rupees and paise.
export function formatRupeesPaise(value) {
  return rupees(value, 2);
}

// A count with en-IN digit grouping (1,23,456), rounded to a whole number.
export function formatCount(value) {
  const n = amount(value);
  return (n < 0 ? '-' : '') + groupedAbsolute(n, 0);
}

// `value` rounded to `decimals` places, exact halves away from zero, as
// plain digits with an ASCII minus sign; the sign is that of the number, so
// a value between -0.5 and 0 gives "-0".
export function roundedText(value, decimals = 0) {
  const n = amount(value);
  return (n < 0 ? '-' : '') + absoluteDigits(n, decimals);
}
