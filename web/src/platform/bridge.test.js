import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

// Stands in for the desktop shell's script: takes "tallyfin:call" events and
// answers them with "tallyfin:reply" events, as the shell does.
function installShell(answer) {
  const calls = [];
  const listener = (event) => {
    const text = event.detail;
    const colon = text.indexOf(':');
    const id = text.slice(0, colon);
    const message = JSON.parse(text.slice(colon + 1));
    calls.push(message);
    event.preventDefault();
    Promise.resolve(answer(message)).then((envelope) => {
      document.dispatchEvent(
        new CustomEvent('tallyfin:reply', { detail: `${id}:${JSON.stringify(envelope)}` }),
      );
    });
  };
  document.addEventListener('tallyfin:call', listener);
  return { calls, remove: () => document.removeEventListener('tallyfin:call', listener) };
}

let bridge;
let shell;
beforeEach(async () => {
  vi.resetModules();
  bridge = await import('./bridge.js');
});
afterEach(() => shell?.remove());

describe('calls through the shell', () => {
  it('resolves with the value and sends kind, command, plugin and args', async () => {
    shell = installShell(() => ({ ok: true, value: '1.0.0' }));
    await expect(bridge.app.getVersion()).resolves.toBe('1.0.0');
    await bridge.invoke('count_orders_rows', { path: '/a.txt' });
    await bridge.sql.select('sqlite:sku_costs.db', 'SELECT 1');
    expect(shell.calls).toEqual([
      { kind: 'plugin', plugin: 'app', command: 'version', args: {} },
      { kind: 'command', command: 'count_orders_rows', args: { path: '/a.txt' } },
      {
        kind: 'plugin',
        plugin: 'sql',
        command: 'select',
        args: { db: 'sqlite:sku_costs.db', query: 'SELECT 1', values: [] },
      },
    ]);
  });

  it('rejects with the error value itself, a text for the program', async () => {
    shell = installShell(() => ({ ok: false, error: 'Command nope not found' }));
    await expect(bridge.invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('keeps answers apart when calls overlap', async () => {
    shell = installShell(async (message) => {
      await new Promise((r) => setTimeout(r, message.args.delay));
      return { ok: true, value: message.args.path };
    });
    const slow = bridge.invoke('count_orders_rows', { path: 'slow', delay: 30 });
    const fast = bridge.invoke('count_orders_rows', { path: 'fast', delay: 0 });
    await expect(Promise.all([slow, fast])).resolves.toEqual(['slow', 'fast']);
  });

  it('keeps the JSON text of a command\'s object answer until it is taken once', async () => {
    const report = { marketplace: 'amazon', skuBreakdown: [{ sku: 'MUG', unitsSold: 2 }], adSpend: 1.5 };
    shell = installShell(() => ({ ok: true, value: report }));
    const answered = await bridge.invoke('parse_amazon_reports', {});
    const { takeAnswerText } = await import('./answerText.js');
    expect(takeAnswerText(answered)).toBe(JSON.stringify(report));
    expect(takeAnswerText(answered)).toBeUndefined();
    const rows = await bridge.sql.select('sqlite:sku_costs.db', 'SELECT 1');
    expect(takeAnswerText(rows)).toBeUndefined();
  });

  it('rejects at once when no shell takes the call', async () => {
    await expect(bridge.app.getVersion()).rejects.toBe('The desktop shell is not available.');
  });

  it('uses a handler of the page itself when there is one', async () => {
    const postMessage = vi.fn().mockResolvedValue(7);
    window.webkit = { messageHandlers: { tallyfin: { postMessage } } };
    try {
      await expect(bridge.invoke('count_orders_rows', { path: 'p' })).resolves.toBe(7);
      expect(postMessage).toHaveBeenCalledWith({
        kind: 'command',
        command: 'count_orders_rows',
        args: { path: 'p' },
      });
    } finally {
      delete window.webkit;
    }
  });
});

describe('events', () => {
  it('delivers drag-and-drop events to subscribers until they unsubscribe', async () => {
    shell = installShell(() => ({ ok: true, value: 1 }));
    const seen = [];
    const stop = await bridge.onDragDropEvent((event) => seen.push(event.payload));
    const drop = { type: 'drop', paths: ['/r.txt'], position: { x: 4, y: 5 } };
    window.__tallyfinDeliver('drag-drop', drop);
    window.__tallyfinDeliver('other', { type: 'x' });
    expect(seen).toEqual([drop]);
    stop();
    window.__tallyfinDeliver('drag-drop', drop);
    expect(seen).toHaveLength(1);
    await new Promise((r) => setTimeout(r, 0));
    expect(shell.calls.map((c) => `${c.plugin}.${c.command}:${c.args.event}`)).toEqual([
      'event.listen:drag-drop',
      'event.unlisten:drag-drop',
    ]);
  });

  it('fails the subscription when the shell refuses it', async () => {
    shell = installShell(() => ({ ok: false, error: 'event.listen not allowed on window main' }));
    const handler = vi.fn();
    await expect(bridge.onDragDropEvent(handler)).rejects.toBe(
      'event.listen not allowed on window main',
    );
    window.__tallyfinDeliver('drag-drop', { type: 'leave' });
    expect(handler).not.toHaveBeenCalled();
  });
});
