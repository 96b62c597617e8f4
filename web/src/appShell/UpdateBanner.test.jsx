import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/preact';

vi.mock('../platform/bridge.js', () => ({
  updater: { check: vi.fn(), downloadAndInstall: vi.fn() },
  processControl: { relaunch: vi.fn(async () => {}) },
}));

import { updater } from '../platform/bridge.js';
import { UpdateBanner } from './UpdateBanner.jsx';

const flush = () => act(() => new Promise((r) => setTimeout(r, 0)));

beforeEach(() => vi.clearAllMocks());
afterEach(cleanup);

describe('UpdateBanner', () => {
  it('draws nothing without an update', async () => {
    updater.check.mockResolvedValue(null);
    const { container } = render(<UpdateBanner />);
    await flush();
    expect(container.textContent).toBe('');
  });

  it('shows the download progress and brings the buttons back after a failure', async () => {
    updater.check.mockResolvedValue({ version: '1.1.0', rid: 2 });
    let onEvent;
    let fail;
    updater.downloadAndInstall.mockImplementation((rid, handler) => {
      onEvent = handler;
      return new Promise((_, reject) => (fail = reject));
    });
    render(<UpdateBanner />);
    await flush();
    expect(screen.getByRole('status').textContent).toBe(
      'Version 1.1.0 is available. Updating keeps your fee and tax calculations current.Install and restart',
    );
    fireEvent.click(screen.getByText('Install and restart'));
    await flush();
    expect(screen.getByText('Downloading…')).toBeTruthy();
    expect(screen.queryByText('Install and restart')).toBeNull();
    await act(async () => {
      onEvent({ event: 'Started', data: { contentLength: 800 } });
      onEvent({ event: 'Progress', data: { chunkLength: 300 } });
    });
    // 300 / 800 = 37.5 %, rounded half up
    expect(screen.getByText('Downloading… 38%')).toBeTruthy();
    await act(async () => fail(new Error('The signature does not verify.')));
    await flush();
    expect(screen.getByText('The signature does not verify.')).toBeTruthy();
    expect(screen.getByText('Install and restart')).toBeTruthy();
    // The failure is drawn muted, like the strip's other texts.
    const status = screen.getByText('The signature does not verify.');
    expect(status.className).toContain('text-zinc-500');
    expect(status.className).not.toMatch(/red/);
  });
});
