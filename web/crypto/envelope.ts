import { AUTH_FAILURE, NOT_HANDLED, directOpener } from './directAead';
import { fromBase64Url, toBase64Url, utf8ToBytes } from './encoding';
import { readySodium, sodium, type Sodium } from './sodium';
import { KEY_BYTES, NONCE_BYTES, TAG_BYTES } from './xchacha20poly1305';

export const ENVELOPE_VERSION = 1;
export const ENVELOPE_ALG = 'xchacha20poly1305';

/** One authenticated encryption: XChaCha20-Poly1305 (IETF) with a fresh random nonce. */
export interface Envelope {
  v: typeof ENVELOPE_VERSION;
  alg: typeof ENVELOPE_ALG;
  /** 24-byte nonce, base64url. */
  n: string;
  /** Ciphertext with the 16-byte tag appended, base64url. */
  ct: string;
}

const EMPTY = new Uint8Array(0);

/** Renders an offending field value for an error message. */
export function renderValue(value: unknown): string {
  if (value !== null && typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

export function assertSize(field: string, bytes: Uint8Array, size: number): void {
  if (bytes.length !== size) {
    throw new Error(`${field} must be ${size} bytes, got ${bytes.length}`);
  }
}

export async function aeadEncrypt(
  key: Uint8Array,
  plaintext: Uint8Array,
  associatedData?: Uint8Array,
): Promise<Envelope> {
  const s = await sodium();
  const nonce = s.randombytes_buf(NONCE_BYTES);
  assertSize('key', key, KEY_BYTES);
  assertSize('nonce', nonce, NONCE_BYTES);
  const ct = s.crypto_aead_xchacha20poly1305_ietf_encrypt(
    plaintext,
    associatedData ?? EMPTY,
    null,
    nonce,
    key,
  );
  return { v: ENVELOPE_VERSION, alg: ENVELOPE_ALG, n: toBase64Url(nonce), ct: toBase64Url(ct) };
}

export async function aeadDecrypt(
  key: Uint8Array,
  envelope: Envelope,
  associatedData?: Uint8Array,
): Promise<Uint8Array> {
  return openEnvelope(readySodium() ?? (await sodium()), key, envelope, associatedData, copyOut);
}

const copyOut = (plaintext: Uint8Array): Uint8Array => plaintext.slice();

/**
 * Checks and decrypts an envelope, handing the plaintext to `read`; the plaintext is wiped as
 * soon as `read` returns, so `read` keeps a copy or a decoding of it. Associated data given as
 * text stands for its UTF-8 bytes. Fails exactly as `aeadDecrypt` does.
 */
export function openEnvelope<T>(
  s: Sodium,
  key: Uint8Array,
  envelope: Envelope,
  associatedData: Uint8Array | string | undefined,
  read: (plaintext: Uint8Array) => T,
): T {
  assertSize('key', key, KEY_BYTES);
  // Records may come straight from parsed JSON, so read the fields without trusting the type.
  const record = envelope as unknown as Record<string, unknown>;
  if (record.v !== ENVELOPE_VERSION) {
    throw new Error(`Unsupported envelope version: ${renderValue(record.v)}`);
  }
  if (record.alg !== ENVELOPE_ALG) {
    throw new Error(`Unsupported envelope algorithm: ${renderValue(record.alg)}`);
  }
  if (typeof record.n !== 'string') throw new Error('Envelope.n must be a string');
  if (typeof record.ct !== 'string') throw new Error('Envelope.ct must be a string');
  const ad = associatedData ?? EMPTY;
  const direct = directOpener(s);
  if (direct !== null) {
    const out = direct.open(key, record.n, record.ct, ad, read);
    if (out !== NOT_HANDLED) return out;
  }
  // The library's wrapper, and the reference checks in their order for text the direct path
  // left alone.
  const nonce = fromBase64Url(record.n);
  const ct = fromBase64Url(record.ct);
  assertSize('nonce', nonce, NONCE_BYTES);
  if (ct.length < TAG_BYTES) throw new Error('ciphertext is too short');
  let plaintext: Uint8Array;
  try {
    plaintext = s.crypto_aead_xchacha20poly1305_ietf_decrypt(
      null,
      ct,
      typeof ad === 'string' ? utf8ToBytes(ad) : ad,
      nonce,
      key,
    );
  } catch {
    throw new Error(AUTH_FAILURE);
  }
  try {
    return read(plaintext);
  } finally {
    plaintext.fill(0);
  }
}

/** Compact JSON with exactly v, alg, n, ct in that order; other fields are not written. */
export function serializeEnvelope(envelope: Envelope): string {
  return JSON.stringify({ v: envelope.v, alg: envelope.alg, n: envelope.n, ct: envelope.ct });
}

export function deserializeEnvelope(text: string): Envelope {
  const parsed: unknown = JSON.parse(text);
  if (parsed === null || typeof parsed !== 'object') {
    throw new Error('Envelope must be an object');
  }
  const record = parsed as Record<string, unknown>;
  if (record.v !== ENVELOPE_VERSION) {
    throw new Error(`Bad envelope version: ${renderValue(record.v)}`);
  }
  if (record.alg !== ENVELOPE_ALG) {
    throw new Error(`Bad envelope alg: ${renderValue(record.alg)}`);
  }
  if (typeof record.n !== 'string') throw new Error('Envelope.n must be a string');
  if (typeof record.ct !== 'string') throw new Error('Envelope.ct must be a string');
  return { v: ENVELOPE_VERSION, alg: ENVELOPE_ALG, n: record.n, ct: record.ct };
}
