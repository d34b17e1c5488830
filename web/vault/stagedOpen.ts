// Opening a large account in stages. The full sync's answer says, before anything is decrypted,
// which items the list shows first (not in the trash, most recently changed first), so those are
// decrypted and shown at once and the rest follows in short slices that leave the page free to
// paint and take input between them.
import type { DecryptedItem, VaultData } from './model';
import type { MergePlan } from './sync';

/** Enough items for the first screen of the list at any window height, with some to spare. */
export const FIRST_SCREEN_ITEMS = 200;
/** Work between two returns to the page: well inside one frame. */
export const SLICE_MS = 8;

export interface StageOptions {
  /** How many items the first stage decrypts. */
  firstItems?: number;
  /** Returns control to the page between slices; by default a task of its own. */
  yieldToPage?: () => Promise<void>;
  now?: () => number;
}

type Pending = ReturnType<MergePlan['pending']>[number];

/** The pending items the list shows first: not trashed, newest change first, at most `count`. */
export function firstScreen(pending: readonly Pending[], count: number): Pending[] {
  if (count <= 0) return [];
  const live = pending.filter((p) => !p.rec.deletedAt);
  // Timestamps are ISO strings of one format, so text order is time order.
  live.sort((a, b) =>
    a.rec.updatedAt < b.rec.updatedAt ? 1 : a.rec.updatedAt > b.rec.updatedAt ? -1 : 0,
  );
  return live.slice(0, count);
}

/** Decrypts what the first screen needs. */
export async function decodeFirstScreen(plan: MergePlan, count: number): Promise<void> {
  for (const p of firstScreen(plan.pending(), count)) await plan.decode(p);
}

/**
 * Decrypts the rest of the plan in slices. Stops, returning false, as soon as `current` says the
 * open no longer counts (a lock, another session); nothing decrypted after that is kept.
 */
export async function decodeRest(
  plan: MergePlan,
  current: () => boolean,
  options: StageOptions = {},
): Promise<boolean> {
  const pause = options.yieldToPage ?? yieldToPage;
  const now = options.now ?? (() => performance.now());
  let sliceStart = now();
  for (const p of plan.pending()) {
    if (now() - sliceStart >= SLICE_MS) {
      await pause();
      if (!current()) return false;
      sliceStart = now();
    }
    await plan.decode(p);
  }
  return current();
}

/**
 * The open's complete data, keeping what changed in the published state while the rest was being
 * decrypted: items an operation saved or created meanwhile stand in place of the copies in the
 * answer, items it dropped stay dropped, and vaults, organisations and the revision are the
 * state's own (every vault was already decoded in the first stage).
 */
export function completeOpen(full: VaultData, published: VaultData, now: VaultData): VaultData {
  if (now === published) return full;
  const shown = new Set(published.items.map((i) => i.id));
  const latest = new Map(now.items.map((i) => [i.id, i]));
  const vaults = new Set(now.vaults.map((v) => v.id));
  const items: DecryptedItem[] = [];
  const placed = new Set<string>();
  for (const item of full.items) {
    const mine = latest.get(item.id);
    // Shown in the first stage and gone from the state since: removed meanwhile.
    if (!mine && shown.has(item.id)) continue;
    const kept = mine ?? item;
    if (!vaults.has(kept.vaultId)) continue;
    items.push(kept);
    placed.add(item.id);
  }
  for (const item of now.items) if (!placed.has(item.id)) items.push(item);
  return { ...now, items };
}

/**
 * Ends the current task so that the page can paint and handle input before the next one. A
 * message task queues behind the timers and network callbacks already waiting, as it should: a
 * prioritised continuation (`scheduler.yield`) would hold them all back until the open ends.
 */
export function yieldToPage(): Promise<void> {
  if (typeof MessageChannel === 'function') {
    // Unlike a nested timer, a message task is not clamped to 4 ms.
    return new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => {
        channel.port1.close();
        resolve();
      };
      channel.port2.postMessage(null);
    });
  }
  return new Promise((resolve) => setTimeout(resolve, 0));
}
