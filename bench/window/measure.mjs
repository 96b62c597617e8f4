// Drives the real window (the automation build under the current X display)
// through one Amazon report pair as a seller would, and prints its figures
// as one JSON line:
//
//   node measure.mjs BINARY ORDERS TRANSACTIONS
//
// - launch to first content: the program's process start (from /proc) to the
//   page's first contentful paint, for a fresh start and for a restart that
//   restores the analysis just saved;
// - "Calculate net profit" to the answer reaching the page (its first reply,
//   which for a big answer carries the plan of its parts, and the answer
//   put together), to the prompt drawn, and ("Skip for now" pressed in the
//   frame the prompt is drawn, any wait for it left out) to the dashboard
//   drawn; "drawn" is the second animation frame after the element appears;
// - the longest gap between animation frames from the press to the drawn
//   dashboard, from requestAnimationFrame timestamps in the page;
// - peak resident memory (VmHWM) of the program and of its web process;
// - frame times while the full dashboard scrolls top to bottom, 120 px a frame.
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startDriver, tempHome } from '../../tests/e2e/webdriver.mjs';

const [binary, orders, transactions] = process.argv.slice(2);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const note = (text) => process.env.BENCH_VERBOSE && console.error(new Date().toISOString(), text);

const ticks = 100; // USER_HZ on Linux
const bootMs = Number(/btime (\d+)/.exec(readFileSync('/proc/stat', 'utf8'))[1]) * 1000;

function processes() {
  const list = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const comm = stat.slice(stat.indexOf('(') + 1, close);
      const fields = stat.slice(close + 2).split(' ');
      list.push({ pid: Number(name), comm, ppid: Number(fields[1]), start: Number(fields[19]) });
    } catch {
      // gone meanwhile
    }
  }
  return list;
}

function descendants(pid) {
  const all = processes();
  const out = [];
  const walk = (p) => {
    for (const c of all) if (c.ppid === p) out.push(c), walk(c.pid);
  };
  walk(pid);
  return out;
}

function peakKb(pid) {
  try {
    return Number(/VmHWM:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]);
  } catch {
    return null;
  }
}

// The page-side probe: animation-frame timestamps, reply arrivals, and the
// frames at which the prompt and the dashboard are first drawn.
const PROBE = `
if (!window.__bench) {
  const b = (window.__bench = { frames: [], replies: [], marks: {} });
  const loop = (t) => { b.frames.push(t); requestAnimationFrame(loop); };
  requestAnimationFrame(loop);
  window.addEventListener('tallyfin:reply', (e) => {
    b.replies.push([performance.now(), typeof e.detail === 'string' ? e.detail.length : 0]);
  }, true);
  const drawn = (name) => requestAnimationFrame(() => requestAnimationFrame((t) => { b.marks[name] = t; }));
  new MutationObserver(() => {
    if (b.armed && !b.marks.promptSeen && document.querySelector('[role=dialog] input[data-sku], [role=dialog] ul')) {
      b.marks.promptSeen = performance.now();
      drawn('prompt');
      requestAnimationFrame(() => requestAnimationFrame(() => {
        const skip = [...document.querySelectorAll('[role=dialog] button')].find((x) => x.textContent.trim() === 'Skip for now');
        b.marks.skip = performance.now();
        skip.click();
      }));
    }
    if (b.armed && !b.marks.dashboardSeen && document.querySelector('[data-net]')) {
      b.marks.dashboardSeen = performance.now();
      drawn('dashboard');
    }
  }).observe(document.documentElement, { childList: true, subtree: true });
}
return true;`;

function firstContent() {
  return `const p = performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');
    const nav = performance.getEntriesByType('navigation')[0];
    return p ? { fcp: performance.timeOrigin + p.startTime,
                 ready: performance.timeOrigin + (nav ? nav.domContentLoadedEventEnd : 0) } : null;`;
}

async function launch(driver) {
  note('launching');
  const session = await driver.newSession({ binary, timeouts: { script: 600000 } });
  await session.setWindowRect({ width: 1440, height: 900 }).catch(() => {});
  const program = descendants(driver.child.pid).find((p) => binary.includes(p.comm) || p.comm.startsWith('amazon-tallyfin'));
  const startMs = bootMs + (program.start * 1000) / ticks;
  note('program ' + (program && program.pid));
  const paint = await session.waitFor(() => session.execute(firstContent()), { timeoutMs: 120000, what: 'first paint' });
  return {
    session,
    program,
    launchToContentMs: paint.fcp - startMs,
    launchToReadyMs: paint.ready - startMs,
  };
}

const clickButton = (session, text, nth = 0) =>
  session.execute(
    `const all = [...document.querySelectorAll('button')];
     const named = all.filter((x) => x.textContent.trim() === arguments[0]);
     const b = (named.length ? named : all.filter((x) => x.textContent.trim().startsWith(arguments[0])))[arguments[1]];
     if (!b) throw new Error('no button ' + arguments[0]);
     b.click();
     return true;`,
    [text, nth],
  );

async function waitText(session, text, timeoutMs = 60000) {
  await session.waitFor(() => session.execute('return document.body.innerText.includes(arguments[0])', [text]), {
    timeoutMs,
    intervalMs: 50,
    what: JSON.stringify(text),
  });
}

const home = tempHome('tallyfin-bench-');
const answers = join(home.dir, 'answers.json');
const driver = await startDriver({ env: { ...home.env, TALLYFIN_E2E_DIALOG_ANSWERS: answers } });
const out = {};
try {
  let { session, program, launchToContentMs, launchToReadyMs } = await launch(driver);
  out.launchToContentMs = launchToContentMs;
  out.launchToReadyMs = launchToReadyMs;
  await waitText(session, 'Which marketplace?');
  note('chooser');
  await clickButton(session, 'Amazon');
  await waitText(session, 'Upload Amazon reports');
  writeFileSync(answers, JSON.stringify([orders, transactions]));
  await clickButton(session, 'Browse', 0);
  await waitText(session, 'Choose a different file');
  await clickButton(session, 'Browse', 0);
  await session.waitFor(
    () => session.execute("return (document.body.innerText.match(/rows detected/g) || []).length === 2"),
    { timeoutMs: 120000, intervalMs: 50, what: 'both row counts' },
  );
  note('counted');
  await session.execute(PROBE);
  await sleep(300);
  const pressed = await session.execute(
    `const b = window.__bench; b.armed = true; b.frames.length = 0; b.replies.length = 0;
     const t = performance.now(); b.marks.press = t;
     [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Calculate net profit').click();
     return t;`,
  );
  await session.waitFor(() => session.execute('return window.__bench.marks.dashboard || 0'), {
    timeoutMs: 900000,
    intervalMs: 100,
    what: 'the drawn dashboard',
  });
  note('dashboard');
  const b = await session.execute(
    'const b = window.__bench; return { frames: b.frames.slice(), replies: b.replies.slice(), marks: b.marks };',
  );
  // A big answer comes in parts; the page marks when it has put them together.
  const assembled = await session.execute(
    "return performance.getEntriesByName('tallyfin:answer-in-parts').map((m) => [m.startTime, m.detail]);",
  );
  const big = [...b.replies, ...assembled].filter(([t]) => t >= pressed).sort((x, y) => y[1] - x[1])[0];
  if (process.env.BENCH_VERBOSE) {
    const rel = Object.fromEntries(Object.entries(b.marks).map(([k, v]) => [k, typeof v === 'number' ? Math.round(v - pressed) : v]));
    note(JSON.stringify({ marks: rel, replies: b.replies.map(([t, n]) => [Math.round(t - pressed), n]) }));
    const f = b.frames.filter((t) => t >= pressed).map((t) => Math.round(t - pressed));
    note('frames ' + JSON.stringify(f.slice(0, 200)));
  }
  // The command's first reply: the answer, or the plan of its parts.
  const first = b.replies.find(([t]) => t >= pressed);
  const skipWait = b.marks.skip - b.marks.prompt;
  out.pressToFirstReplyMs = first ? first[0] - pressed : null;
  out.firstReplyToDashboardMs = first ? b.marks.dashboard - first[0] - skipWait : null;
  out.answerBytes = big ? big[1] : null;
  out.pressToAnswerMs = big ? big[0] - pressed : null;
  out.answerToPromptMs = big ? b.marks.prompt - big[0] : null;
  out.pressToPromptMs = b.marks.prompt - pressed;
  // The page's own part: from the last answer before the prompt appeared
  // (the reload of the cost rows) to the prompt drawn.
  const costs = b.replies.filter(([t]) => t <= b.marks.promptSeen).at(-1);
  out.costsToPromptMs = costs ? b.marks.prompt - costs[0] : null;
  out.skipToDashboardMs = b.marks.dashboard - b.marks.skip;
  out.pressToDashboardMs = b.marks.dashboard - pressed - skipWait;
  const frames = b.frames.filter((t) => t >= pressed && t <= b.marks.dashboard);
  let gap = frames.length ? frames[0] - pressed : 0;
  for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
  if (frames.length) gap = Math.max(gap, b.marks.dashboard - frames.at(-1));
  out.longestFrameGapMs = gap;
  out.skuRows = await session.execute("return document.querySelectorAll('tr[data-sku]').length");

  // Scroll the whole dashboard, one step a frame.
  const scroll = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const main = document.querySelector('main');
    const times = [];
    let last = null;
    const step = (t) => {
      if (last !== null) times.push(t - last);
      last = t;
      if (main.scrollTop + main.clientHeight >= main.scrollHeight - 1 || times.length >= 600) {
        done({ times, height: main.scrollHeight, rows: document.querySelectorAll('tr[data-index]').length });
        return;
      }
      main.scrollTop += 120;
      requestAnimationFrame(step);
    };
    main.scrollTop = 0;
    requestAnimationFrame(step);`);
  const sorted = [...scroll.times].sort((x, y) => x - y);
  out.scrollFrames = sorted.length;
  out.scrollMedianMs = sorted[Math.floor(sorted.length / 2)] ?? null;
  out.scrollP95Ms = sorted[Math.floor(sorted.length * 0.95)] ?? null;
  out.scrollMaxMs = sorted.at(-1) ?? null;
  out.scrollHeightPx = scroll.height;

  // The floor: a trivial page of plain lines in the place of the dashboard's
  // scroll column, scrolled the same way in the same window.
  const floor = await session.executeAsync(`
    const done = arguments[arguments.length - 1];
    const r = document.querySelector('main').getBoundingClientRect();
    const page = document.createElement('div');
    page.style.cssText = 'position:fixed;overflow-y:auto;background:#fff;z-index:9999;left:' + r.left + 'px;top:' + r.top +
      'px;width:' + r.width + 'px;height:' + r.height + 'px';
    page.innerHTML = Array.from({ length: 3000 }, (_, i) => '<p style="margin:0;padding:8px 16px">Line ' + i + '</p>').join('');
    document.body.appendChild(page);
    const times = [];
    let last = null;
    const step = (t) => {
      if (last !== null) times.push(t - last);
      last = t;
      if (times.length >= 300) {
        page.remove();
        done(times);
        return;
      }
      page.scrollTop += 120;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);`);
  const floorSorted = [...floor].sort((x, y) => x - y);
  out.floorMedianMs = floorSorted[Math.floor(floorSorted.length / 2)];
  out.floorP95Ms = floorSorted[Math.floor(floorSorted.length * 0.95)];

  note('scrolled');
  const web = descendants(program.pid).filter((p) => p.comm.startsWith('WebKitWebProces'));
  out.programPeakMb = peakKb(program.pid) / 1024;
  out.webPeakMb = Math.max(...web.map((p) => peakKb(p.pid) ?? 0)) / 1024;

  // A restart restores the analysis just saved.
  await session.quit();
  await sleep(500);
  ({ session, launchToContentMs } = await launch(driver));
  out.restartToContentMs = launchToContentMs;
  await session.quit();
} finally {
  await driver.stop();
  home.remove();
}
console.log(JSON.stringify(out));
