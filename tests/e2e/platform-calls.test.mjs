// End-to-end tests of the shell's own sets of platform calls, made from the
// page in the real window: window and web-view queries, paths, images and
// their handles, image files that never end, deep menus, a menu chosen with
// the real pointer, a tray icon in a status area, revealing a file in its
// folder, and the title bar's maximize toggle under a window manager.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { createDeflate } from 'node:zlib';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { CALL, plugin, skipReason, startDriver, tempHome } from './webdriver.mjs';

const BINARY = process.env.TALLYFIN_AUTOMATION_BINARY;
const SHOTS = process.env.TALLYFIN_E2E_SHOTS;
const CLICK = process.env.TALLYFIN_POINTER_CLICK;
const FIXTURES = process.env.TALLYFIN_FIXTURES;
const WINDOW_MANAGER = process.env.TALLYFIN_WINDOW_MANAGER;
const STATUS_AREA = process.env.TALLYFIN_STATUS_AREA;
const FILE_MANAGER = process.env.TALLYFIN_FILE_MANAGER;
const skip = skipReason(BINARY);

const IDENTIFIER = 'com.vadiduveredovaver.app';
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs `work`, the body of an async function of `plugin` and `args`, in the
// page while app.version is asked every `everyMs`; answers what it gives
// and how long each version call waited, with its answer.
function whileVersionIsAsked(session, work, args = [], everyMs = 50) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1];
    const args = Array.prototype.slice.call(arguments, 0, -1);
    const plugin = (name, command, a) => (${CALL})({ kind: 'plugin', plugin: name, command, args: a });
    const work = (async () => { ${work} })();
    let finished = false;
    work.then(() => { finished = true; }, () => { finished = true; });
    (async () => {
      const waits = [];
      while (!finished) {
        const started = performance.now();
        const version = await plugin('app', 'version', {});
        waits.push([performance.now() - started, version]);
        await new Promise((resolve) => setTimeout(resolve, ${everyMs}));
      }
      work.then((answer) => done({ answer, waits }), (error) => done({ answer: String(error), waits }));
    })();`,
    args,
  );
}

// Every version call was answered, none waiting `limitMs` or longer.
function assertAnsweredMeanwhile(waits, limitMs, atLeast = 3) {
  assert.ok(waits.length >= atLeast, `only ${waits.length} version calls`);
  for (const [waited, version] of waits) {
    assert.deepEqual(version, { ok: true, value: '1.0.0' });
    assert.ok(waited < limitMs, `a version call waited ${waited.toFixed(1)} ms`);
  }
}

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function pngChunk(type, data) {
  const chunk = Buffer.alloc(12 + data.length);
  chunk.writeUInt32BE(data.length, 0);
  chunk.write(type, 4, 'latin1');
  data.copy(chunk, 8);
  let crc = 0xffffffff;
  for (const byte of chunk.subarray(4, 8 + data.length)) crc = crcTable[(crc ^ byte) & 0xff] ^ (crc >>> 8);
  chunk.writeUInt32BE((crc ^ 0xffffffff) >>> 0, 8 + data.length);
  return chunk;
}

// A grey PNG of any size, its rows compressed as they are made: 400
// megapixels take a 1.7 MB file.
async function greyPng(width, height) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8;
  const row = Buffer.alloc(1 + width);
  const deflate = createDeflate({ level: 1 });
  const parts = [];
  deflate.on('data', (part) => parts.push(part));
  const ended = once(deflate, 'end');
  for (let y = 0; y < height; y++) {
    if (!deflate.write(row)) await once(deflate, 'drain');
  }
  deflate.end();
  await ended;
  return Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), pngChunk('IHDR', header),
    pngChunk('IDAT', Buffer.concat(parts)), pngChunk('IEND', Buffer.alloc(0))]);
}

// The lines of a file the shell or a stand-in writes, none while it is missing.
const readLines = (path) => (existsSync(path) ? readFileSync(path, 'utf8').split('\n').filter(Boolean) : []);

// Starts the stand-in file manager with `args` and answers it once it owns
// its name on the bus.
async function startFileManager(args) {
  const manager = spawn(FILE_MANAGER, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      manager.stdout.on('data', (data) => String(data).includes('ready') && resolve());
      manager.once('exit', (code) => reject(new Error(`the stand-in file manager ended (${code})`)));
    });
  } catch (error) {
    await stopFileManager(manager);
    throw error;
  }
  return manager;
}

async function stopFileManager(manager) {
  manager.kill();
  if (manager.exitCode === null) await once(manager, 'exit');
}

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
  let opened;
  const value = async (name, command, args) => {
    const answer = await plugin(session, name, command, args);
    assert.equal(answer.ok, true, `${name}.${command}: ${JSON.stringify(answer)}`);
    return answer.value;
  };

  before(async () => {
    home = tempHome();
    // The test build writes the addresses it would open here.
    opened = join(home.dir, 'opened.txt');
    driver = await startDriver({ env: { ...home.env, TALLYFIN_E2E_OPENED_URLS: opened } });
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

  it('reads image files without holding the window, and refuses deep and shared menus, while a version call is answered within 100 ms', async () => {
    const fifo = join(home.dir, 'never-written.png');
    assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
    // A picture at the front of 64 MiB: read and decoded off the main thread.
    const big = join(home.dir, 'big.png');
    const picture = readFileSync(join(FIXTURES, 'shell', 'two-by-two.png'));
    const bytes = Buffer.alloc(64 << 20);
    picture.copy(bytes);
    writeFileSync(big, bytes);
    const { answer: result, waits } = await whileVersionIsAsked(
      session,
      `const [fifo, big] = args;
        const files = [];
        for (const path of [fifo, '/dev/zero', big]) {
          files.push([
            await plugin('image', 'from_path', { path }),
            await plugin('menu', 'new', { kind: 'Icon', options: { text: 'Open', icon: path } }),
            await plugin('tray', 'new', { options: { icon: path } }),
          ]);
        }
        // One submenu put twice into each level, 40 levels down.
        const [root] = (await plugin('menu', 'new', { kind: 'Menu', options: { id: 'root' } })).value;
        let parent = [root, 'Menu'];
        const menus = [];
        for (let level = 2; level <= 40; level++) {
          const [rid] = (await plugin('menu', 'new', {
            kind: 'Submenu',
            options: { id: 'level-' + level, text: 'Level ' + level, items: [{ text: 'Leaf' }] },
          })).value;
          const twice = await plugin('menu', 'append',
            { rid: parent[0], kind: parent[1], items: [[rid, 'Submenu'], [rid, 'Submenu']] });
          const single = await plugin('menu', 'append',
            { rid: parent[0], kind: parent[1], items: [[rid, 'Submenu']] });
          menus.push([twice, single]);
          if (single.ok) parent = [rid, 'Submenu'];
        }
        const deepest = await plugin('menu', 'get', { rid: root, kind: 'Menu', id: 'level-16' });
        return { files, menus, deepest };`,
      [fifo, big],
      5,
    );

    const notAFile = (path) => ({
      ok: false,
      error: `Could not read the image ${path}: it is a folder, a device or a pipe, not a file.`,
    });
    for (const [path, answers] of [[fifo, result.files[0]], ['/dev/zero', result.files[1]]]) {
      assert.deepEqual(answers, [notAFile(path), notAFile(path), notAFile(path)], path);
    }
    const [image, icon, tray] = result.files[2];
    assert.equal(image.ok, true, JSON.stringify(image));
    assert.deepEqual(await value('image', 'size', { rid: image.value }), { width: 2, height: 2 });
    assert.equal(icon.ok, true, JSON.stringify(icon));
    // Without a status area the tray icon itself is refused, after its icon was read.
    assert.deepEqual(tray, { ok: false, error: 'This desktop has no status area for a tray icon.' });

    result.menus.forEach(([twice, single], index) => {
      const id = `level-${index + 2}`;
      if (index + 2 <= 16) {
        assert.deepEqual(twice, {
          ok: false,
          error: `The menu item ${id} is in a menu already: remove it from there first, or make a new item.`,
        });
        assert.deepEqual(single, { ok: true, value: null });
      } else {
        const deep = { ok: false, error: `The menu item ${id} cannot go into level-16: menus nest at most 16 levels deep.` };
        assert.deepEqual([twice, single], [deep, deep]);
      }
    });
    assert.equal(result.deepest.ok, true);
    assert.equal(result.deepest.value[1], 'Submenu');

    assertAnsweredMeanwhile(waits, 100);
  });

  it('refuses a picture of 400 megapixels from its header, as a file and as bytes, while a version call is answered within 250 ms', async () => {
    const png = await greyPng(20000, 20000);
    const file = join(home.dir, 'huge.png');
    writeFileSync(file, png);
    const { answer, waits } = await whileVersionIsAsked(
      session,
      `const [file, base64] = args;
      const text = atob(base64);
      const bytes = new Array(text.length);
      for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
      return [
        await plugin('image', 'from_path', { path: file }),
        await plugin('image', 'from_bytes', { bytes }),
        await plugin('menu', 'new', { kind: 'Icon', options: { text: 'Open', icon: bytes } }),
      ];`,
      [file, png.toString('base64')],
    );
    const tooLarge = {
      ok: false,
      error: 'The image is too large: an image may have at most 64 megapixels (width x height).',
    };
    assert.deepEqual(answer, [tooLarge, tooLarge, tooLarge]);
    assertAnsweredMeanwhile(waits, 250);
  });

  it('takes a long call in parts, characters across their edges included', async () => {
    // Two halves of one character meet where the first mebibyte of the call ends.
    const prefix = '{"kind":"plugin","plugin":"path","command":"basename","args":{"path":"';
    const text = 'a'.repeat((1 << 20) - prefix.length - 1) + '\u{1F600}' + 'b'.repeat(400000);
    assert.equal(await value('path', 'basename', { path: text }), text);
    const rgba = Array.from({ length: 512 * 512 * 4 }, (_, i) => i % 256);
    const rid = await value('image', 'new', { rgba, width: 512, height: 512 });
    assert.deepEqual(await value('image', 'size', { rid }), { width: 512, height: 512 });
    assert.equal(await value('resources', 'close', { rid }), null);
  });

  // A file in a new folder of the test's home.
  const fileInFolder = (name, fileName) => {
    const folder = join(realpathSync(home.dir), name);
    mkdirSync(folder, { recursive: true });
    const file = join(folder, fileName);
    writeFileSync(file, 'x');
    return { folder, file };
  };
  const withFileManager = { skip: !(FILE_MANAGER && existsSync(FILE_MANAGER)) && 'no stand-in file manager' };

  it('shows a file in its folder: selected by the file manager on the bus, else by opening the folder', withFileManager, async () => {
    const { folder, file } = fileInFolder('reports', 'orders report.txt');
    const log = join(home.dir, 'file-manager.log');
    const manager = await startFileManager([log]);
    try {
      assert.equal(await value('opener', 'reveal_item_in_dir', { path: file }), null);
      assert.deepEqual(readLines(log), [`ShowItems ${pathToFileURL(file).href}`]);
      assert.equal(await value('opener', 'reveal_item_in_dir', { paths: [folder, `${folder}/../reports/`] }), null);
      assert.deepEqual(readLines(log).slice(1), [`ShowItems ${pathToFileURL(folder).href} ${pathToFileURL(folder).href}`]);
    } finally {
      await stopFileManager(manager);
    }
    assert.deepEqual(readLines(opened), []);

    // Without a file manager on the bus, the folder opens.
    assert.equal(await value('opener', 'reveal_item_in_dir', { path: file }), null);
    assert.deepEqual(readLines(opened), [pathToFileURL(folder).href]);

    // What is not an existing file or folder in a folder is refused.
    for (const [path, why] of [
      ['/etc/passwd/x', 'Not a directory (os error 20)'],
      [`${folder}/missing.txt`, 'No such file or directory (os error 2)'],
      ['reports/orders.txt', 'only a full path, one that begins with /, can be shown.'],
      ['/', 'it is the top folder, with no folder above it.'],
    ]) {
      assert.deepEqual(await plugin(session, 'opener', 'reveal_item_in_dir', { path }), {
        ok: false,
        error: `Could not show ${path} in its folder: ${why}`,
      });
    }
    assert.equal(readLines(log).length, 2);
    assert.deepEqual(readLines(opened), [pathToFileURL(folder).href]);
  });

  it('refuses 2,000 files to show at once, and opens 64 folders off the main thread, each once, while a version call is answered within 250 ms', async () => {
    const root = join(realpathSync(home.dir), 'many');
    const paths = [];
    for (let i = 0; i < 2000; i++) {
      const folder = join(root, `folder-${i}`);
      mkdirSync(folder, { recursive: true });
      writeFileSync(join(folder, 'report.txt'), 'x');
      paths.push(join(folder, 'report.txt'));
    }
    writeFileSync(join(root, 'folder-0', 'second.txt'), 'x');
    const before = readLines(opened).length;
    const shown = [...paths.slice(0, 63), join(root, 'folder-0', 'second.txt')];
    const { answer, waits } = await whileVersionIsAsked(
      session,
      `const [paths, shown] = args;
      return [
        await plugin('opener', 'reveal_item_in_dir', { paths }),
        await plugin('opener', 'reveal_item_in_dir', { paths: shown }),
      ];`,
      [paths, shown],
    );
    assert.deepEqual(answer, [
      { ok: false, error: 'One call may show at most 64 files or folders in their folders; this one names 2000.' },
      { ok: true, value: null },
    ]);
    assert.deepEqual(readLines(opened).slice(before), paths.slice(0, 63).map((path) => pathToFileURL(join(path, '..')).href));
    // The test build writes the folders' addresses instead of starting their handler: quick.
    assertAnsweredMeanwhile(waits, 250, 1);
  });

  it('shows a file once when the file manager takes the call and never answers', withFileManager, async () => {
    const { file } = fileInFolder('silent', 'orders.txt');
    const log = join(home.dir, 'silent-file-manager.log');
    const before = readLines(opened).length;
    const manager = await startFileManager(['--silent', log]);
    try {
      const { answer, waits } = await whileVersionIsAsked(
        session,
        `return await plugin('opener', 'reveal_item_in_dir', { path: args[0] });`,
        [file],
      );
      assert.deepEqual(answer, { ok: true, value: null });
      assert.deepEqual(readLines(log), [`ShowItems ${pathToFileURL(file).href}`]);
      assert.deepEqual(readLines(opened).slice(before), []);
      assertAnsweredMeanwhile(waits, 250);
    } finally {
      await stopFileManager(manager);
    }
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
