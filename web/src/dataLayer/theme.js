// The light or dark theme, remembered in local storage under "theme".
import { useEffect, useState } from 'preact/hooks';

export const themeKey = 'theme';

// The accent colour `--bar` of each theme (page-header icons, busy bar, dashboard bars).
export const barColors = { light: '#2a78d6', dark: '#3987e5' };

function storage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

function initialDark() {
  const stored = storage()?.getItem(themeKey);
  if (stored === 'dark') return true;
  if (stored === 'light') return false;
  return Boolean(globalThis.matchMedia?.('(prefers-color-scheme: dark)')?.matches);
}

// [dark, setDark]: the class "dark" on the root element follows the flag,
// and the flag is stored after the first drawing and after every change.
export function useDarkMode() {
  const [dark, setDark] = useState(initialDark);
  useEffect(() => {
    document.documentElement.classList.toggle('dark', dark);
    try {
      storage()?.setItem(themeKey, dark ? 'dark' : 'light');
    } catch {
      // A full or unavailable store only loses the remembered theme.
    }
  }, [dark]);
  return [dark, setDark];
}
