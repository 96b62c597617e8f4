// A small WebDriver client for the end-to-end tests: starts Debian's
// WebKitWebDriver, opens a session on a WebKitGTK program and speaks the
// W3C WebDriver HTTP protocol with plain fetch.
//
//   const home = tempHome();                       // per-test XDG folders
//   const driver = await startDriver({ env: home.env });
//   const session = await driver.newSession({ binary: process.env.TALLYFIN_AUTOMATION_BINARY });
//   await session.waitFor(() => session.execute('return !!document.getElementById("root")'));
//   ...
//   await session.quit(); await driver.stop(); home.remove();
//
// The test build (amazon-tallyfin-automation) also answers file dialogs from
// the JSON array in the file named by TALLYFIN_E2E_DIALOG_ANSWERS (null, a
// path or a list of paths per dialog, taken from the front) and writes the
// addresses it would open to TALLYFIN_E2E_OPENED_URLS; pass both in `env`.
import { spawn } from 'node:child_process';
import { createServer } from 'node:net';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const DRIVER = process.env.TALLYFIN_WEBDRIVER || '/usr/bin/WebKitWebDriver';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export class WebDriverError extends Error {
  constructor(error, message, status) {
    super(`${error}: ${message}`);
    this.error = error;
    this.status = status;
  }
}

// Starts the driver on a free loopback port; `env` is added to the
// driver's environment, which the program it starts inherits.
export async function startDriver({ env = {}, timeoutMs = 20000 } = {}) {
  const port = await freePort();
  const child = spawn(DRIVER, [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
    // A process group of its own, so stopping the driver also ends the
    // browser it started, which inherits the driver's output pipes.
    detached: true,
  });
  let output = '';
  child.stdout.on('data', (d) => (output += d));
  child.stderr.on('data', (d) => (output += d));
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (child.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${output}`);
    try {
      const res = await fetch(`${base}/status`);
      if (res.ok) break;
    } catch {
      // not listening yet
    }
    if (Date.now() > deadline) {
      child.kill();
      throw new Error(`WebKitWebDriver did not start: ${output}`);
    }
    await sleep(100);
  }
  return new Driver(base, child, () => output);
}

export class Driver {
  constructor(base, child, output) {
    this.base = base;
    this.child = child;
    this.output = output;
  }

  async request(method, path, body, timeoutMs = 120000) {
    const res = await fetch(`${this.base}${path}`, {
      method,
      signal: AbortSignal.timeout(timeoutMs),
      headers: body === undefined ? {} : { 'Content-Type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await res.text();
    let data;
    try {
      data = JSON.parse(text);
    } catch {
      throw new WebDriverError('invalid response', text, res.status);
    }
    const value = data.value;
    // Errors come with a 4xx or 5xx status; a script's own answer may well
    // hold a key named "error".
    if (!res.ok) {
      throw new WebDriverError(value?.error ?? 'error', value?.message ?? text, res.status);
    }
    return value;
  }

  // Opens a session on `binary` (a program built with automation allowed).
  async newSession({ binary, args = [], timeouts = { script: 30000 } } = {}) {
    const value = await this.request('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary, args },
          timeouts,
        },
      },
    });
    return new Session(this, value.sessionId, value.capabilities);
  }

  async stop() {
    const group = (signal) => {
      try {
        process.kill(-this.child.pid, signal);
        return true;
      } catch {
        return false; // the group has ended
      }
    };
    if (this.child.exitCode === null) {
      this.child.kill('SIGTERM');
      await new Promise((resolve) => {
        const timer = setTimeout(() => {
          this.child.kill('SIGKILL');
          resolve();
        }, 3000);
        this.child.once('exit', () => {
          clearTimeout(timer);
          resolve();
        });
      });
    }
    // The browser the driver started ends on its own once its session is
    // deleted (writing out its web-view data first); give it time, then end
    // whatever is left of the group, which would otherwise keep the output
    // pipes, and with them this test process, alive.
    const deadline = Date.now() + 10000;
    while (group(0) && Date.now() < deadline) await sleep(100);
    group('SIGKILL');
    this.child.stdout?.destroy();
    this.child.stderr?.destroy();
  }
}

export class Session {
  constructor(driver, id, capabilities) {
    this.driver = driver;
    this.id = id;
    this.capabilities = capabilities;
  }

  cmd(method, path, body) {
    return this.driver.request(method, `/session/${this.id}${path}`, body);
  }

  navigate(url) {
    return this.cmd('POST', '/url', { url });
  }
  url() {
    return this.cmd('GET', '/url');
  }
  title() {
    return this.cmd('GET', '/title');
  }
  windowRect() {
    return this.cmd('GET', '/window/rect');
  }
  setWindowRect(rect) {
    return this.cmd('POST', '/window/rect', rect);
  }
  // Runs a script body in the page; `args` become `arguments`.
  execute(script, args = []) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  // Runs a script body that ends by calling `arguments[arguments.length - 1]`.
  executeAsync(script, args = []) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  async find(css) {
    const value = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT];
  }
  async findAll(css) {
    const value = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return value.map((v) => v[ELEMENT]);
  }
  click(element) {
    return this.cmd('POST', `/element/${element}/click`, {});
  }
  text(element) {
    return this.cmd('GET', `/element/${element}/text`);
  }
  // A PNG of the page as base64.
  screenshot() {
    return this.cmd('GET', '/screenshot');
  }
  // Polls `fn` until it gives a truthy value or the time runs out.
  async waitFor(fn, { timeoutMs = 10000, intervalMs = 100, what = 'condition' } = {}) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (;;) {
      try {
        last = await fn();
        if (last) return last;
      } catch (error) {
        last = error;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}: ${last}`);
      await sleep(intervalMs);
    }
  }
  async quit() {
    try {
      await this.driver.request('DELETE', `/session/${this.id}`, undefined, 20000);
    } catch {
      // the program may already have gone
    }
  }
}

// Speaks the shell's call protocol from the page, as the page's bridge does:
// resolves with the answer envelope {ok, value} or {ok: false, error}.
export const CALL = `(message) => new Promise((resolve) => {
  const id = 1000000 + Math.floor(Math.random() * 1000000);
  const onReply = (event) => {
    const text = event.detail;
    const colon = text.indexOf(':');
    if (Number(text.slice(0, colon)) !== id) return;
    document.removeEventListener('tallyfin:reply', onReply);
    resolve(JSON.parse(text.slice(colon + 1)));
  };
  document.addEventListener('tallyfin:reply', onReply);
  const event = new CustomEvent('tallyfin:call', {
    detail: id + ':' + JSON.stringify(message), cancelable: true });
  if (document.dispatchEvent(event)) {
    document.removeEventListener('tallyfin:reply', onReply);
    resolve({ ok: false, error: 'no shell took the call' });
  }
})`;

export function call(session, message) {
  return session.executeAsync(
    `const done = arguments[arguments.length - 1]; (${CALL})(arguments[0]).then(done);`,
    [message],
  );
}
export const plugin = (session, name, command, args = {}) =>
  call(session, { kind: 'plugin', plugin: name, command, args });
export const command = (session, name, args = {}) => call(session, { kind: 'command', command: name, args });

// Whether a process still runs (a zombie has ended).
export function running(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

// A fresh folder for one test's configuration and data, removed by `remove`.
export function tempHome(prefix = 'tallyfin-e2e-') {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  return {
    dir,
    env: {
      XDG_CONFIG_HOME: join(dir, 'config'),
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_CACHE_HOME: join(dir, 'cache'),
    },
    remove: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// Why an end-to-end file cannot run here, or false: it needs an X display and
// the test builds of the shell it drives (paths; a missing one is named).
export function skipReason(...binaries) {
  if (!process.env.DISPLAY) return 'no X display (run under xvfb-run)';
  const missing = binaries.filter((binary) => !binary || !existsSync(binary));
  return missing.length ? `no test build of the shell at ${missing.join(' and ') || '(unset)'}` : false;
}

// Starts the store locker helper (`locker`) on a database file and answers
// it once it holds the lock; ending its standard input lets go.
export function lockStore(locker, file) {
  const child = spawn(locker, [file], { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    child.stdout.once('data', () => resolve(child));
    child.once('exit', (code) => reject(new Error(`the locker ended with ${code}`)));
  });
}
