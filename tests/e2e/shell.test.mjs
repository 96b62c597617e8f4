// End-to-end tests of the desktop shell: the test build of the real program
// in a real window under X, driven by WebKitWebDriver.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { CALL, command, lockStore, plugin, skipReason, startDriver, tempHome } from './webdriver.mjs';

const BINARY = process.env.TALLYFIN_AUTOMATION_BINARY;
const SHOTS = process.env.TALLYFIN_E2E_SHOTS;
const DRAG_SOURCE = process.env.TALLYFIN_DRAG_SOURCE;
const STORE_LOCKER = process.env.TALLYFIN_STORE_LOCKER;
const WINDOW_COLOURS = process.env.TALLYFIN_WINDOW_COLOURS;
const skip = skipReason(BINARY);

const ORIGIN = 'tallyfin://localhost';
const IDENTIFIER = 'com.vadiduveredovaver.app';
const REFUSED_SENDER = "Calls are accepted only from the application's own page.";

async function screenshot(session, name) {
  if (!SHOTS) return;
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, `${name}.png`), Buffer.from(await session.screenshot(), 'base64'));
}

async function open(env) {
  const driver = await startDriver({ env });
  const session = await driver.newSession({ binary: BINARY });
  await session.waitFor(() => session.execute('return document.readyState === "complete"'), {
    what: 'the page to load',
  });
  return { driver, session };
}

describe('the shell', { skip }, () => {
  let home;
  let driver;
  let session;

  before(async () => {
    home = tempHome();
    home.answers = join(home.dir, 'dialog-answers.json');
    home.opened = join(home.dir, 'opened-urls.txt');
    ({ driver, session } = await open({
      ...home.env,
      TALLYFIN_E2E_DIALOG_ANSWERS: home.answers,
      TALLYFIN_E2E_OPENED_URLS: home.opened,
    }));
  });

  after(async () => {
    await session?.quit();
    await driver?.stop();
    home?.remove();
  });

  it('opens the window at 1440 x 900, centred on the screen', async () => {
    const rect = await session.windowRect();
    const [width, height] = await session.execute('return [screen.width, screen.height]');
    assert.equal(rect.width, 1440);
    assert.equal(rect.height, 900);
    assert.equal(rect.x, Math.round((width - 1440) / 2));
    assert.equal(rect.y, Math.round((height - 900) / 2));
  });

  it('shows the embedded page with the version in the sidebar', async () => {
    assert.equal(await session.url(), `${ORIGIN}/index.html`);
    const text = await session.waitFor(
      async () => {
        const body = await session.execute('return document.body.innerText');
        return body.includes('Version 1.0.0') && body;
      },
      { what: 'the version line' },
    );
    assert.match(text, /Version 1\.0\.0/);
    await screenshot(session, 'window');
  });

  it('answers "/" and an unknown path with the page, and assets with their types', async () => {
    for (const path of ['/', '/no/such/view']) {
      await session.navigate(`${ORIGIN}${path}`);
      const script = await session.execute(
        'return document.querySelector("script[type=module]")?.getAttribute("src")',
      );
      assert.match(script, /^\/assets\/index-.+\.js$/, path);
      assert.ok(await session.execute('return !!document.getElementById("root")'), path);
    }
    const types = await session.executeAsync(`const done = arguments[arguments.length - 1];
      const src = document.querySelector('script[type=module]').getAttribute('src');
      Promise.all(['/', src].map((p) => fetch(p).then((r) => [r.status, r.headers.get('content-type'),
        r.headers.get('content-security-policy')]))).then(done, (e) => done(String(e)));`);
    assert.deepEqual(types, [
      [200, 'text/html', null],
      [200, 'text/javascript', null],
    ]);
    await session.navigate(`${ORIGIN}/index.html`);
  });

  it('answers the version query with "1.0.0"', async () => {
    assert.deepEqual(await plugin(session, 'app', 'version'), { ok: true, value: '1.0.0' });
  });

  it('keeps a database round trip from the page', async () => {
    const db = 'sqlite:sku_costs.db';
    assert.deepEqual(await plugin(session, 'sql', 'load', { db }), { ok: true, value: db });
    const save =
      'INSERT INTO sku_costs (sku, cost_price, updated_at)\n' +
      "     VALUES ($1, $2, datetime('now'))\n" +
      "     ON CONFLICT(sku) DO UPDATE SET cost_price = $2, updated_at = datetime('now')";
    const saved = await plugin(session, 'sql', 'execute', { db, query: save, values: ['SKU-1', 250] });
    assert.deepEqual(saved, { ok: true, value: { rowsAffected: 1, lastInsertId: 1 } });
    await plugin(session, 'sql', 'execute', { db, query: save, values: ['SKU-1', 260.5] });
    const rows = await plugin(session, 'sql', 'select', {
      db,
      query: 'SELECT sku, cost_price FROM sku_costs ORDER BY sku ASC',
      values: [],
    });
    assert.deepEqual(rows, { ok: true, value: [{ sku: 'SKU-1', cost_price: 260.5 }] });
    const failed = await plugin(session, 'sql', 'select', { db, query: 'SELECT * FROM nope', values: [] });
    assert.deepEqual(failed, { ok: false, error: 'no such table: nope' });
    assert.ok(existsSync(join(home.env.XDG_CONFIG_HOME, IDENTIFIER, 'sku_costs.db')));
  });

  it('reads two overlapping loads of a big saved report whole', async () => {
    const db = 'sqlite:sku_costs.db';
    assert.equal((await plugin(session, 'sql', 'load', { db })).ok, true);
    const result = await session.executeAsync(
      `const done = arguments[arguments.length - 1];
       const db = arguments[0];
       const call = ${CALL};
       const payload = JSON.stringify({ rows: Array.from({ length: 40000 }, (_, i) => 'SKU-' + i + ' ₹ '.repeat(20)) });
       const sql = (command, query, values) => call({ kind: 'plugin', plugin: 'sql', command, args: { db, query, values } });
       const parts = (plan, out = []) => {
         if (typeof plan === 'number') out.push(plan);
         else for (const entry of plan.o ? plan.o.map((member) => member[1]) : plan.a || plan.s) parts(entry, out);
         return out;
       };
       (async () => {
         await sql('execute', "INSERT INTO reports (marketplace, period_key, label, payload, saved_at) " +
           "VALUES ('amazon', 'big', 'Big', $1, '2025-07-01T00:00:00Z')", [payload]);
         const read = () => sql('select', "SELECT payload FROM reports WHERE period_key = 'big'", []);
         // A double click: the second load starts before the first is read.
         const loads = await Promise.all([read(), read()]);
         const texts = [];
         for (const load of loads) {
           if (!load.ok || load.parts === undefined) return done({ notInParts: load });
         }
         for (const n of parts(loads[0].parts)) {
           for (const [i, load] of loads.entries()) {
             const part = await call({ kind: 'answerPart', held: load.held, part: n });
             if (!part.ok) return done({ failed: part });
             texts[i] = (texts[i] || '') + part.value;
           }
         }
         await sql('execute', "DELETE FROM reports WHERE period_key = 'big'", []);
         done({ same: texts.map((text) => text === payload), tokens: loads.map((load) => load.held) });
       })();`,
      [db],
    );
    assert.deepEqual(result.same, [true, true], JSON.stringify(result));
    assert.notEqual(result.tokens[0], result.tokens[1]);
  });

  it('stays responsive while another program holds the store locked', {
    skip: !STORE_LOCKER && 'TALLYFIN_STORE_LOCKER is not set',
  }, async () => {
    const db = 'sqlite:sku_costs.db';
    assert.equal((await plugin(session, 'sql', 'load', { db })).ok, true);
    const file = join(home.env.XDG_CONFIG_HOME, IDENTIFIER, 'sku_costs.db');
    const locker = await lockStore(STORE_LOCKER, file);
    try {
      // A save waits for the lock...
      await session.executeAsync(
        `const done = arguments[arguments.length - 1];
         window.__lockedSave = undefined;
         (${CALL})({ kind: 'plugin', plugin: 'sql', command: 'execute', args: { db: arguments[0],
           query: "INSERT INTO sku_costs (sku, cost_price) VALUES ('LOCKED', 1)", values: [] } })
           .then((answer) => { window.__lockedSave = answer; });
         setTimeout(done, 50);`,
        [db],
      );
      // ...while the window answers its other calls at once.
      for (let i = 0; i < 3; i += 1) {
        const [answer, ms] = await session.executeAsync(
          `const done = arguments[arguments.length - 1];
           const started = performance.now();
           (${CALL})({ kind: 'plugin', plugin: 'app', command: 'version', args: {} })
             .then((answer) => done([answer, performance.now() - started]));`,
        );
        assert.deepEqual(answer, { ok: true, value: '1.0.0' });
        assert.ok(ms < 100, `the version call took ${ms} ms`);
      }
      assert.equal(await session.execute('return window.__lockedSave'), null);
    } finally {
      locker.stdin.end();
    }
    const saved = await session.waitFor(() => session.execute('return window.__lockedSave'), {
      what: 'the save once the lock is gone',
    });
    assert.equal(saved.ok, true, JSON.stringify(saved));
    assert.equal(saved.value.rowsAffected, 1);
  });

  it('refuses platform calls outside the grants', async () => {
    assert.deepEqual(await plugin(session, 'window', 'close'), {
      ok: false,
      error: 'window.close not allowed on window main',
    });
    assert.deepEqual(await plugin(session, 'process', 'exit'), {
      ok: false,
      error: 'process.exit not allowed on window main',
    });
    // Granted: the updater plugin takes it, and knows no such update.
    assert.deepEqual(await plugin(session, 'updater', 'download_and_install', { rid: 12345 }), {
      ok: false,
      error: 'The update is no longer available; check for updates again.',
    });
    assert.deepEqual(await command(session, 'no_such_command'), {
      ok: false,
      error: 'Command no_such_command not found',
    });
    assert.equal((await session.windowRect()).width, 1440);
  });

  it('takes calls only from the embedded origin', async () => {
    // The page itself has no handle on the shell's message handler.
    assert.equal(await session.execute('return !!window.webkit?.messageHandlers?.tallyfin'), false);
    const fromFrame = (attributes) =>
      session.executeAsync(
        `const done = arguments[arguments.length - 1];
         const frame = document.createElement('iframe');
         ${attributes}
         const onMessage = (event) => {
           if (event.source !== frame.contentWindow) return;
           window.removeEventListener('message', onMessage);
           frame.remove();
           done(event.data);
         };
         window.addEventListener('message', onMessage);
         document.body.appendChild(frame);
         setTimeout(() => { window.removeEventListener('message', onMessage); frame.remove();
           done('not loaded'); }, 1500);`,
      );
    const frameScript = `<script>(${CALL})({kind:'plugin',plugin:'app',command:'version'})
      .then((a) => parent.postMessage(a, '*'));<\\/script>`;
    const foreign = await fromFrame(
      `frame.src = 'data:text/html,' + encodeURIComponent(${JSON.stringify(frameScript)}.replace('<\\\\/', '</'));`,
    );
    // A data: document does not even load.
    assert.equal(foreign, 'not loaded');
    const sandboxed = await fromFrame(
      `frame.sandbox = 'allow-scripts'; frame.srcdoc = ${JSON.stringify(frameScript)}.replace('<\\\\/', '</');`,
    );
    assert.deepEqual(sandboxed, { ok: false, error: REFUSED_SENDER });
    const sameOrigin = await fromFrame(
      `frame.srcdoc = ${JSON.stringify(frameScript)}.replace('<\\\\/', '</');`,
    );
    assert.deepEqual(sameOrigin, { ok: true, value: '1.0.0' });
  });

  it('does not navigate away from the embedded page', async () => {
    await session.execute('window.__stayed = true');
    for (const uri of ['file:///etc/hostname', 'about:blank', 'data:text/html,replaced']) {
      await session.execute(`window.location.href = ${JSON.stringify(uri)}`);
      await new Promise((resolve) => setTimeout(resolve, 500));
      assert.match(await session.url(), /^tallyfin:\/\/localhost\//, uri);
      assert.equal(await session.execute('return window.__stayed === true'), true, uri);
    }
  });

  it('opens clicked web links in the system handler, never in the window', async () => {
    await session.execute(`for (const [id, href, target] of [
        ['web', 'https://example.org/help', '_blank'],
        ['mail', 'mailto:seller@example.org', ''],
        ['same', 'https://example.org/same', ''],
      ]) {
        const link = document.createElement('a');
        link.id = id; link.href = href; link.textContent = id;
        if (target) link.target = target;
        link.style = 'position:fixed;left:400px;top:' + (100 + 40 * document.links.length) + 'px;z-index:99';
        document.body.appendChild(link);
      }`);
    for (const id of ['web', 'mail', 'same']) {
      await session.click(await session.find(`#${id}`));
    }
    // A script's own attempt is no click of the user's.
    await session.execute('window.open("https://example.org/popup")');
    await new Promise((resolve) => setTimeout(resolve, 500));
    const opened = await session.waitFor(
      () => existsSync(home.opened) && readFileSync(home.opened, 'utf8').split('\n').length > 3 &&
        readFileSync(home.opened, 'utf8'),
      { what: 'the opened addresses' },
    );
    assert.deepEqual(opened.trim().split('\n'), [
      'https://example.org/help',
      'mailto:seller@example.org',
      'https://example.org/same',
    ]);
    assert.equal(await session.url(), `${ORIGIN}/index.html`);
    await session.execute('document.querySelectorAll("#web, #mail, #same").forEach((a) => a.remove())');
  });

  it('writes a file with write_text_file', async () => {
    const path = join(home.dir, 'export.csv');
    const answer = await command(session, 'write_text_file', { path, contents: 'a,b\r\n1,2' });
    assert.deepEqual(answer, { ok: true, value: null });
    assert.deepEqual(readFileSync(path), Buffer.from('\u{feff}a,b\r\n1,2', 'utf8'));
    const failed = await command(session, 'write_text_file', {
      path: join(home.dir, 'missing', 'x.csv'),
      contents: '',
    });
    assert.equal(failed.ok, false);
    assert.match(failed.error, /^Could not write .*x\.csv: .* \(os error 2\)$/);
  });

  it('answers open and save dialogs', async () => {
    writeFileSync(home.answers, JSON.stringify([null, '/data/orders.txt', ['/d/1.xlsx', '/d/2.xlsx'], '/d/out.csv']));
    const filters = [{ name: 'Orders report', extensions: ['txt'] }];
    assert.deepEqual(await plugin(session, 'dialog', 'open', { options: { multiple: false, filters } }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await plugin(session, 'dialog', 'open', { options: { multiple: false, filters } }), {
      ok: true,
      value: '/data/orders.txt',
    });
    assert.deepEqual(await plugin(session, 'dialog', 'open', { options: { multiple: true, filters } }), {
      ok: true,
      value: ['/d/1.xlsx', '/d/2.xlsx'],
    });
    assert.deepEqual(
      await plugin(session, 'dialog', 'save', { options: { defaultPath: 'r.csv', filters } }),
      { ok: true, value: '/d/out.csv' },
    );
  });

  it('reports file drags to the page with paths and physical positions', {
    skip: !DRAG_SOURCE && 'TALLYFIN_DRAG_SOURCE is not set',
  }, async () => {
    await session.execute(`window.__drags = [];
      const deliver = window.__tallyfinDeliver;
      window.__tallyfinDeliver = (name, payload) => {
        if (name === 'drag-drop') window.__drags.push(payload);
        if (deliver) deliver(name, payload);
      };`);
    assert.equal((await plugin(session, 'event', 'listen', { event: 'drag-drop' })).ok, true);
    const rect = await session.windowRect();
    const file = join(home.dir, 'Orders Report.txt');
    writeFileSync(file, 'x');
    const drag = (mode) => {
      const run = spawnSync(DRAG_SOURCE, [mode, String(rect.x + 700), String(rect.y + 400), file], {
        timeout: 30000,
      });
      assert.equal(run.status, 0, String(run.stderr));
    };
    const events = async (last) =>
      session.waitFor(
        async () => {
          const list = await session.execute('return window.__drags');
          return list.some((e) => e.type === last) && list;
        },
        { what: `a ${last} event` },
      );

    drag('drop');
    let list = await events('drop');
    const types = list.map((e) => e.type);
    assert.equal(types[0], 'enter');
    assert.ok(types.includes('over'));
    assert.equal(types.at(-1), 'drop');
    assert.ok(!types.includes('leave'), types.join());
    assert.deepEqual(list[0].paths, [file]);
    const drop = list.at(-1);
    assert.deepEqual(drop.paths, [file]);
    const ratio = await session.execute('return window.devicePixelRatio');
    assert.deepEqual(drop.position, { x: 700 * ratio, y: 400 * ratio });
    assert.ok(list.filter((e) => e.type === 'over').every((e) => !('paths' in e) && e.position));

    await session.execute('window.__drags = []');
    drag('leave');
    list = await events('leave');
    assert.equal(list[0].type, 'enter');
    assert.deepEqual(list.at(-1), { type: 'leave' });
    assert.ok(!list.some((e) => e.type === 'drop'));
  });

  it('cannot be made smaller than 1024 x 680', async () => {
    await session.setWindowRect({ width: 800, height: 500 });
    const small = await session.windowRect();
    assert.equal(small.width, 1024);
    assert.equal(small.height, 680);
    await session.setWindowRect({ width: 1200, height: 800 });
    const larger = await session.windowRect();
    assert.equal(larger.width, 1200);
    assert.equal(larger.height, 800);
    await screenshot(session, 'resized');
  });
});

describe('the shipped program', () => {
  const shipped = BINARY && BINARY.replace(/-automation$/, '');
  it('ends with 101 and a message when it cannot run', { skip: !shipped || !existsSync(shipped) }, () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(shipped, [], { env, timeout: 20000, encoding: 'utf8' });
    assert.equal(run.status, 101);
    assert.equal(run.stderr, 'error while running the application: cannot open the display\n');
  });

  // The shipped program picks its renderer by the machine (the test build
  // keeps WebKit's default), so only its window's pixels show that it draws.
  it('draws its page in the window', { skip: skip || !shipped || !existsSync(shipped) || !WINDOW_COLOURS }, async () => {
    const home = tempHome();
    const program = spawn(shipped, [], { env: { ...process.env, ...home.env }, stdio: 'ignore' });
    try {
      const colours = () => Number(spawnSync(WINDOW_COLOURS, [String(program.pid)], { encoding: 'utf8' }).stdout);
      let now = 0;
      for (const deadline = Date.now() + 30000; Date.now() < deadline && now < 16; ) {
        await new Promise((resolve) => setTimeout(resolve, 250));
        now = colours();
      }
      // A blank window is one or two colours; the page's text, many more.
      assert.ok(now >= 16, `the window shows ${now} colours`);
      assert.equal(program.exitCode, null);
    } finally {
      program.kill();
      home.remove();
    }
  });

  it('allows no automation and reads no scripted answers', { skip: !shipped || !existsSync(shipped) }, () => {
    const program = readFileSync(shipped);
    const testBuild = readFileSync(BINARY);
    for (const marker of ['TALLYFIN_E2E_DIALOG_ANSWERS', 'TALLYFIN_E2E_OPENED_URLS', 'automation-started']) {
      assert.ok(testBuild.includes(marker), marker);
      assert.ok(!program.includes(marker), marker);
    }
  });
});

describe('the web view data', { skip }, () => {
  it('keeps local storage between starts', async () => {
    const home = tempHome();
    try {
      let { driver, session } = await open(home.env);
      await session.execute('localStorage.setItem("probe", "kept")');
      await session.quit();
      await driver.stop();
      ({ driver, session } = await open(home.env));
      try {
        assert.equal(await session.execute('return localStorage.getItem("probe")'), 'kept');
        assert.ok(existsSync(join(home.env.XDG_DATA_HOME, IDENTIFIER)));
      } finally {
        await session.quit();
        await driver.stop();
      }
    } finally {
      home.remove();
    }
  });
});
