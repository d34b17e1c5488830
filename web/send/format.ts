// Wording for expiry times and view counts on the send and receive pages.

/** "1 view", "0 views", "3 views". */
export function viewsLabel(n: number): string {
  return `${n} ${n === 1 ? 'view' : 'views'}`;
}

function parseTime(text: string): number | null {
  const t = Date.parse(text);
  return Number.isNaN(t) ? null : t;
}

/** "in 5 minutes", "in 2 hours", "in 7 days"; "expired" when past, "soon" when unreadable. */
export function expiresInWords(text: string, now: Date | number = Date.now()): string {
  const at = parseTime(text);
  if (at === null) return 'soon';
  const nowMs = typeof now === 'number' ? now : now.getTime();
  if (at <= nowMs) return 'expired';
  let n = Math.round((at - nowMs) / 60_000);
  let unit = 'minute';
  if (n >= 60) {
    n = Math.round(n / 60);
    unit = 'hour';
    if (n >= 24) {
      n = Math.round(n / 24);
      unit = 'day';
    }
  }
  return `in ${n} ${unit}${n === 1 ? '' : 's'}`;
}

/** The time in the user's locale, e.g. "16 Dec 2026, 14:05"; unreadable text comes back as is. */
export function absoluteTime(text: string): string {
  const at = parseTime(text);
  if (at === null) return text;
  return new Date(at).toLocaleString(undefined, {
    day: '2-digit',
    month: 'short',
    year: 'numeric',
    hour: '2-digit',
    minute: '2-digit',
  });
}

/** The secret field's counter: "1023 B", "1.0 KB" from 1024 bytes on. */
export function sizeLabel(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KB`;
}
