import { describe, expect, it } from 'vitest';
import {
  dialogExtensions,
  hasExtension,
  marketplaceById,
  marketplaceLabel,
  marketplaces,
  pointInBox,
} from './catalogue.js';

describe('marketplace catalogue', () => {
  it('offers Amazon, Flipkart and Meesho in that order, only Amazon usable', () => {
    expect(marketplaces.map((m) => [m.id, m.label, m.available])).toEqual([
      ['amazon', 'Amazon', true],
      ['flipkart', 'Flipkart', false],
      ['meesho', 'Meesho', false],
    ]);
    expect(marketplaceById('meesho').parse).toBeUndefined();
  });

  it.each([
    ['flipkart', 'flipkart', 'Flipkart'],
    ['nope', 'amazon', 'nope'],
    [undefined, 'amazon', undefined],
  ])('looks up %s', (id, entryId, label) => {
    expect(marketplaceById(id).id).toBe(entryId);
    expect(marketplaceLabel(id)).toBe(label);
  });

  it('gives dialog filters without the dot', () => {
    expect(dialogExtensions(marketplaceById('flipkart').files[0])).toEqual(['xlsx', 'xls']);
  });
});

describe('hasExtension', () => {
  it.each([
    ['C:\\Reports\\REPORT.TXT', ['.txt'], true],
    ['/home/a/orders.txt', ['.txt'], true],
    ['/home/a/orders.txt.csv', ['.txt'], false],
    ['/home/a/settle.XLS', ['.xlsx', '.xls'], true],
    ['/home/a/txt', ['.txt'], false],
  ])('%s against %j is %s', (path, extensions, expected) => {
    expect(hasExtension(path, extensions)).toBe(expected);
  });
});

describe('pointInBox', () => {
  const box = { left: 10, top: 20, right: 110, bottom: 70 };
  it.each([
    [10, 20, true],
    [110, 70, true],
    [60, 45, true],
    [9.99, 45, false],
    [60, 70.01, false],
  ])('(%s, %s) is %s', (x, y, expected) => {
    expect(pointInBox(box, x, y)).toBe(expected);
  });
  it('is false without a box', () => {
    expect(pointInBox(null, 0, 0)).toBe(false);
  });
});
