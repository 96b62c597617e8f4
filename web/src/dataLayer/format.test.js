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
