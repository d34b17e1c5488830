// The one clipboard of the application. Whatever it copies is cleared again after 30 seconds,
// unless the user has copied something else meanwhile: only its own text is ever removed.
import { globalClock, type ClipboardAccess, type Clock } from './platform';

export const CLIPBOARD_CLEAR_MS = 30_000;

export class ClipboardService {
  private clearTimer: unknown = null;

  constructor(
    private readonly access: ClipboardAccess | null,
    private readonly clock: Clock,
  ) {}

  /** Copies and schedules the clear; false when the clipboard refused (nothing is scheduled). */
  async copy(text: string): Promise<boolean> {
    const access = this.access;
    try {
      if (!access) throw new Error('no clipboard');
      await access.writeText(text);
    } catch {
      return false;
    }
    // One pending clear at a time: a newer copy takes the place of the older one.
    if (this.clearTimer !== null) this.clock.clearTimeout(this.clearTimer);
    this.clearTimer = this.clock.setTimeout(() => {
      this.clearTimer = null;
      void this.clearIfStill(access, text);
    }, CLIPBOARD_CLEAR_MS);
    return true;
  }

  private async clearIfStill(access: ClipboardAccess, text: string): Promise<void> {
    let current: string | null;
    try {
      current = await access.readText();
    } catch {
      // Unreadable (no permission to read): clear anyway rather than leave a secret behind.
      current = null;
    }
    if (current !== null && current !== text) return;
    try {
      await access.writeText('');
    } catch {
      // Refused: the text stays until something else is copied over it.
    }
  }
}

// Looked up at every call: the page may gain or lose clipboard access (and tests replace it).
const navigatorClipboard: ClipboardAccess = {
  writeText(text) {
    const clip = globalThis.navigator?.clipboard;
    if (!clip) return Promise.reject(new Error('no clipboard'));
    return clip.writeText(text);
  },
  readText() {
    const clip = globalThis.navigator?.clipboard;
    if (!clip) return Promise.reject(new Error('no clipboard'));
    return clip.readText();
  },
};

let page: ClipboardService | null = null;

/** The page's clipboard service, shared by the vault and every copy button. */
export function pageClipboard(): ClipboardService {
  page ??= new ClipboardService(navigatorClipboard, globalClock);
  return page;
}
