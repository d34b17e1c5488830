/**
 * Keys for the rows of a virtual list that lend their elements on: a row scrolled out of the
 * window gives its slot, and with it its rendered element, to a row scrolled in, which is then
 * updated where it stands instead of one element being taken down and another built. A row that
 * stays in the window keeps its slot, so a new list under the same window (a keystroke in a
 * search) updates each row in place too.
 */
export class RowSlots {
  private slotOf = new Map<number, number>();
  /** slots made before and not held now, kept for the windows to come */
  private free: number[] = [];
  private made = 0;

  /** The slot of each of `indices` (each index given once; any order). */
  assign(indices: readonly number[]): Map<number, number> {
    const wanted = new Set(indices);
    const next = new Map<number, number>();
    const free = this.free;
    for (const [index, slot] of this.slotOf) {
      if (wanted.has(index)) next.set(index, slot);
      else free.push(slot);
    }
    // Freed slots go to the new indices in order, the lowest slot first, so that which element a
    // row gets does not depend on the order the old rows were kept in.
    free.sort((a, b) => b - a);
    for (const index of indices) {
      if (!next.has(index)) next.set(index, free.pop() ?? this.made++);
    }
    this.slotOf = next;
    return next;
  }
}
