import { describe, expect, it } from 'vitest';
import { RowSlots } from './rowSlots';

const range = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('row slots', () => {
  // Each step is a window of indices; after each, every index has a slot of its own, kept indices
  // keep theirs, and no more slots exist than the largest window needed.
  it.each([
    ['scrolling down by a few rows', [range(0, 9), range(3, 12), range(8, 17)], 10],
    ['scrolling up', [range(20, 29), range(15, 24), range(0, 9)], 10],
    ['a jump far away', [range(0, 9), range(500, 509)], 10],
    [
      'a window that grows, then shrinks',
      [range(0, 9), range(0, 14), range(5, 9), range(5, 12)],
      15,
    ],
    [
      'a window with a gap (a sticky heading far above)',
      [
        [0, ...range(40, 48)],
        [0, ...range(44, 52)],
      ],
      10,
    ],
  ])('%s', (_name, windows, most) => {
    const slots = new RowSlots();
    let before = new Map<number, number>();
    let made = new Set<number>();
    for (const window of windows) {
      const now = slots.assign(window);
      expect([...now.keys()].sort((a, b) => a - b)).toEqual([...window].sort((a, b) => a - b));
      expect(new Set(now.values()).size).toBe(window.length);
      for (const [index, slot] of before) if (now.has(index)) expect(now.get(index)).toBe(slot);
      made = new Set([...made, ...now.values()]);
      before = now;
    }
    expect(made.size).toBe(most);
  });

  it('gives the same slots again for the same window', () => {
    const slots = new RowSlots();
    const first = slots.assign(range(4, 12));
    expect(slots.assign(range(4, 12))).toEqual(first);
  });
});
