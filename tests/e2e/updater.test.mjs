// End-to-end test of updates: the test build of the program, made into a
// release by scripts/release.sh with the endpoint and public key of a real
// HTTPS server on 127.0.0.1 (with a certificate authority made here)
// compiled in, and installed from its bundle, asks that server for a newer
// version, shows the banner, downloads and installs the signed bundle of the
// next version and restarts as that version. A tampered bundle, a signed
// bundle of another platform, a new program that cannot start, one that
// never shows its page while the old program ends (its window closed,
// killed, both killed), a silent endpoint, a missing manifest and a
// malformed one are tried too.
//
//   TALLYFIN_E2E_RELEASE_BUILD=build/release/e2e-release \
//     xvfb-run -a dbus-run-session -- node --test tests/e2e/updater.test.mjs
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createServer } from 'node:https';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { basename, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { running, skipReason, startDriver, tempHome } from './webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');
// The build folder of the test's own releases, kept between runs so that a
// new run rebuilds only what its endpoint and key change.
const RELEASE_BUILD = resolve(process.env.TALLYFIN_E2E_RELEASE_BUILD || join(repo, 'build/e2e-release'));
const shots = join(process.env.TALLYFIN_E2E_SHOTS || join(tmpdir(), 'tallyfin-page-shots'), 'updates');
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';
const CONSOLE_LINE = 'Update check failed (continuing without it):';
const TAMPERED_ERROR =
  'The downloaded update is damaged or was not made by the maker of this program, so it was not installed. ' +
  'Your version is unchanged: its signature does not match the file';
const OTHER_PLATFORM_ERROR =
  'The downloaded update was made for another version or another kind of computer, so it was not installed. ' +
  'Your version is unchanged: its signature names "Rivezezer Tallyfin 1.0.1 linux-aarch64" instead of ' +
  '"Rivezezer Tallyfin 1.0.1 linux-x86_64"';
const FOREIGN_PROGRAM_ERROR =
  'The downloaded update holds a program for another kind of computer, so it was not installed. ' +
  'Your version is unchanged: amazon-tallyfin is a 64-bit aarch64 (ELF machine 183) program';
const NOT_STARTED_ERROR =
  'The new version could not be started, so it was not installed. ' +
  'Your version is unchanged: it ended with exit status 1 before it was ready';
// The program of an update that starts and never shows its page, and the
// helper that closes a window as a window manager's close button does.
const NEVER_READY = process.env.TALLYFIN_NEVER_READY;
const WINDOW_CLOSE = process.env.TALLYFIN_WINDOW_CLOSE;

const skip =
  skipReason(process.execPath) ||
  (!NEVER_READY && 'TALLYFIN_NEVER_READY is not set') ||
  (!WINDOW_CLOSE && 'TALLYFIN_WINDOW_CLOSE is not set');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const run = (cmd, args, options = {}) => execFileSync(cmd, args, { stdio: 'pipe', ...options }).toString();
const sha256 = (path) => createHash('sha256').update(readFileSync(path)).digest('hex');

let work;
let server;
let port;
let bundles; // { old, next, tampered, aarch64, foreign, unstartable, 'never-ready' }
const held = []; // requests of the silent endpoint, never answered
let scenario = 'good'; // what the one compiled-in endpoint answers
let switchMode = 'same'; // what the "switch" scenario answers next

function switchAnswer(res, json) {
  const next = bundles.next.manifest;
  switch (switchMode) {
    case 'same':
      return json({ ...next, version: '1.0.0' });
    case 'older':
      return json({ ...next, version: '1.0.0-rc.1' });
    case 'other-platform':
      return json({ ...next, platforms: { 'windows-x86_64': next.platforms['linux-x86_64'] } });
    case 'redirect-http':
      res.writeHead(302, { Location: `http://127.0.0.1:${port}/manifests/good.json` });
      return res.end();
    case 'redirect-https':
      res.writeHead(302, { Location: `https://127.0.0.1:${port}/manifests/good.json` });
      return res.end();
    case 'huge':
      return json(JSON.stringify({ ...next, notes: 'x'.repeat(2 << 20) }));
    default:
      throw new Error(switchMode);
  }
}

// A certificate authority and a server certificate for 127.0.0.1 signed by it.
function makeCertificates(dir) {
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  run('openssl', ['req', '-x509', ...ec, '-keyout', join(dir, 'ca.key'), '-out', join(dir, 'ca.pem'),
    '-days', '2', '-subj', '/CN=Tallyfin test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign']);
  run('openssl', ['req', ...ec, '-keyout', join(dir, 'server.key'), '-out', join(dir, 'server.csr'),
    '-subj', '/CN=127.0.0.1']);
  writeFileSync(join(dir, 'server.ext'), 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n');
  run('openssl', ['x509', '-req', '-in', join(dir, 'server.csr'), '-CA', join(dir, 'ca.pem'),
    '-CAkey', join(dir, 'ca.key'), '-CAcreateserial', '-out', join(dir, 'server.pem'), '-days', '2',
    '-extfile', join(dir, 'server.ext')]);
}

// The release script's bundle, signature and manifest for one test program,
// built with the test server's endpoint and key.
function release(target, version, out) {
  run('bash', [join(repo, 'scripts/release.sh'), '--key', join(work, 'signing.key'),
    '--endpoint', `https://127.0.0.1:${port}/updates/latest.json`,
    '--base-url', `https://127.0.0.1:${port}/files/${version}`, '--out', out, '--version', version,
    '--build-dir', RELEASE_BUILD, '--target', target, '--notes', `Release ${version}`],
  { env: { ...process.env, TALLYFIN_BUILD_JOBS: process.env.TALLYFIN_BUILD_JOBS || '4' } });
  const manifest = JSON.parse(readFileSync(join(out, 'updates/latest.json'), 'utf8'));
  const entry = manifest.platforms['linux-x86_64'];
  return { manifest, file: join(out, basename(new URL(entry.url).pathname)) };
}

// A bundle as the release script packs and signs it, of another program or
// with another trusted comment: the release of another machine, or of a
// program that does not start.
function craftedBundle(name, program, comment) {
  const stage = join(work, `stage-${name}`);
  mkdirSync(join(stage, 'rivezezer-tallyfin'), { recursive: true });
  writeFileSync(join(stage, 'rivezezer-tallyfin/amazon-tallyfin'), program, { mode: 0o755 });
  writeFileSync(join(stage, 'rivezezer-tallyfin/VERSION'), '1.0.1\n');
  const file = join(work, `${name}.tar.gz`);
  run('tar', ['-czf', file, '-C', stage, 'rivezezer-tallyfin']);
  run('minisign', ['-S', '-s', join(work, 'signing.key'), '-m', file, '-x', `${file}.minisig`, '-t', comment]);
  const manifest = structuredClone(bundles.next.manifest);
  manifest.platforms['linux-x86_64'] = {
    url: `https://127.0.0.1:${port}/files/${name}.tar.gz`,
    signature: readFileSync(`${file}.minisig`).toString('base64'),
  };
  return { manifest, file };
}

// The next version's program made for aarch64: its ELF header names that
// machine.
function aarch64Program() {
  const bytes = Buffer.from(readFileSync(join(dirname(bundles.next.file), 'stage-next/amazon-tallyfin')));
  bytes.writeUInt16LE(183, 18);
  return bytes;
}

// Serves one route per scenario; files go out slowly enough to watch the
// download's percentage.
function handle(req, res) {
  const path = new URL(req.url, 'https://127.0.0.1').pathname;
  const json = (body) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(typeof body === 'string' ? body : JSON.stringify(body));
  };
  const manifestOf = (name) => {
    switch (name) {
      case 'good':
        return json(bundles.next.manifest);
      case 'tampered': {
        const manifest = structuredClone(bundles.next.manifest);
        manifest.platforms['linux-x86_64'].url = `https://127.0.0.1:${port}/files/tampered.tar.gz`;
        return json(manifest);
      }
      case 'aarch64':
      case 'foreign':
      case 'unstartable':
      case 'never-ready':
        return json(bundles[name].manifest);
      case 'silent':
        return held.push(res);
      case 'malformed':
        return json('{"version": "1.0.1", "platforms": ');
      case 'switch':
        return switchAnswer(res, json);
      default:
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        return res.end('not found');
    }
  };
  if (path === '/updates/latest.json') return manifestOf(scenario);
  if (path === '/manifests/good.json') return manifestOf('good');
  const crafted = path.match(/^\/files\/(tampered|aarch64|foreign|unstartable|never-ready)\.tar\.gz$/);
  const file = crafted ? bundles[crafted[1]].file ?? bundles[crafted[1]]
    : path === `/files/1.0.1/${basename(bundles.next.file)}` ? bundles.next.file
      : null;
  if (!file) {
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    return res.end('not found');
  }
  const bytes = readFileSync(file);
  res.writeHead(200, { 'Content-Type': 'application/gzip', 'Content-Length': bytes.length });
  const chunk = Math.ceil(bytes.length / 120);
  let at = 0;
  const next = () => {
    if (res.destroyed) return;
    if (at >= bytes.length) return res.end();
    res.write(bytes.subarray(at, at + chunk));
    at += chunk;
    setTimeout(next, 25);
  };
  next();
}

// The old version installed from its bundle into a folder of its own.
function installOld(name) {
  const dir = join(work, name);
  mkdirSync(dir, { recursive: true });
  run('tar', ['-xzf', bundles.old.file, '-C', dir]);
  return join(dir, 'rivezezer-tallyfin');
}

// One start of the installed program, with the test's update host.
async function open(root, name, home) {
  scenario = name;
  const env = {
    ...home.env,
    TALLYFIN_E2E_UPDATE_CA: join(work, 'ca.pem'),
    TALLYFIN_E2E_STARTS: join(home.dir, 'starts.txt'),
  };
  const driver = await startDriver({ env });
  const s = await driver.newSession({ binary: join(root, 'amazon-tallyfin') });
  await s.setWindowRect({ width: 1440, height: 900 }).catch(() => {});
  await s.waitFor(() => s.execute('return document.body.innerText.includes("Which marketplace?")'), {
    timeoutMs: 20000,
    what: 'the upload view',
  });
  return { driver, s };
}

const bannerText = (s) =>
  s.execute('const b = document.querySelector("[role=status]"); return b ? b.innerText : null;');

// The banner offers 1.0.1.
const offered = (s) =>
  s.waitFor(async () => (await bannerText(s))?.includes('Version 1.0.1 is available.'), {
    timeoutMs: 10000,
    what: 'the update banner',
  });

async function pressButton(s, text) {
  const el = await s.execute(
    `return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === arguments[0]) || null;`,
    [text],
  );
  assert.ok(el, `a button "${text}"`);
  await s.click(el[ELEMENT]);
}

async function shot(s, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(250);
  writeFileSync(join(shots, `${name}.png`), Buffer.from(await s.screenshot(), 'base64'));
}

// One platform call from the page, answered with its envelope.
const platformCall = (s, plugin, command, args = {}) =>
  s.executeAsync(
    `const done = arguments[arguments.length - 1];
    const id = 800000 + Math.floor(Math.random() * 1000);
    document.addEventListener('tallyfin:reply', function on(e) {
      const t = e.detail; const c = t.indexOf(':');
      if (Number(t.slice(0, c)) !== id) return;
      document.removeEventListener('tallyfin:reply', on);
      done(JSON.parse(t.slice(c + 1)));
    });
    document.dispatchEvent(new CustomEvent('tallyfin:call', { cancelable: true,
      detail: id + ':' + JSON.stringify({ kind: 'plugin', plugin: arguments[0], command: arguments[1], args: arguments[2] }) }));`,
    [plugin, command, args],
  );

const versionQuery = (s) => platformCall(s, 'app', 'version');

const besideRoot = (root) => run('ls', ['-A', dirname(root)]).trim().split('\n');

const consoleLines = (driver) => driver.output().split('\n').filter((line) => line.includes(CONSOLE_LINE));

function starts(home) {
  const file = join(home.dir, 'starts.txt');
  return existsSync(file)
    ? readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((line) => line.split(' '))
    : [];
}

async function close({ driver, s }) {
  await s.quit();
  await driver.stop();
}

describe('updates', { skip }, () => {
  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'tallyfin-updates-'));
    makeCertificates(work);
    // A throw-away signing key pair, outside the repository.
    run('minisign', ['-G', '-W', '-p', join(work, 'signing.pub'), '-s', join(work, 'signing.key')]);
    server = createServer(
      { key: readFileSync(join(work, 'server.key')), cert: readFileSync(join(work, 'server.pem')) },
      handle,
    );
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    port = server.address().port;
    bundles = {
      old: release('amazon-tallyfin-automation', '1.0.0', join(work, 'release-1.0.0')),
      next: release('amazon-tallyfin-automation-next', '1.0.1', join(work, 'release-1.0.1')),
    };
    const bytes = readFileSync(bundles.next.file);
    bytes[Math.floor(bytes.length / 2)] ^= 0x5a;
    bundles.tampered = join(work, 'tampered.tar.gz');
    writeFileSync(bundles.tampered, bytes);
    const stage = join(dirname(bundles.next.file), 'stage-next');
    mkdirSync(stage, { recursive: true });
    run('tar', ['-xzf', bundles.next.file, '-C', stage, '--strip-components=1']);
    // Signed as release.sh signs on an aarch64 machine, and a program for
    // aarch64 signed as if for this one.
    bundles.aarch64 = craftedBundle('aarch64', aarch64Program(), 'Rivezezer Tallyfin 1.0.1 linux-aarch64');
    bundles.foreign = craftedBundle('foreign', aarch64Program(), 'Rivezezer Tallyfin 1.0.1 linux-x86_64');
    // A program of this machine that ends at once, unable to start.
    bundles.unstartable = craftedBundle('unstartable', readFileSync('/bin/false'),
      'Rivezezer Tallyfin 1.0.1 linux-x86_64');
    bundles['never-ready'] = craftedBundle('never-ready', readFileSync(NEVER_READY),
      'Rivezezer Tallyfin 1.0.1 linux-x86_64');
  });

  after(() => {
    for (const res of held) res.destroy();
    server?.closeAllConnections?.();
    server?.close();
    if (work) rmSync(work, { recursive: true, force: true });
  });

  it('offers 1.0.1, installs it with progress and restarts as 1.0.1', async () => {
    const root = installOld('good');
    const home = tempHome();
    let app = await open(root, 'good', home);
    try {
      const { s } = app;
      await offered(s);
      assert.match(await bannerText(s), /Updating keeps your fee and tax calculations current\./);
      // The sidebar's version line comes with the same start-up; once it is
      // drawn the banner is on screen too.
      await s.waitFor(() => s.execute('return document.body.innerText.includes("Version 1.0.0")'));
      await sleep(750);
      await shot(s, 'banner-available');

      await pressButton(s, 'Install and restart');
      const percents = new Set();
      let shotTaken = false;
      for (const deadline = Date.now() + 30000; Date.now() < deadline; ) {
        const text = await bannerText(s).catch(() => null);
        const m = text && text.match(/Downloading… (\d+)%/);
        if (m) {
          percents.add(Number(m[1]));
          if (!shotTaken && Number(m[1]) >= 20) {
            await shot(s, 'banner-downloading');
            shotTaken = true;
          }
        }
        if (starts(home).some(([version]) => version === '1.0.1')) break;
        await sleep(50);
      }
      assert.ok(shotTaken, `the download's percentage was shown (saw ${[...percents]})`);
      assert.ok([...percents].some((p) => p > 0 && p < 100), `a percentage between 0 and 100 (${[...percents]})`);

      // The program restarted as the new version, which took the installed
      // folder's place once its page worked.
      await s.waitFor(() => starts(home).some(([version]) => version === '1.0.1'), {
        timeoutMs: 20000,
        what: 'the restart',
      });
      await s.waitFor(() => readFileSync(join(root, 'VERSION'), 'utf8') === '1.0.1\n', {
        timeoutMs: 20000,
        what: 'the new version in place',
      });
      // The new version, once its page works, takes the previous one away,
      // and the old copy has ended.
      await s.waitFor(() => besideRoot(root).length === 1, { timeoutMs: 20000, what: 'the previous program to go' });
      assert.deepEqual(besideRoot(root), ['rivezezer-tallyfin'], 'nothing is left beside the program');
      const [, pid] = starts(home).find(([version]) => version === '1.0.1');
      // The restarted program answers the version query with 1.0.1; it is
      // asked through a session of its own once the restarted window ends.
      process.kill(Number(pid), 'SIGTERM');
    } finally {
      await close(app);
    }
    app = await open(root, 'good', home);
    try {
      const answer = await versionQuery(app.s);
      assert.deepEqual(answer, { ok: true, value: '1.0.1' });
      await app.s.waitFor(() => app.s.execute('return document.body.innerText.includes("Version 1.0.1")'), {
        what: 'the sidebar version',
      });
      await sleep(1500);
      assert.equal(await bannerText(app.s), null, 'no banner once up to date');
    } finally {
      await close(app);
      home.remove();
    }
  });

  // The install is refused, or undone, with the error in the banner; the
  // old program goes on running and its folder is as it was.
  async function refusedInstall(name, error) {
    const root = installOld(name);
    const before = sha256(join(root, 'amazon-tallyfin'));
    const home = tempHome();
    const app = await open(root, name, home);
    try {
      const { s } = app;
      await offered(s);
      await pressButton(s, 'Install and restart');
      await s.waitFor(async () => (await bannerText(s))?.includes(error), {
        timeoutMs: 90000,
        what: `the error "${error}"`,
      });
      await s.waitFor(() =>
        s.execute(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Install and restart')`),
      );
      await shot(s, `banner-${name}`);
      assert.equal(sha256(join(root, 'amazon-tallyfin')), before);
      assert.equal(readFileSync(join(root, 'VERSION'), 'utf8'), '1.0.0\n');
      assert.deepEqual(besideRoot(root), ['rivezezer-tallyfin']);
      // Still the same old program, answering.
      assert.deepEqual(await versionQuery(s), { ok: true, value: '1.0.0' });
      assert.deepEqual(starts(home).map(([version]) => version), ['1.0.0']);
    } finally {
      await close(app);
      home.remove();
    }
  }

  it('refuses a tampered bundle with the error in the banner and keeps the old program', async () => {
    await refusedInstall('tampered', TAMPERED_ERROR);
  });

  it('refuses a signed bundle of another platform before the swap, the old program still running', async () => {
    await refusedInstall('aarch64', OTHER_PLATFORM_ERROR);
  });

  it('refuses a program for another machine signed for this platform before the swap', async () => {
    await refusedInstall('foreign', FOREIGN_PROGRAM_ERROR);
  });

  it('refuses a new program that cannot start and keeps the old one running', async () => {
    await refusedInstall('unstartable', NOT_STARTED_ERROR);
  });

  // The old program ends 5 s into the first minute of a new one that never
  // shows its page: the installed folder is still the old program, which
  // starts, shows its page and takes away what the update left.
  for (const [name, how, end] of [
    ['closed', 'its window is closed', (old) => run(WINDOW_CLOSE, [String(old)])],
    ['killed', 'it is killed', (old) => process.kill(old, 'SIGKILL')],
    ['power-cut', 'both are killed, as by a power cut', (old, fresh) => {
      process.kill(old, 'SIGKILL');
      process.kill(fresh, 'SIGKILL');
    }],
  ]) {
    it(`keeps the installed program whole when the old one ends while the new one is tried: ${how}`, async () => {
      const root = installOld(`never-ready-${name}`);
      const before = sha256(join(root, 'amazon-tallyfin'));
      const home = tempHome();
      const first = await open(root, 'never-ready', home);
      let second;
      let fresh;
      try {
        const { s } = first;
        await offered(s);
        await pressButton(s, 'Install and restart');
        const startOf = (name) => starts(home).find(([version]) => version === name);
        await s.waitFor(() => startOf('never-ready'), { timeoutMs: 30000, what: 'the new program' });
        fresh = Number(startOf('never-ready')[1]);
        const old = Number(startOf('1.0.0')[1]);
        await sleep(5000);
        // Tried from beside the installed folder, which is as it was.
        assert.equal(sha256(join(root, 'amazon-tallyfin')), before);
        assert.equal(besideRoot(root).length, 2, besideRoot(root).join(' '));
        end(old, fresh);
        await s.waitFor(() => !running(old), { timeoutMs: 10000, what: 'the old program to end' });

        // Started again (the new program may still be sleeping): the old
        // version, whole, with its page and the update on offer again.
        second = await open(root, 'never-ready', home);
        assert.deepEqual(await versionQuery(second.s), { ok: true, value: '1.0.0' });
        await offered(second.s);
        await second.s.waitFor(() => besideRoot(root).length === 1, {
          timeoutMs: 10000,
          what: 'the tried folder to go',
        });
        assert.equal(sha256(join(root, 'amazon-tallyfin')), before);
        assert.equal(readFileSync(join(root, 'VERSION'), 'utf8'), '1.0.0\n');
      } finally {
        if (fresh && running(fresh)) process.kill(fresh, 'SIGKILL');
        if (second) await close(second);
        await close(first);
        home.remove();
      }
    });
  }

  it('shows no banner when the endpoint never answers, and the page stays usable', async () => {
    const root = installOld('silent');
    const home = tempHome();
    const app = await open(root, 'silent', home);
    try {
      const { s } = app;
      const started = Date.now();
      // The page works while the check hangs.
      await pressButton(s, 'SKU costs');
      await s.waitFor(() => s.execute('return !document.body.innerText.includes("Which marketplace?")'), {
        what: 'the SKU view',
      });
      await pressButton(s, 'Upload reports');
      await s.waitFor(() => s.execute('return document.body.innerText.includes("Which marketplace?")'));
      assert.ok(Date.now() - started < 5000, 'navigation did not wait for the check');
      assert.ok(held.length > 0, 'the check reached the silent endpoint');
      while (Date.now() - started < 11000) {
        assert.equal(await bannerText(s), null);
        await sleep(500);
      }
      await shot(s, 'no-banner-silent');
    } finally {
      await close(app);
      home.remove();
    }
  });

  it('answers the check by the manifest and refuses plain-HTTP redirects and oversized answers', async () => {
    const root = installOld('switch');
    const home = tempHome();
    const app = await open(root, 'switch', home);
    try {
      const check = async (mode) => {
        switchMode = mode;
        return platformCall(app.s, 'updater', 'check', {});
      };
      assert.deepEqual(await check('same'), { ok: true, value: null });
      assert.deepEqual(await check('older'), { ok: true, value: null });
      assert.deepEqual(await check('other-platform'), {
        ok: false,
        error: 'Could not check for a newer version: The update manifest has no download for linux-x86_64.',
      });
      const redirected = await check('redirect-https');
      assert.equal(redirected.ok, true);
      assert.equal(redirected.value.version, '1.0.1');
      assert.equal(redirected.value.currentVersion, '1.0.0');
      assert.equal(redirected.value.body, 'Release 1.0.1');
      assert.match(redirected.value.date, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
      assert.equal(typeof redirected.value.rid, 'number');
      assert.deepEqual(await check('redirect-http'), {
        ok: false,
        error: 'Could not check for a newer version: the update server sent the request on to an address ' +
          'that is not HTTPS, and updates are only fetched over HTTPS',
      });
      assert.deepEqual(await check('huge'), {
        ok: false,
        error: "Could not check for a newer version: the update server's answer is larger than 1 MB",
      });
    } finally {
      switchMode = 'same';
      await close(app);
      home.remove();
    }
  });

  for (const [scenario, detail] of [
    ['missing', 'HTTP status 404'],
    ['malformed', 'The update manifest is not valid JSON.'],
  ]) {
    it(`shows no banner and one console line when the manifest is ${scenario}`, async () => {
      const root = installOld(scenario);
      const home = tempHome();
      const app = await open(root, scenario, home);
      try {
        const { s } = app;
        await s.waitFor(() => consoleLines(app.driver).length > 0, { timeoutMs: 10000, what: 'the console line' });
        await sleep(1000);
        const lines = consoleLines(app.driver);
        assert.equal(lines.length, 1, lines.join('\n'));
        assert.ok(lines[0].includes(detail), lines[0]);
        assert.equal(await bannerText(s), null);
      } finally {
        await close(app);
        home.remove();
      }
    });
  }
});
