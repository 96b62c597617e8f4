// The text that a command's object answer (an analysis report) came in,
// kept until the page takes it: saving a report just answered then stores
// that text as it came instead of writing the whole object out again.
// Taking it drops it, so the text is not held beside the report for longer.
//
// The desktop shell keeps the text itself and the page keeps a HeldAnswer,
// which the bridge sends in the text's place: the shell puts the text there
// before the call runs, so the report does not cross the bridge again. A
// shell that keeps nothing leaves the page the text.
const texts = new WeakMap();

// The shell's refusal of a HeldAnswer that it no longer holds (a newer
// answer came, or the text was used already).
export const heldAnswerGoneText =
  'The program no longer holds that answer: it is kept for one use, until the next one comes.';

export class HeldAnswer {
  #token;
  constructor(token) {
    this.#token = token;
    Object.freeze(this);
  }
  get token() {
    return this.#token;
  }
}

export function keepAnswerText(value, text) {
  if (value !== null && typeof value === 'object') texts.set(value, text);
}

// The text (a string or a HeldAnswer), or undefined, left in place.
export function answerTextOf(value) {
  if (value === null || typeof value !== 'object') return undefined;
  return texts.get(value);
}

// The text (a string or a HeldAnswer), or undefined.
export function takeAnswerText(value) {
  if (value === null || typeof value !== 'object') return undefined;
  const text = texts.get(value);
  texts.delete(value);
  return text;
}
