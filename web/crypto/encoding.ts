const B64URL_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';
const B32_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ234567';

// Reverse lookup over UTF-16 code units; -1 marks a character outside the alphabet.
const B64URL_VALUES = new Int16Array(128).fill(-1);
for (let i = 0; i < B64URL_ALPHABET.length; i++) B64URL_VALUES[B64URL_ALPHABET.charCodeAt(i)] = i;
const B32_VALUES = new Int16Array(128).fill(-1);
for (let i = 0; i < B32_ALPHABET.length; i++) B32_VALUES[B32_ALPHABET.charCodeAt(i)] = i;

const encoder = new TextEncoder();
// Lenient on purpose: malformed sequences become U+FFFD and a leading BOM is dropped.
const decoder = new TextDecoder('utf-8');

const TRAILING_PADDING = /=+$/;
const BASE64URL_ONLY = /^[A-Za-z0-9_-]*$/;

/** base64url (URL-safe alphabet) without padding. */
export function toBase64Url(bytes: Uint8Array): string {
  const a = B64URL_ALPHABET;
  const full = bytes.length - (bytes.length % 3);
  let out = '';
  let i = 0;
  for (; i < full; i += 3) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += a[(n >>> 18) & 63] + a[(n >>> 12) & 63] + a[(n >>> 6) & 63] + a[n & 63];
  }
  const rest = bytes.length - full;
  if (rest === 1) {
    const n = bytes[i] << 16;
    out += a[(n >>> 18) & 63] + a[(n >>> 12) & 63];
  } else if (rest === 2) {
    const n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += a[(n >>> 18) & 63] + a[(n >>> 12) & 63] + a[(n >>> 6) & 63];
  }
  return out;
}

function invalidBase64UrlChar(text: string, index: number): Error {
  // Report a whole character, not half of a surrogate pair.
  const ch = String.fromCodePoint(text.codePointAt(index) as number);
  return new Error(`Invalid base64url character: ${ch}`);
}

function sextet(text: string, index: number): number {
  const code = text.charCodeAt(index);
  const v = code < 128 ? B64URL_VALUES[code] : -1;
  if (v < 0) throw invalidBase64UrlChar(text, index);
  return v;
}

type Decoder = (clean: string) => Uint8Array;

/**
 * The reference decoder, for text of a valid length: it decodes group by group and stops at
 * the first character outside the alphabet, naming it.
 */
function tableDecode(s: string): Uint8Array {
  const r = s.length % 4;
  const q = (s.length - r) / 4;
  const out = new Uint8Array(q * 3 + (r === 0 ? 0 : r - 1));
  let o = 0;
  let i = 0;
  for (let g = 0; g < q; g++, i += 4) {
    const n =
      (sextet(s, i) << 18) | (sextet(s, i + 1) << 12) | (sextet(s, i + 2) << 6) | sextet(s, i + 3);
    out[o++] = (n >>> 16) & 255;
    out[o++] = (n >>> 8) & 255;
    out[o++] = n & 255;
  }
  if (r === 2) {
    const n = (sextet(s, i) << 18) | (sextet(s, i + 1) << 12);
    out[o] = (n >>> 16) & 255;
  } else if (r === 3) {
    const n = (sextet(s, i) << 18) | (sextet(s, i + 1) << 12) | (sextet(s, i + 2) << 6);
    out[o] = (n >>> 16) & 255;
    out[o + 1] = (n >>> 8) & 255;
  }
  return out;
}

interface PlatformBase64 {
  fromBase64?: (
    text: string,
    options: { alphabet: string; lastChunkHandling: string },
  ) => Uint8Array;
}
interface NodeBuffer {
  from(text: string, encoding: string): Uint8Array;
}

/**
 * The platform's own base64 decoders, fastest first, and the reference table decoder.
 * `fromBase64` checks the alphabet itself (see below); the others are only handed text that
 * has passed the alphabet and length checks, so none of their leniencies (whitespace, the
 * standard alphabet, padding) can change what is accepted.
 */
export const base64UrlDecoders: Record<string, Decoder | null> = {
  fromBase64:
    typeof (Uint8Array as PlatformBase64).fromBase64 === 'function'
      ? (s) =>
          (Uint8Array as PlatformBase64).fromBase64!(s, {
            alphabet: 'base64url',
            lastChunkHandling: 'loose',
          })
      : null,
  buffer:
    typeof (globalThis as { Buffer?: NodeBuffer }).Buffer === 'function'
      ? // Copied out so the result never aliases Node's shared allocation pool.
        (s) =>
          new Uint8Array(
            (globalThis as unknown as { Buffer: NodeBuffer }).Buffer.from(s, 'base64url'),
          )
      : null,
  atob:
    typeof globalThis.atob === 'function'
      ? (s) => {
          const binary = atob(s.replace(/-/g, '+').replace(/_/g, '/'));
          const out = new Uint8Array(binary.length);
          for (let i = 0; i < binary.length; i++) out[i] = binary.charCodeAt(i);
          return out;
        }
      : null,
  table: tableDecode,
};

function behavesLikeTable(decode: Decoder): boolean {
  try {
    // Unpadded remainders of 2 and 3 and non-zero unused bits must decode as the table does.
    const probes = ['QR', 'QUJ', 'QUJD', '-_-_', 'AAAB_w'];
    return probes.every((p) => decode(p).join() === tableDecode(p).join());
  } catch {
    return false;
  }
}

function rejects(decode: Decoder, text: string): boolean {
  try {
    decode(text);
    return false;
  } catch {
    return true;
  }
}

/**
 * A decoder that itself refuses every character outside the base64url alphabet. The only
 * thing it lets through is ASCII whitespace, which it skips; that shows up as an output
 * shorter than the text's length implies, so the alphabet needs no separate scan.
 */
const strictDecode: Decoder | null =
  base64UrlDecoders.fromBase64 !== null &&
  behavesLikeTable(base64UrlDecoders.fromBase64) &&
  ['QQ+A', 'QQ/A', 'Q=QA', 'QQ=A'].every((t) => rejects(base64UrlDecoders.fromBase64!, t))
    ? base64UrlDecoders.fromBase64
    : null;

/** A decoder that must only see text already checked against the alphabet. */
const fastDecode: Decoder =
  [base64UrlDecoders.buffer, base64UrlDecoders.atob].find(
    (d): d is Decoder => d !== null && behavesLikeTable(d),
  ) ?? tableDecode;

/**
 * Builds the base64url decoder over a strict platform decoder (if any) and a fast one.
 * Exported so that tests can run the same logic over each kind of platform decoder.
 */
export function makeBase64UrlDecoder(
  strict: Decoder | null,
  fast: Decoder,
): (text: string) => Uint8Array {
  return (text) => {
    let end = text.length;
    while (end > 0 && text.charCodeAt(end - 1) === 0x3d) end--;
    const s = end === text.length ? text : text.slice(0, end);
    const r = s.length % 4;
    if (r === 1) throw new Error('Invalid base64url length');
    // Clean text goes to a platform decoder; anything else walks the table decoder, which
    // stops at the first offending character and names it.
    if (strict !== null) {
      try {
        const out = strict(s);
        if (out.length === ((s.length - r) / 4) * 3 + (r === 0 ? 0 : r - 1)) return out;
      } catch {
        // the table decoder below reports the exact error
      }
      return tableDecode(s);
    }
    return BASE64URL_ONLY.test(s) ? fast(s) : tableDecode(s);
  };
}

/**
 * Decodes base64url; trailing "=" padding is tolerated, anything else outside the alphabet
 * is rejected. Unused low bits of the last character are ignored.
 */
export const fromBase64Url: (text: string) => Uint8Array = makeBase64UrlDecoder(
  strictDecode,
  fastDecode,
);

/**
 * Writes decoded bytes into `target` and says how much it read and wrote, as the platform's
 * `Uint8Array.prototype.setFromBase64` does.
 */
export type IntoDecoder = (target: Uint8Array, text: string) => { read: number; written: number };

interface PlatformBase64Into {
  setFromBase64?: (
    this: Uint8Array,
    text: string,
    options: { alphabet: string; lastChunkHandling: string },
  ) => { read: number; written: number };
}

const platformSetFromBase64 = (Uint8Array.prototype as PlatformBase64Into).setFromBase64;

function behavesLikeTableInto(decode: IntoDecoder): boolean {
  try {
    const probes = ['QR', 'QUJ', 'QUJD', '-_-_', 'AAAB_w'];
    const ok = probes.every((p) => {
      const want = tableDecode(p);
      const target = new Uint8Array(want.length);
      const { read, written } = decode(target, p);
      return read === p.length && written === want.length && target.join() === want.join();
    });
    const refuses = (t: string) => {
      try {
        decode(new Uint8Array(3), t);
        return false;
      } catch {
        return true;
      }
    };
    return ok && ['QQ+A', 'QQ/A', 'Q=QA', 'QQ=A'].every(refuses);
  } catch {
    return false;
  }
}

/** The platform's in-place decoder, when it refuses foreign characters as `fromBase64` does. */
export const platformIntoDecoder: IntoDecoder | null =
  typeof platformSetFromBase64 === 'function'
    ? (() => {
        const decode: IntoDecoder = (target, text) =>
          platformSetFromBase64.call(target, text, {
            alphabet: 'base64url',
            lastChunkHandling: 'loose',
          });
        return behavesLikeTableInto(decode) ? decode : null;
      })()
    : null;

/**
 * Builds the decoder behind `decodeBase64UrlInto` over an in-place platform decoder (if any).
 * Exported so that tests can run the same logic without the platform's own.
 */
export function makeBase64UrlIntoDecoder(
  into: IntoDecoder | null,
): (text: string, target: Uint8Array) => number {
  return (text, target) => {
    let end = text.length;
    while (end > 0 && text.charCodeAt(end - 1) === 0x3d) end--;
    const s = end === text.length ? text : text.slice(0, end);
    const r = s.length % 4;
    if (r === 1) return -1;
    const size = ((s.length - r) / 4) * 3 + (r === 0 ? 0 : r - 1);
    if (size > target.length) return -1;
    if (into !== null) {
      try {
        // Skipped whitespace shows up as fewer bytes than the length implies.
        const { read, written } = into(target, s);
        return read === s.length && written === size ? size : -1;
      } catch {
        return -1;
      }
    }
    let bytes: Uint8Array;
    try {
      bytes = fromBase64Url(s);
    } catch {
      return -1;
    }
    target.set(bytes);
    return bytes.length;
  };
}

/**
 * Decodes base64url into the start of `target` without allocating, where the platform can.
 * Returns the number of bytes written, or -1 for text that `fromBase64Url` would refuse or that
 * does not fit; callers then go through `fromBase64Url` for its exact error.
 */
export const decodeBase64UrlInto = makeBase64UrlIntoDecoder(platformIntoDecoder);

/** Decodes RFC 4648 base32 as one-time-code secrets are written: any case, spaces allowed. */
export function fromBase32(text: string): Uint8Array {
  // Order matters: padding is stripped before whitespace, so "=" followed by a space is rejected.
  const s = text.toUpperCase().replace(TRAILING_PADDING, '').replace(/\s/g, '');
  const out: number[] = [];
  let acc = 0;
  let bits = 0;
  for (const ch of s) {
    const code = ch.charCodeAt(0);
    const v = ch.length === 1 && code < 128 ? B32_VALUES[code] : -1;
    if (v < 0) throw new Error(`Invalid base32 character: ${ch}`);
    acc = ((acc << 5) | v) & 0xfff;
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push((acc >>> bits) & 255);
    }
  }
  return Uint8Array.from(out);
}

/**
 * Writes the UTF-8 bytes of `text` into the start of `target`, which must hold at least three
 * bytes per UTF-16 code unit of the text; returns the number of bytes written.
 */
export function utf8Into(text: string, target: Uint8Array): number {
  return encoder.encodeInto(text, target).written;
}

/** UTF-8 bytes; an unpaired surrogate becomes U+FFFD. */
export function utf8ToBytes(text: string): Uint8Array {
  return encoder.encode(text);
}

/** UTF-8 text; never fails (malformed input becomes U+FFFD, a leading BOM is dropped). */
export function bytesToUtf8(bytes: Uint8Array): string {
  return decoder.decode(bytes);
}
