import { describe, expect, it } from 'vitest';
import { parsePrice, priceText } from './price.js';

describe('parsePrice', () => {
  it.each([
    ['250', 250],
    [' 99.5 ', 99.5],
    ['0', 0],
    ['-12', -12],
    ['+7.', 7],
    ['.5', 0.5],
    ['1e3', 1000],
    ['', null],
    ['   ', null],
    ['12abc', null],
    ['1,200', null],
    ['.', null],
    ['1e999', null],
  ])('%j reads as %s', (text, expected) => {
    expect(parsePrice(text)).toBe(expected);
  });
});

describe('priceText', () => {
  it.each([
    [250, '250'],
    [99.5, '99.5'],
    [0, '0'],
    [0.1 + 0.2, '0.30000000000000004'],
  ])('%s is written %j', (price, text) => {
    expect(priceText(price)).toBe(text);
  });
});
