// One-shot hand-over of a secret from the item view to the send page, through the page
// session's storage so it never outlives the browsing session.

import { SEND_PREFILL_KEY } from '../storedNames';

export const PREFILL_STORAGE_KEY = SEND_PREFILL_KEY;

function sessionStore(): Storage | null {
  return typeof sessionStorage === 'undefined' ? null : sessionStorage;
}

export function stashPrefill(text: string): void {
  try {
    sessionStore()?.setItem(PREFILL_STORAGE_KEY, text);
  } catch {
    // a full or blocked storage just means the send page starts empty
  }
}

/** The stashed text, removed as it is read; "" when there is none. */
export function takePrefill(): string {
  try {
    const store = sessionStore();
    if (!store) return '';
    const text = store.getItem(PREFILL_STORAGE_KEY);
    store.removeItem(PREFILL_STORAGE_KEY);
    return text ?? '';
  } catch {
    return '';
  }
}
