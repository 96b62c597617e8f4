import { describe, expect, it } from 'vitest';
import { formatCount, formatRupees, formatRupeesPaise, groupIndian, roundedText } from './index.js';

describe('money formatters', () => {
  it.each([
    // value, formatRupees, formatRupeesPaise
    [0, '₹0', '₹0.00'],
    [-1500, '−₹1,500', '−₹1,500.00'],
    [1234567.5, '₹12,34,568', '₹12,34,567.50'],
    [-0.5, '−₹1', '−₹0.50'],
    // the sign is the number's, decided before rounding
    [-0.4, '−₹0', '−₹0.40'],
    [-0.004, '−₹0', '−₹0.00'],
    [-0, '₹0', '₹0.00'],
    [999.5, '₹1,000', '₹999.50'],
    [123456, '₹1,23,456', '₹1,23,456.00'],
    [12345678, '₹1,23,45,678', '₹1,23,45,678.00'],
    // rounding works on the exact stored double: 1.005 is a little below 1.005
    [1.005, '₹1', '₹1.00'],
    [0.125, '₹0', '₹0.13'],
    [2.675, '₹3', '₹2.67'],
    [-2.5, '−₹3', '−₹2.50'],
    [1e21, '₹1,00,00,00,00,00,00,00,00,00,000', '₹1,00,00,00,00,00,00,00,00,00,000.00'],
    // null (a non-finite amount in the report) and other non-numbers show as 0
    [null, '₹0', '₹0.00'],
    [undefined, '₹0', '₹0.00'],
    [NaN, '₹0', '₹0.00'],
    [Infinity, '₹0', '₹0.00'],
  ])('%s gives %s and %s', (value, whole, paise) => {
    expect(formatRupees(value)).toBe(whole);
    expect(formatRupeesPaise(value)).toBe(paise);
  });

  it('uses U+2212 and the rupee sign', () => {
    expect(formatRupees(-1).codePointAt(0)).toBe(0x2212);
    expect(formatRupees(1).codePointAt(0)).toBe(0x20b9);
  });
});

describe('Indian digit grouping', () => {
  it.each([
    ['1', '1'],
    ['123', '123'],
    ['1234', '1,234'],
    ['12345', '12,345'],
    ['123456', '1,23,456'],
    ['1234567', '12,34,567'],
    ['12345678', '1,23,45,678'],
  ])('%s gives %s', (digits, grouped) => {
    expect(groupIndian(digits)).toBe(grouped);
  });

  it('groups counts the same way', () => {
    expect(formatCount(123456)).toBe('1,23,456');
    expect(formatCount(-1234)).toBe('-1,234');
    expect(formatCount(null)).toBe('0');
  });
});

describe('roundedText', () => {
  it.each([
    [12.5, 0, '13'],
    [-12.5, 0, '-13'],
    [-0.3, 0, '-0'],
    [19.6, 0, '20'],
    [0.125, 2, '0.13'],
    [1.005, 2, '1.00'],
    [-0.004, 2, '-0.00'],
    [33.35, 1, '33.4'],
    [null, 1, '0.0'],
  ])('%s to %i places gives %s', (value, places, text) => {
    expect(roundedText(value, places)).toBe(text);
  });
});

describe('rounding on the exact double', () => {
  // toFixed of a non-negative double rounds its exact binary value, larger
  // candidate on a tie; the page's own rounding must agree with it everywhere.
  it('agrees with toFixed over many values and places', () => {
    let seed = 20250601;
    const next = () => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return seed / 2147483648;
    };
    const values = [0, 5e-324, 1e-7, 0.005, 0.015, 0.045, 1.005, 1.015, 8.345, 1e15 + 0.5, 2 ** 53, 9.995e20];
    for (let i = 0; i < 3000; i += 1) {
      const magnitude = 10 ** Math.floor(next() * 12 - 3);
      values.push(next() * magnitude, Math.round(next() * 1e6) / 1000, Math.round(next() * 1e5) / 8);
    }
    for (const value of values) {
      for (const places of [0, 1, 2]) {
        expect(roundedText(value, places), `${value} to ${places}`).toBe(value.toFixed(places));
        expect(roundedText(-value, places)).toBe((value === 0 ? '' : '-') + value.toFixed(places));
      }
    }
  });
});
