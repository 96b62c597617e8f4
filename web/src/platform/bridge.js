// The page's only way to the program and to the platform services.
//
// Every call is a promise: it resolves with the JSON answer or rejects with
// the error value (for the program's own commands, the error text). The page
// never touches the web view's message API directly; the desktop shell
// answers the messages sent here.
import { HeldAnswer, keepAnswerText } from './answerText.js';

// The desktop shell listens in a script world of its own, out of the page's
// reach: a call is a "tallyfin:call" event on the document whose detail is
// "{id}:{message JSON}"; the shell cancels the event to show that it took
// it, and answers with a "tallyfin:reply" event whose detail is
// "{id}:{answer JSON}", the answer being {ok: true, value} or {ok: false, error}.
const pending = new Map();
let nextCall = 1;
let replyListening = false;

// The shell writes a command's answer value verbatim after this prefix. It
// keeps an object answer's text itself and says so with "held", the token
// that a later call names to have the text put in a HeldAnswer's place.
const okPrefix = '{"ok":true,"value":{';

// Answers a command's object value: the shell keeps its text under the
// token "held" (a shell that keeps nothing leaves the page the text).
// `held` and `told`: the HeldAnswer already made for it, and whether its
// head has been told already.
function keepCommandAnswer(call, answer, envelope, held = null, told = false) {
  if (!call.command || !answer?.ok || answer.value === null || typeof answer.value !== 'object') return;
  if (typeof answer.held === 'string') {
    held ??= new HeldAnswer(answer.held);
    if (!told) tellHeld(call.name, answer.value, held);
    keepAnswerText(answer.value, held);
  } else if (envelope.startsWith(okPrefix)) {
    keepAnswerText(answer.value, envelope.slice(okPrefix.length - 1, -1));
  }
}

// Those told of every object answer of a command that the shell holds, as
// soon as its head is in: {command, head, held}, where head holds the
// answer's leading members up to its first long one (all of a small
// answer) and held is the HeldAnswer that the answer's value will carry.
// A big answer's head comes while its long members are still on their way.
const heldListeners = new Set();

export function onAnswerHeld(listener) {
  heldListeners.add(listener);
  return () => heldListeners.delete(listener);
}

function tellHeld(command, head, held) {
  for (const listener of [...heldListeners]) {
    try {
      listener({ command, head, held });
    } catch (error) {
      console.error('A listener of held answers failed:', error);
    }
  }
}

// The parts of the leading members of an object plan that each came as one
// part, up to the first member that came in several.
function headParts(plan) {
  const out = [];
  if (!Array.isArray(plan?.o)) return out;
  for (const [, member] of plan.o) {
    if (typeof member !== 'number') break;
    out.push(member);
  }
  return out;
}

function settle(call, answer) {
  if (answer && answer.ok) call.resolve(answer.value);
  else call.reject(answer ? answer.error : 'The desktop shell sent no answer.');
}

// The part numbers of a plan, in order.
function planParts(plan, out = []) {
  if (typeof plan === 'number') out.push(plan);
  else if (Array.isArray(plan?.o)) for (const [, member] of plan.o) planParts(member, out);
  else if (Array.isArray(plan?.a)) for (const entry of plan.a) planParts(entry, out);
  else if (Array.isArray(plan?.s)) for (const entry of plan.s) planParts(entry, out);
  else throw new SyntaxError('The answer came with a plan that cannot be read.');
  return out;
}

function setMember(target, key, value) {
  // JSON.parse makes "__proto__" an own member; plain assignment would not.
  if (key === '__proto__') {
    Object.defineProperty(target, key, { value, enumerable: true, writable: true, configurable: true });
  } else {
    target[key] = value;
  }
}

// The value that a plan and its parsed parts make: exactly what parsing
// the whole text would give, members in the same order.
function assemble(plan, parts) {
  if (typeof plan === 'number') return parts[plan];
  if (plan.s) return plan.s.map((part) => parts[part]).join('');
  if (plan.o) {
    const out = {};
    for (const [key, member] of plan.o) setMember(out, key, assemble(member, parts));
    return out;
  }
  const out = [];
  for (const entry of plan.a) {
    if (typeof entry === 'number') for (const element of parts[entry]) out.push(element);
    else out.push(assemble(entry, parts));
  }
  return out;
}

// How many parts of a big answer the page asks for at a time.
const partsInFlight = 2;

// A big answer comes as {ok: true, held, size, parts} without its value:
// the page asks the shell for each part as a call of its own (each parsed
// when it comes, so the window draws between them), then puts them
// together as the plan says. The head is told as soon as its parts are in.
async function settleInParts(call, answer, envelope) {
  const held = new HeldAnswer(answer.held);
  const leading = call.command ? headParts(answer.parts) : [];
  try {
    const numbers = planParts(answer.parts);
    const parts = [];
    let headLeft = leading.length;
    const arrived = (part) => {
      if (headLeft === 0 || !leading.includes(part) || --headLeft > 0) return;
      const head = {};
      for (const [key, member] of answer.parts.o.slice(0, leading.length)) setMember(head, key, parts[member]);
      tellHeld(call.name, head, held);
    };
    // A few parts in flight: the shell prepares the next while the page
    // parses one, and replies that arrive together are parsed in one task,
    // so asking for all at once would hold the window again.
    let next = 0;
    const ask = async () => {
      while (next < numbers.length) {
        const part = numbers[next++];
        parts[part] = await postToShell({ kind: 'answerPart', held: answer.held, part });
        arrived(part);
      }
    };
    await Promise.all(Array.from({ length: partsInFlight }, ask));
    answer.value = assemble(answer.parts, parts);
  } catch (error) {
    call.reject(String(error));
    return;
  }
  // When a big answer became the page's, and its length (for measuring).
  performance.mark?.('tallyfin:answer-in-parts', { detail: answer.size });
  delete answer.parts;
  delete answer.size;
  keepCommandAnswer(call, answer, envelope, held, leading.length > 0);
  settle(call, answer);
}

function onReply(event) {
  const text = event.detail;
  if (typeof text !== 'string') return;
  const colon = text.indexOf(':');
  const id = Number(text.slice(0, colon));
  const call = pending.get(id);
  if (!call) return;
  pending.delete(id);
  const envelope = text.slice(colon + 1);
  let answer;
  try {
    answer = JSON.parse(envelope);
  } catch (error) {
    call.reject(String(error));
    return;
  }
  if (answer?.ok && answer.parts !== undefined && typeof answer.held === 'string') {
    settleInParts(call, answer, envelope);
    return;
  }
  keepCommandAnswer(call, answer, envelope);
  settle(call, answer);
}

// The message's JSON text. A HeldAnswer among the arguments goes as null,
// and the message lists beside its arguments where each one was, as
// {answer, path} with the path of keys and indexes inside args.
export function messageText(message) {
  const held = [];
  const paths = new Map();
  const text = JSON.stringify(message, function (key, value) {
    if (this === message && key === 'args') {
      if (value !== null && typeof value === 'object') paths.set(value, []);
      return value;
    }
    const path = paths.get(this);
    if (value instanceof HeldAnswer) {
      if (!path) throw new Error('A held answer can only be sent among the arguments.');
      held.push({ answer: value.token, path: [...path, Array.isArray(this) ? Number(key) : key] });
      return null;
    }
    if (path && value !== null && typeof value === 'object') {
      paths.set(value, [...path, Array.isArray(this) ? Number(key) : key]);
    }
    return value;
  });
  if (held.length === 0) return text;
  return `${text.slice(0, -1)},"heldAnswers":${JSON.stringify(held)}}`;
}

function postToShell(message) {
  const doc = globalThis.document;
  if (!doc || typeof globalThis.CustomEvent !== 'function') {
    return Promise.reject('The desktop shell is not available.');
  }
  if (!replyListening) {
    doc.addEventListener('tallyfin:reply', onReply);
    replyListening = true;
  }
  const id = nextCall++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve, reject, command: message.kind === 'command', name: message.command });
    let text;
    try {
      text = messageText(message);
    } catch (error) {
      pending.delete(id);
      reject(String(error));
      return;
    }
    const event = new CustomEvent('tallyfin:call', { detail: `${id}:${text}`, cancelable: true });
    const taken = !doc.dispatchEvent(event);
    if (!taken) {
      pending.delete(id);
      reject('The desktop shell is not available.');
    }
  });
}

function post(message) {
  // A handler in the page's own world (a stand-in shell for demos and tests)
  // takes precedence over the desktop shell's channel.
  const handler = globalThis.window?.webkit?.messageHandlers?.tallyfin;
  if (handler) {
    return handler.postMessage(message);
  }
  return postToShell(message);
}

// A program command (count_orders_rows, parse_amazon_reports, write_text_file, ...).
export function invoke(command, args = {}) {
  return post({ kind: 'command', command, args });
}

// A platform plugin call, e.g. plugin('sql', 'select', { db, query, values }).
export function plugin(name, command, args = {}) {
  return post({ kind: 'plugin', plugin: name, command, args });
}

export const sql = {
  load: (db) => plugin('sql', 'load', { db }),
  select: (db, query, values = []) => plugin('sql', 'select', { db, query, values }),
  execute: (db, query, values = []) => plugin('sql', 'execute', { db, query, values }),
  close: (db) => plugin('sql', 'close', { db }),
};

export const dialog = {
  // { options: { multiple, filters: [{ name, extensions }] } } → null, a path or a list of paths
  open: (options = {}) => plugin('dialog', 'open', { options }),
  // { options: { defaultPath, filters } } → null or a path
  save: (options = {}) => plugin('dialog', 'save', { options }),
  message: (message, options = {}) => plugin('dialog', 'message', { message, options }),
  ask: (message, options = {}) => plugin('dialog', 'ask', { message, options }),
};

export const app = {
  getVersion: () => plugin('app', 'version'),
  getName: () => plugin('app', 'name'),
  getIdentifier: () => plugin('app', 'identifier'),
  getShellVersion: () => plugin('app', 'shell_version'),
  getInstallerKind: () => plugin('app', 'installer_kind'),
};

export const processControl = {
  relaunch: () => plugin('process', 'restart'),
};

export const updater = {
  // → null, or { version, currentVersion, date, body, rid }
  check: (options = {}) => plugin('updater', 'check', options),
  // onEvent receives { event: 'Started' | 'Progress' | 'Finished', data }
  downloadAndInstall: (rid, onEvent) => {
    const channel = events.channel(onEvent);
    return plugin('updater', 'download_and_install', { rid, onEvent: channel.id }).finally(
      channel.close,
    );
  },
};

// Events sent by the shell: the window's drag-and-drop events and channels.
const listeners = new Map();
let nextChannel = 1;

function deliver(eventName, payload) {
  const set = listeners.get(eventName);
  if (set) for (const fn of [...set]) fn({ event: eventName, payload });
}
if (globalThis.window) {
  globalThis.window.__tallyfinDeliver = deliver;
}

export const events = {
  // Subscribes to a shell event; answers a function that ends the subscription.
  async listen(eventName, handler) {
    let set = listeners.get(eventName);
    if (!set) listeners.set(eventName, (set = new Set()));
    set.add(handler);
    try {
      await plugin('event', 'listen', { event: eventName });
    } catch (error) {
      set.delete(handler);
      if (set.size === 0) listeners.delete(eventName);
      throw error;
    }
    return () => {
      set.delete(handler);
      if (set.size === 0) {
        listeners.delete(eventName);
        plugin('event', 'unlisten', { event: eventName }).catch(() => {});
      }
    };
  },
  channel(handler) {
    const id = `channel-${nextChannel++}`;
    const fn = (e) => handler(e.payload);
    let set = listeners.get(id);
    if (!set) listeners.set(id, (set = new Set()));
    set.add(fn);
    return { id, close: () => listeners.delete(id) };
  },
};

// The window's file drag-and-drop events: handler gets
// { type: 'enter' | 'over' | 'drop' | 'leave', paths, position: { x, y } }
// with the position in physical pixels. Answers the function that unsubscribes.
export function onDragDropEvent(handler) {
  return events.listen('drag-drop', (e) => handler({ payload: e.payload }));
}
