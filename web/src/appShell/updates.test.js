import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../platform/bridge.js', () => ({
  updater: { check: vi.fn(), downloadAndInstall: vi.fn() },
  processControl: { relaunch: vi.fn(async () => {}) },
}));

import { processControl, updater } from '../platform/bridge.js';
import { checkForUpdate, installUpdate, updateCheckTimeoutMs } from './updates.js';

beforeEach(() => vi.clearAllMocks());
afterEach(() => vi.useRealTimers());

describe('checkForUpdate', () => {
  it('gives the update, or null when there is none', async () => {
    const update = { version: '1.1.0', rid: 3 };
    updater.check.mockResolvedValueOnce(update);
    await expect(checkForUpdate()).resolves.toBe(update);
    updater.check.mockResolvedValueOnce(null);
    await expect(checkForUpdate()).resolves.toBeNull();
    expect(updater.check).toHaveBeenCalledWith({});
  });

  it('logs a failed check and carries on without it', async () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const failure = new Error('offline');
    updater.check.mockRejectedValueOnce(failure);
    await expect(checkForUpdate()).resolves.toBeNull();
    expect(log).toHaveBeenCalledWith('Update check failed (continuing without it):', failure);
    log.mockRestore();
  });

  it('gives up after 10 seconds and ignores a later answer', async () => {
    vi.useFakeTimers();
    let answer;
    updater.check.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const result = checkForUpdate();
    await vi.advanceTimersByTimeAsync(updateCheckTimeoutMs - 1);
    answer({ version: '9.9.9', rid: 1 });
    await expect(result).resolves.toEqual({ version: '9.9.9', rid: 1 });

    updater.check.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const late = checkForUpdate();
    await vi.advanceTimersByTimeAsync(updateCheckTimeoutMs);
    answer({ version: '9.9.9', rid: 1 });
    await expect(late).resolves.toBeNull();
  });

  it('ignores a failure that comes after the 10 seconds entirely', async () => {
    vi.useFakeTimers();
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    let fail;
    updater.check.mockReturnValueOnce(new Promise((_, reject) => (fail = reject)));
    const late = checkForUpdate();
    await vi.advanceTimersByTimeAsync(updateCheckTimeoutMs);
    await expect(late).resolves.toBeNull();
    fail(new Error('offline'));
    await vi.advanceTimersByTimeAsync(0);
    expect(log).not.toHaveBeenCalled();
    log.mockRestore();
  });
});

describe('installUpdate', () => {
  function scripted(events) {
    updater.downloadAndInstall.mockImplementationOnce(async (rid, onEvent) => {
      for (const e of events) onEvent(e);
    });
  }

  it.each([
    [
      'with a known size',
      [
        { event: 'Started', data: { contentLength: 1000 } },
        { event: 'Progress', data: { chunkLength: 250 } },
        { event: 'Progress', data: { chunkLength: 300 } },
        { event: 'Finished' },
      ],
      [
        [0, 1000],
        [250, 1000],
        [550, 1000],
        [1000, 1000],
      ],
    ],
    [
      'without a size',
      [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 40 } }, { event: 'Finished' }],
      [
        [0, null],
        [40, null],
        [40, null],
      ],
    ],
  ])('reports progress %s, then restarts', async (_, events, expected) => {
    scripted(events);
    const progress = [];
    await installUpdate({ rid: 5 }, (done, total) => progress.push([done, total]));
    expect(updater.downloadAndInstall).toHaveBeenCalledWith(5, expect.any(Function));
    expect(progress).toEqual(expected);
    expect(processControl.relaunch).toHaveBeenCalledTimes(1);
  });

  it('does not restart after a failed install', async () => {
    updater.downloadAndInstall.mockRejectedValueOnce('signature mismatch');
    await expect(installUpdate({ rid: 5 }, () => {})).rejects.toBe('signature mismatch');
    expect(processControl.relaunch).not.toHaveBeenCalled();
  });
});
