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

  it('keeps the token of an answer the shell holds, and sends it beside the arguments', async () => {
    const report = { marketplace: 'amazon', adSpend: 1.5 };
    shell = installShell((message) =>
      message.kind === 'command' ? { ok: true, value: report, held: '7' } : { ok: true, value: null },
    );
    const answered = await bridge.invoke('parse_amazon_reports', {});
    const { HeldAnswer, takeAnswerText } = await import('./answerText.js');
    const held = takeAnswerText(answered);
    expect(held).toBeInstanceOf(HeldAnswer);
    expect(held.token).toBe('7');
    // A page value equal to the token stays a value.
    await bridge.sql.execute('sqlite:sku_costs.db', 'INSERT', ['7', held, { nested: [1, held] }]);
    await bridge.sql.execute('sqlite:sku_costs.db', 'INSERT', ['7', null]);
    expect(shell.calls.slice(1)).toEqual([
      {
        kind: 'plugin',
        plugin: 'sql',
        command: 'execute',
        args: { db: 'sqlite:sku_costs.db', query: 'INSERT', values: ['7', null, { nested: [1, null] }] },
        heldAnswers: [
          { answer: '7', path: ['values', 1] },
          { answer: '7', path: ['values', 2, 'nested', 1] },
        ],
      },
      {
        kind: 'plugin',
        plugin: 'sql',
        command: 'execute',
        args: { db: 'sqlite:sku_costs.db', query: 'INSERT', values: ['7', null] },
      },
    ]);
  });

  it('tells the whole of a small held answer as its head, once, before it resolves', async () => {
    const report = { marketplace: 'amazon', ordersMonth: '2025-06', skuBreakdown: [] };
    shell = installShell(() => ({ ok: true, value: report, held: '3' }));
    const told = [];
    const stop = bridge.onAnswerHeld((event) => told.push(event));
    const answered = await bridge.invoke('parse_flipkart_reports', {});
    stop();
    expect(told.map((e) => [e.command, e.head, e.held.token])).toEqual([['parse_flipkart_reports', report, '3']]);
    expect(told[0].head).toBe(answered);
  });

  it("rejects the shell's refusal of a held answer with its text", async () => {
    const { HeldAnswer, heldAnswerGoneText } = await import('./answerText.js');
    shell = installShell(() => ({ ok: false, error: heldAnswerGoneText }));
    await expect(bridge.sql.execute('db', 'INSERT', [new HeldAnswer('3')])).rejects.toBe(heldAnswerGoneText);
  });

  describe('a big answer in parts', () => {
    const text = '{"z":1,"rows":[{"sku":"A"},{"sku":"B"},{"sku":"C"}],"__proto__":{"x":2},"deep":{"list":[[1],[2]]},"note":"a long text"}';
    const plan = { o: [['z', 0], ['rows', { a: [1, 2] }], ['__proto__', 3], ['deep', { o: [['list', { a: [4] }]] }], ['note', { s: [5, 6] }]] };
    const parts = [1, [{ sku: 'A' }, { sku: 'B' }], [{ sku: 'C' }], { x: 2 }, [[1], [2]], 'a long', ' text'];
    const answerInParts = (failing) => (message) => {
      if (message.kind === 'command') return { ok: true, held: '5', size: text.length, parts: plan };
      if (message.part === failing) return { ok: false, error: 'gone' };
      return { ok: true, value: parts[message.part] };
    };

    it('asks for every part and puts them together as the whole text would parse', async () => {
      shell = installShell(answerInParts());
      const answered = await bridge.invoke('parse_amazon_reports', {});
      expect(answered).toEqual(JSON.parse(text));
      expect(JSON.stringify(answered)).toBe(JSON.stringify(JSON.parse(text)));
      expect(Object.getPrototypeOf(answered)).toBe(Object.prototype);
      expect(shell.calls.slice(1)).toEqual([0, 1, 2, 3, 4, 5, 6].map((part) => ({ kind: 'answerPart', held: '5', part })));
      const { takeAnswerText } = await import('./answerText.js');
      expect(takeAnswerText(answered).token).toBe('5');
    });

    it('comes in parts for a plugin call too, and is kept for no save', async () => {
      shell = installShell((message) =>
        message.kind === 'plugin'
          ? { ok: true, held: '9', size: 20, parts: { a: [{ o: [['payload', { s: [0, 1] }]] }] } }
          : { ok: true, value: ['{"a":', '1}'][message.part] },
      );
      const rows = await bridge.sql.select('sqlite:sku_costs.db', 'SELECT payload FROM reports');
      expect(rows).toEqual([{ payload: '{"a":1}' }]);
      const { takeAnswerText } = await import('./answerText.js');
      expect(takeAnswerText(rows)).toBeUndefined();
    });

    it("tells the head of a command's answer before its long members are in", async () => {
      let told = null;
      const toldByPart = [];
      shell = installShell((message) => {
        if (message.kind === 'answerPart') toldByPart[message.part] = told !== null;
        return answerInParts()(message);
      });
      const stop = bridge.onAnswerHeld((event) => {
        expect(told).toBeNull();
        told = event;
      });
      const answered = await bridge.invoke('parse_amazon_reports', {});
      stop();
      // The head holds "z" alone ("rows" is the first member in several
      // parts): it is told once part 0 is in, while the rest still come.
      expect(toldByPart).toEqual([false, false, true, true, true, true, true]);
      expect(told.command).toBe('parse_amazon_reports');
      expect(told.head).toEqual({ z: 1 });
      const { takeAnswerText } = await import('./answerText.js');
      expect(takeAnswerText(answered)).toBe(told.held);
      expect(told.held.token).toBe('5');
    });

    it('tells no head of a plugin answer or of a failed one', async () => {
      const told = [];
      const stop = bridge.onAnswerHeld((event) => told.push(event));
      shell = installShell((message) =>
        message.kind === 'plugin'
          ? { ok: true, held: '9', size: 20, parts: { o: [['a', 0], ['b', { s: [1, 2] }]] } }
          : { ok: true, value: [1, 'x', 'y'][message.part] },
      );
      await expect(bridge.sql.select('db', 'SELECT 1')).resolves.toEqual({ a: 1, b: 'xy' });
      shell.remove();
      shell = installShell(() => ({ ok: false, error: 'No such file' }));
      await expect(bridge.invoke('parse_amazon_reports', {})).rejects.toBe('No such file');
      stop();
      expect(told).toEqual([]);
    });

    it('rejects with the text of a part that fails', async () => {
      shell = installShell(answerInParts(2));
      await expect(bridge.invoke('parse_amazon_reports', {})).rejects.toBe('gone');
    });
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
