// The text forms of an email and a Secret Key: pure string work, free of the crypto library, so
// that the sign-in form can format what is typed before that library has loaded.

export const SECRET_KEY_ALPHABET = 'ABCDEFGHJKMNPQRSTUWXYZ23456789';
export const SECRET_KEY_PAYLOAD_LENGTH = 27;
export const SECRET_KEY_PLACEHOLDER = 'QX-XXXXXX-XXXXXX-XXXXX-XXXXX-XXXXX';
export const SECRET_KEY_GROUPS = [6, 6, 5, 5, 5];

// The whitespace that surrounds a pasted email or Secret Key, listed explicitly so that the
// result never depends on the engine's Unicode tables.
const WS =
  '\\u0009\\u000A\\u000B\\u000C\\u000D\\u0020\\u00A0\\u1680\\u2000-\\u200A\\u2028\\u2029\\u202F\\u205F\\u3000\\uFEFF';
const SURROUNDING_WS = new RegExp(`^[${WS}]+|[${WS}]+$`, 'g');

function trimWhitespace(text: string): string {
  return text.replace(SURROUNDING_WS, '');
}

/** Trimmed and lower-cased: the form of an email in every derivation and request. */
export function normalizeEmail(email: string): string {
  return trimWhitespace(email).toLowerCase();
}

/**
 * The 27-character payload of a Secret Key as typed: trimmed, upper-cased, without its
 * "QX-" (or "QX") prefix and without dashes. Length and alphabet are not checked here.
 */
export function normalizeSecretKey(secretKey: string): string {
  let s = trimWhitespace(secretKey).toUpperCase();
  if (s.startsWith('QX-')) s = s.slice(3);
  else if (s.startsWith('QX')) s = s.slice(2);
  return s.replace(/-/g, '');
}

export function formatSecretKey(secretKey: string): string {
  const payload = normalizeSecretKey(secretKey);
  if (payload.length !== SECRET_KEY_PAYLOAD_LENGTH) {
    throw new Error(`Secret key payload must be 27 chars, got ${payload.length}`);
  }
  return groupPayload(payload);
}

export function groupPayload(payload: string): string {
  const groups: string[] = [];
  let at = 0;
  for (const size of SECRET_KEY_GROUPS) {
    groups.push(payload.slice(at, at + size));
    at += size;
  }
  return `QX-${groups.join('-')}`;
}
