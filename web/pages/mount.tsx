// The one way a page starts: the theme's styles and fonts, then the page's element rendered
// into #root under StrictMode.
import { StrictMode, type ReactNode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { followStoredTheme } from '../screens/theme';

export interface MountOptions {
  /** Follow a theme change made in another window of the same origin. */
  followTheme?: boolean;
  /**
   * Render at once rather than in a later task: the first frame then already holds the page,
   * instead of an empty page painted while the render waits its turn.
   */
  immediate?: boolean;
}

/**
 * Settles once the page's stylesheets are in, or at once (null) when they already are. A page
 * with static content lists them after it, where they do not hold its first paint; browsers run
 * the page's script only after them anyway, and this makes sure of it in any engine, so the
 * first screen is never drawn unstyled.
 */
export function stylesheetsLoaded(doc: Document = document): Promise<void> | null {
  const pending = [...doc.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].filter(
    (link) => link.sheet === null,
  );
  if (pending.length === 0 || doc.readyState === 'complete') return null;
  return new Promise<void>((settle) => {
    let left = pending.length;
    const one = () => {
      left -= 1;
      if (left === 0) settle();
    };
    for (const link of pending) {
      // A stylesheet that fails leaves the page as usable as it was: render regardless.
      link.addEventListener('load', one, { once: true });
      link.addEventListener('error', one, { once: true });
    }
    // One that had failed already fires nothing more; the window's load comes after all of them.
    doc.defaultView?.addEventListener('load', () => settle(), { once: true });
  });
}

export function mount(page: ReactNode, options: MountOptions = {}): void {
  if (options.followTheme) followStoredTheme();
  const root = createRoot(document.getElementById('root')!);
  const render = () => root.render(<StrictMode>{page}</StrictMode>);
  const styles = stylesheetsLoaded();
  if (styles) void styles.then(() => flushSync(render));
  else if (options.immediate) flushSync(render);
  else render();
}
