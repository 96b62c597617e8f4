// Small text helpers shared by the views.

// The last component of a path, split at both "/" and "\".
export function fileBaseName(path) {
  const parts = String(path ?? '').split(/[/\\]/);
  return parts[parts.length - 1];
}

// The text to show for a rejection: a text as it is, an error's message,
// anything else converted to text.
export function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && typeof reason.message === 'string') {
    return reason.message;
  }
  return String(reason);
}

const SMALL_WORDS = new Set(['and', 'of', 'the']);

// The display form of a delivery state: short codes upper-cased (TN), other
// names in title case with "and", "of", "the" kept lower inside the name
// (JAMMU AND KASHMIR gives Jammu and Kashmir).
export function stateName(state) {
  const text = String(state ?? '').trim();
  if ([...text].length <= 3) return text.toUpperCase();
  return text
    .toLowerCase()
    .split(/\s+/)
    .map((word, i) => {
      if (i > 0 && SMALL_WORDS.has(word)) return word;
      const [first, ...rest] = [...word];
      return first.toUpperCase() + rest.join('');
    })
    .join(' ');
}
