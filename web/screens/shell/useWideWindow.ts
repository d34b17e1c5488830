import { useSyncExternalStore } from 'react';
import { WIDE_MIN_PX } from './navigation';

const QUERY = `(min-width: ${WIDE_MIN_PX}px)`;

// One query list for the page: its `matches` follows the window, and every render of the shell
// reads it, which with a new list each time meant a media query parsed per keystroke.
let media: MediaQueryList | null = null;
const wideQuery = () => (media ??= window.matchMedia(QUERY));

function subscribe(onChange: () => void): () => void {
  const list = wideQuery();
  list.addEventListener('change', onChange);
  return () => list.removeEventListener('change', onChange);
}

/** Whether the window is at least 1024 px wide, following resizes. */
export function useWideWindow(): boolean {
  return useSyncExternalStore(
    subscribe,
    () => wideQuery().matches,
    () => true,
  );
}
