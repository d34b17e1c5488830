// Auto-lock: the inactivity limit the user chose (kept in local storage) and the timer that
// locks the vault once the page has seen no activity for that long.
import { AUTO_LOCK_OPTIONS, DEFAULT_AUTO_LOCK_MINUTES } from './autoLockOptions';
import type { Clock, KeyValueStorage, PageEvents } from './platform';

import { AUTO_LOCK_CHOSEN_KEY, AUTO_LOCK_MINUTES_KEY } from '../storedNames';
const ACTIVITY_EVENTS = ['mousemove', 'keydown', 'pointerdown', 'scroll', 'focus'];

/** The stored limit, when the user chose one and it is still an option; the default otherwise. */
export function readAutoLockSetting(storage: KeyValueStorage | null): number {
  try {
    if (storage?.getItem(AUTO_LOCK_CHOSEN_KEY) === '1') {
      const raw = storage.getItem(AUTO_LOCK_MINUTES_KEY);
      const value = raw === null || raw.trim() === '' ? NaN : Number(raw);
      if (AUTO_LOCK_OPTIONS.includes(value)) return value;
    }
  } catch {
    // Unreadable storage: keep the default.
  }
  return DEFAULT_AUTO_LOCK_MINUTES;
}

export function writeAutoLockSetting(storage: KeyValueStorage | null, minutes: number): void {
  try {
    storage?.setItem(AUTO_LOCK_MINUTES_KEY, String(minutes));
    storage?.setItem(AUTO_LOCK_CHOSEN_KEY, '1');
  } catch {
    // The limit still applies to this session.
  }
}

export interface InactivityOptions {
  /** Whether the timer may run at all (the vault is unlocked). */
  armed(): boolean;
  minutes(): number;
  /** The limit passed without activity. */
  onIdle(): void;
}

/** Restarted by every sign of the user; fires `onIdle` once the limit passes without one. */
export class InactivityTimer {
  private timer: unknown = null;
  private listeners: Array<() => void> = [];

  constructor(
    private readonly clock: Clock,
    private readonly events: PageEvents | null,
    private readonly options: InactivityOptions,
  ) {}

  activate(): void {
    this.deactivate();
    this.restart();
    if (!this.events) return;
    const onActivity = () => this.restart();
    for (const type of ACTIVITY_EVENTS) this.listeners.push(this.events.onWindow(type, onActivity));
    this.listeners.push(this.events.onDocument('visibilitychange', onActivity));
  }

  deactivate(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
    for (const off of this.listeners.splice(0)) off();
  }

  /** Starts the limit over, with the current number of minutes. */
  restart(): void {
    if (!this.options.armed()) return;
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      this.options.onIdle();
    }, this.options.minutes() * 60_000);
  }
}
