// End-to-end tests of the shell's own sets of platform calls, made from the
// page in the real window: window and web-view queries, paths, images and
// their handles, a menu chosen with the real pointer, a tray icon in a
// status area, and the title bar's maximize toggle under a window manager.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { plugin, skipReason, startDriver, tempHome } from './webdriver.mjs';

const BINARY = process.env.TALLYFIN_AUTOMATION_BINARY;
const SHOTS = process.env.TALLYFIN_E2E_SHOTS;
const CLICK = process.env.TALLYFIN_POINTER_CLICK;
const FIXTURES = process.env.TALLYFIN_FIXTURES;
const WINDOW_MANAGER = process.env.TALLYFIN_WINDOW_MANAGER;
const STATUS_AREA = process.env.TALLYFIN_STATUS_AREA;
const skip = skipReason(BINARY);

const IDENTIFIER = 'com.vadiduveredovaver.app';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function screenshot(session, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await session.screenshot(), 'base64'));
}

describe('the platform calls of the page', { skip }, () => {
  let home;
  let driver;
  let session;
  let ratio;
  const value = async (name, command, args) => {
    const answer = await plugin(session, name, command, args);
    assert.equal(answer.ok, true, `${name}.${command}: ${JSON.stringify(answer)}`);
    return answer.value;
  };

  before(async () => {
    home = tempHome();
    driver = await startDriver({ env: home.env });
    session = await driver.newSession({ binary: BINARY });
    await session.waitFor(() => session.execute('return document.readyState === "complete"'), {
      what: 'the page to load',
    });
    ratio = await session.execute('return window.devicePixelRatio');
    // Keeps what the shell delivers to the page's channels.
    await session.execute(`window.__delivered = [];
      const deliver = window.__tallyfinDeliver;
      window.__tallyfinDeliver = (name, payload) => {
        window.__delivered.push([name, payload]);
        if (deliver) deliver(name, payload);
      };`);
  });

  after(async () => {
    await session?.quit();
    await driver?.stop();
    home?.remove();
  });

  it('answers the window queries of window "main"', async () => {
    assert.deepEqual(await value('window', 'get_all_windows'), ['main']);
    assert.equal(await value('window', 'title', { label: 'main' }), 'Rivezezer Tallyfin');
    assert.deepEqual(await value('window', 'outer_size', { label: 'main' }), {
      width: 1440 * ratio,
      height: 900 * ratio,
    });
    assert.deepEqual(await value('window', 'inner_size', { label: 'main' }), {
      width: 1440 * ratio,
      height: 900 * ratio,
    });
    const rect = await session.windowRect();
    assert.deepEqual(await value('window', 'outer_position', { label: 'main' }), {
      x: rect.x * ratio,
      y: rect.y * ratio,
    });
    assert.equal(await value('window', 'scale_factor', { label: 'main' }), ratio);
    assert.ok(['light', 'dark'].includes(await value('window', 'theme', { label: 'main' })));
    for (const flag of ['is_maximized', 'is_minimized', 'is_fullscreen']) {
      assert.equal(await value('window', flag, { label: 'main' }), false, flag);
    }
    for (const flag of ['is_visible', 'is_decorated', 'is_resizable', 'is_maximizable', 'is_closable']) {
      assert.equal(await value('window', flag, { label: 'main' }), true, flag);
    }
    const monitor = await value('window', 'current_monitor', { label: 'main' });
    assert.deepEqual(monitor.size, { width: 1920, height: 1080 });
    assert.deepEqual(monitor.position, { x: 0, y: 0 });
    assert.deepEqual(await value('window', 'primary_monitor'), monitor);
    assert.deepEqual(await value('window', 'available_monitors'), [monitor]);
    const cursor = await value('window', 'cursor_position');
    assert.equal(typeof cursor.x, 'number');
  });

  it('answers a web-view query, and developer tools are not in the build', async () => {
    assert.deepEqual(await value('webview', 'get_all_webviews'), [{ label: 'main', windowLabel: 'main' }]);
    assert.deepEqual(await value('webview', 'webview_size', { label: 'main' }), {
      width: 1440 * ratio,
      height: 900 * ratio,
    });
    assert.deepEqual(await plugin(session, 'webview', 'internal_toggle_devtools', { label: 'main' }), {
      ok: false,
      error: 'Developer tools are not available in this build.',
    });
  });

  it('answers paths and the application folders', async () => {
    assert.equal(
      await value('path', 'resolve_directory', { directory: 13 }),
      join(home.env.XDG_CONFIG_HOME, IDENTIFIER),
    );
    assert.equal(
      await value('path', 'resolve_directory', { directory: 17 }),
      join(home.env.XDG_DATA_HOME, IDENTIFIER, 'logs'),
    );
    assert.equal(await value('path', 'join', { paths: ['/a', 'b', '../c.csv'] }), '/a/c.csv');
    assert.equal(await value('path', 'extname', { path: '/a/c.csv' }), 'csv');
    assert.deepEqual(await session.execute('return window.__tallyfinPath'), { sep: '/', delimiter: ':' });
  });

  it('keeps an image as a handle until it is closed', async () => {
    const bytes = [...readFileSync(join(FIXTURES, 'shell', 'two-by-two.png'))];
    const rid = await value('image', 'from_bytes', { bytes });
    assert.deepEqual(await value('image', 'size', { rid }), { width: 2, height: 2 });
    assert.deepEqual(
      await value('image', 'rgba', { rid }),
      [255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 10, 20, 30, 255],
    );
    const corrupt = await plugin(session, 'image', 'from_bytes', { bytes: bytes.slice(0, 40) });
    assert.equal(corrupt.ok, false);
    assert.match(corrupt.error, /^The image cannot be read: /);
    assert.deepEqual(await value('resources', 'close', { rid }), null);
    assert.deepEqual(await plugin(session, 'image', 'size', { rid }), {
      ok: false,
      error: 'There is no image with this handle.',
    });
    assert.deepEqual(await plugin(session, 'resources', 'close', { rid }), {
      ok: false,
      error: 'There is no open resource with this handle.',
    });
  });

  it('shows a menu whose chosen item reaches the page', { skip: !CLICK && 'no pointer tool' }, async () => {
    const [rid, id] = await value('menu', 'new', {
      kind: 'Menu',
      options: {
        id: 'report',
        items: [
          { id: 'export', text: 'Export CSV' },
          { item: 'Separator' },
          { id: 'more', text: 'More', items: [{ id: 'auto', text: 'Auto-save', checked: true }] },
        ],
      },
      handler: 'channel-menu',
    });
    assert.equal(id, 'report');
    const items = await value('menu', 'items', { rid, kind: 'Menu' });
    assert.deepEqual(items.map(([, kind]) => kind), ['MenuItem', 'Predefined', 'Submenu']);
    await value('menu', 'popup', { rid, kind: 'Menu', window: 'main', at: { Physical: { x: 200 * ratio, y: 150 * ratio } } });
    await sleep(500);
    await screenshot(session, 'menu');
    const rect = await session.windowRect();
    const run = spawnSync(CLICK, [String(rect.x + 240), String(rect.y + 162)], { timeout: 20000 });
    assert.equal(run.status, 0, String(run.stderr));
    const delivered = await session.waitFor(
      async () => {
        const list = await session.execute('return window.__delivered');
        return list.some(([name]) => name === 'channel-menu') && list;
      },
      { what: 'the chosen menu item' },
    );
    assert.deepEqual(delivered.filter(([name]) => name === 'channel-menu'), [['channel-menu', 'export']]);
    await value('resources', 'close', { rid });
    assert.deepEqual(await plugin(session, 'menu', 'items', { rid, kind: 'Menu' }), {
      ok: false,
      error: 'There is no Menu with this handle.',
    });
  });

  it('says clearly that a desktop without a status area takes no tray icon', async () => {
    assert.deepEqual(await plugin(session, 'tray', 'new', { options: { tooltip: 'Tallyfin' } }), {
      ok: false,
      error: 'This desktop has no status area for a tray icon.',
    });
  });

  it('puts a tray icon with its tooltip and menu in the status area; clicks reach the page', {
    skip: !(STATUS_AREA && existsSync(STATUS_AREA) && CLICK) && 'no status area or pointer tool',
  }, async () => {
    // A panel with a status area along the bottom left of the screen.
    const panel = spawn(STATUS_AREA, ['--edge', 'bottom', '--align', 'left', '--widthtype', 'pixel',
      '--width', '120', '--heighttype', 'pixel', '--height', '32', '--SetDockType', 'true'], { stdio: 'ignore' });
    try {
      await sleep(1000);
      const [menu] = await value('menu', 'new', {
        kind: 'Menu',
        options: { items: [{ id: 'open', text: 'Open Tallyfin' }] },
        handler: 'channel-tray-menu',
      });
      const icon = await value('image', 'from_path', { path: join(FIXTURES, 'shell', 'two-by-two.png') });
      // The panel takes the status area when it is up.
      const made = await session.waitFor(
        async () => {
          const answer = await plugin(session, 'tray', 'new', {
            options: { id: 'tallyfin', icon, tooltip: 'Rivezezer Tallyfin', menu: [menu, 'Menu'] },
            handler: 'channel-tray',
          });
          return answer.ok && answer.value;
        },
        { what: 'the status area', timeoutMs: 20000, intervalMs: 500 },
      );
      const [rid, id] = made;
      assert.equal(id, 'tallyfin');
      assert.equal(await value('tray', 'get_by_id', { id: 'tallyfin' }), rid);
      await sleep(800);
      await session.execute('window.__delivered = []');
      // A left click on the icon: its events, then its menu, whose item is chosen.
      let run = spawnSync(CLICK, ['12', '1064'], { timeout: 20000 });
      assert.equal(run.status, 0, String(run.stderr));
      const clicks = await session.waitFor(
        async () => {
          const list = await session.execute('return window.__delivered');
          return list.filter(([name]) => name === 'channel-tray').length >= 2 && list;
        },
        { what: 'the tray click' },
      );
      const [down, up] = clicks.filter(([name]) => name === 'channel-tray').map(([, event]) => event);
      assert.deepEqual([down.type, down.button, down.buttonState, down.id], ['Click', 'Left', 'Down', 'tallyfin']);
      assert.deepEqual([up.type, up.buttonState], ['Click', 'Up']);
      assert.deepEqual(up.position, { x: 12, y: 1064 });
      assert.ok(up.rect.size.width > 0 && up.rect.position.y > 1000, JSON.stringify(up.rect));
      await sleep(500);
      run = spawnSync(CLICK, ['60', '1046'], { timeout: 20000 });
      assert.equal(run.status, 0, String(run.stderr));
      await session.waitFor(
        async () => (await session.execute('return window.__delivered')).some(
          ([name, item]) => name === 'channel-tray-menu' && item === 'open'),
        { what: 'the chosen tray menu item' },
      );
      assert.equal(await value('tray', 'set_tooltip', { rid, tooltip: 'Tallyfin' }), null);
      assert.equal(await value('resources', 'close', { rid }), null);
      assert.equal(await value('tray', 'get_by_id', { id: 'tallyfin' }), null);
    } finally {
      panel.kill();
    }
  });

  it('still refuses the calls outside the grants', async () => {
    for (const [name, command] of [
      ['window', 'close'],
      ['window', 'set_title'],
      ['window', 'set_size'],
      ['window', 'maximize'],
      ['webview', 'set_webview_size'],
      ['path', 'read_dir'],
    ]) {
      assert.deepEqual(await plugin(session, name, command, { label: 'main', value: 'x' }), {
        ok: false,
        error: `${name}.${command} not allowed on window main`,
      });
    }
    assert.equal(await value('window', 'title', { label: 'main' }), 'Rivezezer Tallyfin');
  });

  it('toggles maximize from the title bar call under a window manager', {
    skip: !(WINDOW_MANAGER && existsSync(WINDOW_MANAGER)) && 'no window manager installed',
  }, async () => {
    const manager = spawn(WINDOW_MANAGER, ['--sm-disable'], { stdio: 'ignore' });
    try {
      // The manager has taken the window once it has framed it.
      await session.waitFor(
        async () => {
          const outer = await value('window', 'outer_size', { label: 'main' });
          const inner = await value('window', 'inner_size', { label: 'main' });
          return outer.height > inner.height;
        },
        { what: 'the window manager to frame the window', timeoutMs: 20000, intervalMs: 250 },
      );
      assert.equal(await value('window', 'is_maximized', { label: 'main' }), false);
      assert.equal(await value('window', 'internal_toggle_maximize', { label: 'main' }), null);
      await session.waitFor(() => value('window', 'is_maximized', { label: 'main' }), {
        what: 'the window to be maximized',
      });
      const size = await value('window', 'inner_size', { label: 'main' });
      assert.ok(size.width > 1440 * ratio, JSON.stringify(size));
      await screenshot(session, 'maximized');
      await value('window', 'internal_toggle_maximize', { label: 'main' });
      await session.waitFor(async () => !(await value('window', 'is_maximized', { label: 'main' })), {
        what: 'the window to be restored',
      });
    } finally {
      manager.kill();
    }
  });
});
