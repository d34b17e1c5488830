import { useEffect, useMemo } from 'react';
import { listSearcher, prepareSearch, type DecryptedItem } from '../../vault';
import { filterItemList, searchKey, sortByUpdated, type Nav } from './navigation';

const plainOf = (item: DecryptedItem) => item.plain;

/**
 * The list the middle column shows, recomputed in steps so that a keystroke redoes only what it
 * changes: the kept items and their date order stay while the search text changes, and a search
 * text of the same words returns the very same list, so nothing below re-renders for it.
 */
export function useItemList(
  items: readonly DecryptedItem[],
  nav: Nav,
  search: string,
  category: string,
): DecryptedItem[] {
  const kept = useMemo(() => filterItemList(items, nav, category), [items, nav, category]);
  const byDate = useMemo(() => sortByUpdated(kept), [kept]);
  // A key that extends the text ranks only what the text before it matched, and a text typed
  // again (a key deleted) gives back the list it gave before.
  const searcher = useMemo(() => listSearcher(kept, plainOf), [kept]);
  const key = searchKey(search);
  const list = useMemo(() => (key === '' ? byDate : searcher(key)), [searcher, byDate, key]);
  usePreparedSearch(items);
  return list;
}

// Slices of idle time short enough that a key pressed meanwhile waits at most this long.
const SLICE_MS = 8;

/**
 * Builds the items' search entries in idle moments after they change, so that the first
 * keystroke in a large vault finds them ready instead of building them all at once.
 */
function usePreparedSearch(items: readonly DecryptedItem[]) {
  useEffect(() => {
    let next = 0;
    let handle = 0;
    const idle = typeof window.requestIdleCallback === 'function';
    const step = () => {
      const until = performance.now() + SLICE_MS;
      while (next < items.length && performance.now() < until) prepareSearch(items[next++].plain);
      if (next < items.length) schedule();
    };
    const schedule = () => {
      handle = idle
        ? window.requestIdleCallback(step, { timeout: 1000 })
        : window.setTimeout(step, 16);
    };
    schedule();
    return () => (idle ? window.cancelIdleCallback(handle) : window.clearTimeout(handle));
  }, [items]);
}
