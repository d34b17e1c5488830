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

export function mount(page: ReactNode, options: MountOptions = {}): void {
  if (options.followTheme) followStoredTheme();
  const root = createRoot(document.getElementById('root')!);
  const render = () => root.render(<StrictMode>{page}</StrictMode>);
  if (options.immediate) flushSync(render);
  else render();
}
