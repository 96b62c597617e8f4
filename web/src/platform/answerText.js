// The JSON text that a command's object answer (an analysis report) was read
// from, kept until the page takes it: saving a report just answered then
// sends that text as it came instead of writing the whole object out again.
// Taking it drops it, so the text is not held beside the report for longer.
const texts = new WeakMap();

export function keepAnswerText(value, text) {
  if (value !== null && typeof value === 'object') texts.set(value, text);
}

export function takeAnswerText(value) {
  if (value === null || typeof value !== 'object') return undefined;
  const text = texts.get(value);
  texts.delete(value);
  return text;
}
