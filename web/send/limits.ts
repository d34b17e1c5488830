// Limits of a send, shared by the page and the protocol.

/** Largest secret, in UTF-8 bytes of its text (shown as 100 KB). */
export const SECRET_MAX_BYTES = 102_400;

/** Largest view count offered. */
export const MAX_VIEWS_CEILING = 10;

/** The view counts a sender may choose; 1 is the default. */
export const VIEW_CHOICES: readonly number[] = [1, 2, 3, 5, 10].filter(
  (n) => n <= MAX_VIEWS_CEILING,
);

export interface ExpiryOption {
  label: string;
  seconds: number;
}

/** Lifetimes offered, in this order; the default is the third, "1 day". */
export const EXPIRY_OPTIONS: readonly ExpiryOption[] = [
  { label: '5 minutes', seconds: 300 },
  { label: '1 hour', seconds: 3600 },
  { label: '1 day', seconds: 86_400 },
  { label: '7 days', seconds: 604_800 },
];

export const DEFAULT_EXPIRY_SECONDS = EXPIRY_OPTIONS[2].seconds;

/** The size the limit is checked against: UTF-8 bytes, not characters. */
export function secretByteLength(text: string): number {
  return new TextEncoder().encode(text).length;
}
