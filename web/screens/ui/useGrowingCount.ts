import { useEffect, useState } from 'react';

/** Rows put on screen at once: more than a tall window shows. */
export const FIRST_ROWS = 40;
/** Rows added per frame after the first paint. */
export const MORE_ROWS = 120;

/**
 * How many of `total` rows to render: the first screenful (`first` rows) at once, the rest a
 * batch per frame after it is painted, so a list of hundreds opens as fast as a short one. A
 * list under others on the same screen passes what is left of the screenful, down to none.
 * Once grown, the count stays grown for later changes of the list (a reload after an action
 * does not shrink it).
 */
export function useGrowingCount(total: number, first = FIRST_ROWS): number {
  const [grown, setGrown] = useState(0);
  const count = first + grown;
  useEffect(() => {
    if (count >= total) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A frame, then a timer: the browser paints what is there before the next batch is added.
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setGrown((g) => g + MORE_ROWS), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [count, total]);
  return Math.min(count, total);
}
