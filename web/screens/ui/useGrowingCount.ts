import { useEffect, useState } from 'react';

/** Rows added per frame after the first paint. */
export const MORE_ROWS = 120;

/**
 * Rows put on screen at once: as many as the window's height holds at 32 px a row, more than a
 * list of controls ever shows in it (its rows are taller, and it sits under a heading).
 */
export function screenfulRows(): number {
  return Math.max(16, Math.ceil(window.innerHeight / 32));
}

/**
 * How many of `total` rows to render: the first screenful at once, the rest a batch per frame
 * after it is painted, so a list of hundreds opens as fast as a short one. A list under others
 * on the same screen passes how many rows they have (`above`), and gets what is left of the
 * screenful, down to none. Once grown, the count stays grown for later changes of the list (a
 * reload after an action does not shrink it).
 */
export function useGrowingCount(total: number, above = 0): number {
  const [screenful] = useState(screenfulRows);
  const [grown, setGrown] = useState(0);
  const count = Math.max(0, screenful - above) + grown;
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
