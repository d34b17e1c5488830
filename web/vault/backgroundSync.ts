// Keeps an unlocked vault fresh: a sync every 15 seconds, and one when the window comes back
// into view, at most every 5 seconds so that switching windows does not flood the service.
import type { Clock, PageEvents } from './platform';

export const SYNC_INTERVAL_MS = 15_000;
export const FOCUS_SYNC_MIN_MS = 5_000;

export class BackgroundSync {
  private interval: unknown = null;
  private lastFocusSync = Number.NEGATIVE_INFINITY;
  private listeners: Array<() => void> = [];

  constructor(
    private readonly clock: Clock,
    private readonly events: PageEvents | null,
    private readonly sync: () => void,
    /** Whether a focus may start a sync (the vault is unlocked). */
    private readonly armed: () => boolean,
  ) {}

  activate(): void {
    this.deactivate();
    this.interval = this.clock.setInterval(this.sync, SYNC_INTERVAL_MS);
    this.lastFocusSync = Number.NEGATIVE_INFINITY;
    if (!this.events) return;
    const onFocus = () => this.focused();
    this.listeners.push(this.events.onWindow('focus', onFocus));
    this.listeners.push(this.events.onDocument('visibilitychange', onFocus));
  }

  deactivate(): void {
    if (this.interval !== null) this.clock.clearInterval(this.interval);
    this.interval = null;
    for (const off of this.listeners.splice(0)) off();
  }

  private focused(): void {
    if (!this.armed()) return;
    if (this.events?.isHidden()) return;
    const now = this.clock.now();
    if (now - this.lastFocusSync < FOCUS_SYNC_MIN_MS) return;
    this.lastFocusSync = now;
    this.sync();
  }
}
