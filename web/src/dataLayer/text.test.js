import { describe, expect, it } from 'vitest';
import { errorText, fileBaseName, stateName } from './index.js';

describe('fileBaseName', () => {
  it.each([
    ['/home/seller/reports/orders.txt', 'orders.txt'],
    ['C:\\Users\\seller\\Downloads\\payments.csv', 'payments.csv'],
    ['C:\\mixed/slashes\\file.txt', 'file.txt'],
    ['/home/seller/reports/', ''],
    ['orders.txt', 'orders.txt'],
  ])('%s gives %s', (path, name) => {
    expect(fileBaseName(path)).toBe(name);
  });
});

describe('errorText', () => {
  it.each([
    ['Could not read the file.', 'Could not read the file.'],
    [new Error('Failed to parse orders report: missing columns'), 'Failed to parse orders report: missing columns'],
    [{ message: 'plugin failure' }, 'plugin failure'],
    [42, '42'],
    [null, 'null'],
    [undefined, 'undefined'],
  ])('%s gives %s', (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});

describe('stateName', () => {
  it.each([
    ['goa', 'GOA'],
    ['TN', 'TN'],
    ['  NEW DELHI  ', 'New Delhi'],
    ['TAMIL NADU', 'Tamil Nadu'],
    ['JAMMU AND KASHMIR', 'Jammu and Kashmir'],
    ['ANDAMAN AND NICOBAR ISLANDS', 'Andaman and Nicobar Islands'],
    ['THE NILGIRIS', 'The Nilgiris'],
    ['dadra   and\tnagar haveli', 'Dadra and Nagar Haveli'],
    [' up ', 'UP'],
    ['', ''],
  ])('%j gives %j', (state, shown) => {
    expect(stateName(state)).toBe(shown);
  });
});
