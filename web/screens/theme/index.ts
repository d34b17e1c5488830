// Fonts ship inside the build (WOFF2 from npm), so pages never reach out to a font host.
import '@fontsource-variable/inter/wght.css';
import '@fontsource-variable/jetbrains-mono/wght.css';
import './theme.css';
import { THEME_KEY } from '../../storedNames';

export type Theme = 'dark' | 'light';

export const THEME_STORAGE_KEY = THEME_KEY;

/** The stored theme, "dark" when nothing usable is stored (the system scheme is not followed). */
export function readTheme(): Theme {
  try {
    const stored = window.localStorage.getItem(THEME_STORAGE_KEY);
    if (stored === 'light' || stored === 'dark') return stored;
  } catch {
    // storage may be blocked; fall through to the default
  }
  return 'dark';
}

/** Puts the theme class on the root element without animating every colour on the page. */
export function applyTheme(theme: Theme): void {
  const root = document.documentElement;
  root.classList.add('theme-switching');
  root.classList.remove('dark', 'light');
  root.classList.add(theme);
  root.style.colorScheme = theme;
  // Two frames: the first paints the new colours, the second re-enables transitions.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => root.classList.remove('theme-switching')),
  );
}

/** Follows a theme written by another window of the same origin. Returns the unsubscribe. */
export function followStoredTheme(): () => void {
  const onStorage = (e: StorageEvent) => {
    if (e.key === THEME_STORAGE_KEY || e.key === null) applyTheme(readTheme());
  };
  window.addEventListener('storage', onStorage);
  return () => window.removeEventListener('storage', onStorage);
}
