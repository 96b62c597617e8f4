import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { h } from 'preact';
import { act, cleanup, render } from '@testing-library/preact';
import { useDarkMode } from './index.js';

let hook;
function Probe() {
  hook = useDarkMode();
  return null;
}

function systemPrefersDark(dark) {
  window.matchMedia = vi.fn((query) => ({
    matches: dark && query === '(prefers-color-scheme: dark)',
    media: query,
    addEventListener() {},
    removeEventListener() {},
  }));
}

beforeEach(() => {
  localStorage.clear();
  document.documentElement.classList.remove('dark');
});
afterEach(() => {
  cleanup();
  delete window.matchMedia;
});

describe('useDarkMode', () => {
  it.each([
    // stored theme, system prefers dark, opens dark
    [null, true, true],
    [null, false, false],
    ['dark', false, true],
    ['light', true, false],
    ['blue', true, true],
  ])('theme %s with a dark system preference %s opens dark: %s', (stored, system, dark) => {
    if (stored !== null) localStorage.setItem('theme', stored);
    systemPrefersDark(system);
    render(h(Probe));
    expect(hook[0]).toBe(dark);
    expect(document.documentElement.classList.contains('dark')).toBe(dark);
    // the key is written at the first start
    expect(localStorage.getItem('theme')).toBe(dark ? 'dark' : 'light');
  });

  it('follows every change with the root class and the stored key', () => {
    systemPrefersDark(false);
    render(h(Probe));
    act(() => hook[1](true));
    expect(document.documentElement.classList.contains('dark')).toBe(true);
    expect(localStorage.getItem('theme')).toBe('dark');
    act(() => hook[1](false));
    expect(document.documentElement.classList.contains('dark')).toBe(false);
    expect(localStorage.getItem('theme')).toBe('light');
  });

  it('works without a colour-scheme query', () => {
    render(h(Probe));
    expect(hook[0]).toBe(false);
  });
});
