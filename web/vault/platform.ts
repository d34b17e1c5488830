// The page facilities the vault engine needs, behind small interfaces so that the engine runs
// in Node and tests can drive focus, visibility, clipboard and storage themselves.

export interface ChoiceNotice {
  message: string;
  description: string;
  durationMs: number;
  actionLabel: string;
  cancelLabel: string;
  onAction: () => void;
  onCancel: () => void;
}

export interface Notifier {
  success(message: string, description?: string): void;
  error(message: string, description?: string): void;
  info(message: string, description?: string): void;
  /** A notification with one action and one cancel choice; neither runs when it is dismissed. */
  choice(notice: ChoiceNotice): void;
}

export interface ClipboardAccess {
  writeText(text: string): Promise<void>;
  readText(): Promise<string>;
}

/** The subset of Web Storage the engine uses; any call may throw (private mode, quota). */
export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export interface PageEvents {
  /** Listens on the window; returns the function that stops listening. */
  onWindow(type: string, listener: () => void): () => void;
  /** Listens on the document. */
  onDocument(type: string, listener: () => void): () => void;
  isHidden(): boolean;
}

export interface Clock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  setInterval(fn: () => void, ms: number): unknown;
  clearInterval(handle: unknown): void;
}

export interface Platform {
  notifier: Notifier;
  clipboard: ClipboardAccess | null;
  localStorage: KeyValueStorage | null;
  sessionStorage: KeyValueStorage | null;
  events: PageEvents | null;
  clock: Clock;
}

export const silentNotifier: Notifier = {
  success() {},
  error() {},
  info() {},
  choice() {},
};

// Looked up at every call so that test fake timers installed after construction still apply.
export const globalClock: Clock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  setInterval: (fn, ms) => globalThis.setInterval(fn, ms),
  clearInterval: (h) => globalThis.clearInterval(h as ReturnType<typeof setInterval>),
};

function storageOf(name: 'localStorage' | 'sessionStorage'): KeyValueStorage | null {
  try {
    const s = (globalThis as unknown as Record<string, Storage | undefined>)[name];
    return s ?? null;
  } catch {
    // Some embedders throw on mere access when storage is disabled.
    return null;
  }
}

/** The facilities of the page the engine runs in (whatever of them exists). */
export function browserPlatform(notifier: Notifier = silentNotifier): Platform {
  const hasDom = typeof window !== 'undefined' && typeof document !== 'undefined';
  const clip = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  return {
    notifier,
    clipboard: clip
      ? {
          writeText: (t) => navigator.clipboard.writeText(t),
          readText: () => navigator.clipboard.readText(),
        }
      : null,
    localStorage: storageOf('localStorage'),
    sessionStorage: storageOf('sessionStorage'),
    events: hasDom
      ? {
          onWindow(type, listener) {
            window.addEventListener(type, listener, { passive: true });
            return () => window.removeEventListener(type, listener);
          },
          onDocument(type, listener) {
            document.addEventListener(type, listener);
            return () => document.removeEventListener(type, listener);
          },
          isHidden: () => document.visibilityState === 'hidden',
        }
      : null,
    clock: globalClock,
  };
}
