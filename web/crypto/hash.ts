import { utf8ToBytes } from './encoding';
import { getSodium, sodium } from './sodium';

type HashFn = (message: Uint8Array) => Uint8Array;

/** SHA-1 (FIPS 180-4). libsodium has none, and one-time codes still default to it. */
export function sha1(message: Uint8Array): Uint8Array {
  const bitLength = message.length * 8;
  const padded = new Uint8Array(((message.length + 9 + 63) >> 6) << 6);
  padded.set(message);
  padded[message.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor(bitLength / 0x100000000));
  view.setUint32(padded.length - 4, bitLength >>> 0);

  let h0 = 0x67452301;
  let h1 = 0xefcdab89;
  let h2 = 0x98badcfe;
  let h3 = 0x10325476;
  let h4 = 0xc3d2e1f0;
  const w = new Uint32Array(80);
  for (let block = 0; block < padded.length; block += 64) {
    for (let t = 0; t < 16; t++) w[t] = view.getUint32(block + t * 4);
    for (let t = 16; t < 80; t++) {
      const x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
      w[t] = (x << 1) | (x >>> 31);
    }
    let a = h0;
    let b = h1;
    let c = h2;
    let d = h3;
    let e = h4;
    for (let t = 0; t < 80; t++) {
      let f: number;
      let k: number;
      if (t < 20) {
        f = (b & c) | (~b & d);
        k = 0x5a827999;
      } else if (t < 40) {
        f = b ^ c ^ d;
        k = 0x6ed9eba1;
      } else if (t < 60) {
        f = (b & c) | (b & d) | (c & d);
        k = 0x8f1bbcdc;
      } else {
        f = b ^ c ^ d;
        k = 0xca62c1d6;
      }
      const temp = (((a << 5) | (a >>> 27)) + f + e + k + w[t]) >>> 0;
      e = d;
      d = c;
      c = (b << 30) | (b >>> 2);
      b = a;
      a = temp;
    }
    h0 = (h0 + a) >>> 0;
    h1 = (h1 + b) >>> 0;
    h2 = (h2 + c) >>> 0;
    h3 = (h3 + d) >>> 0;
    h4 = (h4 + e) >>> 0;
  }
  const out = new Uint8Array(20);
  const outView = new DataView(out.buffer);
  [h0, h1, h2, h3, h4].forEach((h, i) => outView.setUint32(i * 4, h));
  return out;
}

function concat(...parts: Uint8Array[]): Uint8Array {
  let length = 0;
  for (const p of parts) length += p.length;
  const out = new Uint8Array(length);
  let offset = 0;
  for (const p of parts) {
    out.set(p, offset);
    offset += p.length;
  }
  return out;
}

/** HMAC (RFC 2104) over any hash with the given block size. */
function hmac(hash: HashFn, blockSize: number, key: Uint8Array, message: Uint8Array): Uint8Array {
  const k = new Uint8Array(blockSize);
  k.set(key.length > blockSize ? hash(key) : key);
  const inner = new Uint8Array(blockSize);
  const outer = new Uint8Array(blockSize);
  for (let i = 0; i < blockSize; i++) {
    inner[i] = k[i] ^ 0x36;
    outer[i] = k[i] ^ 0x5c;
  }
  const result = hash(concat(outer, hash(concat(inner, message))));
  k.fill(0);
  inner.fill(0);
  outer.fill(0);
  return result;
}

export function hmacSha1(key: Uint8Array, message: Uint8Array): Uint8Array {
  return hmac(sha1, 64, key, message);
}

/** Needs the library to be ready (callers inside the crypto core have awaited it). */
export function hmacSha256(key: Uint8Array, message: Uint8Array): Uint8Array {
  const s = getSodium();
  return hmac((m) => s.crypto_hash_sha256(m), 64, key, message);
}

/** Needs the library to be ready (callers inside the crypto core have awaited it). */
export function hmacSha512(key: Uint8Array, message: Uint8Array): Uint8Array {
  const s = getSodium();
  return hmac((m) => s.crypto_hash_sha512(m), 128, key, message);
}

const HASH_LEN = 32;

/** HKDF-Extract with HMAC-SHA-256; an empty salt stands for 32 zero bytes. */
export function hkdfExtract(salt: Uint8Array, ikm: Uint8Array): Uint8Array {
  return hmacSha256(salt.length === 0 ? new Uint8Array(HASH_LEN) : salt, ikm);
}

/** HKDF-Expand with HMAC-SHA-256. */
export function hkdfExpand(prk: Uint8Array, info: Uint8Array, length: number): Uint8Array {
  const blocks = Math.ceil(length / HASH_LEN);
  if (blocks > 255) throw new Error('HKDF-Expand: requested length too large');
  const out = new Uint8Array(Math.max(0, length));
  let previous: Uint8Array = new Uint8Array(0);
  for (let i = 1; i <= blocks; i++) {
    previous = hmacSha256(prk, concat(previous, info, Uint8Array.of(i)));
    out.set(
      previous.subarray(0, Math.min(HASH_LEN, length - (i - 1) * HASH_LEN)),
      (i - 1) * HASH_LEN,
    );
  }
  return out;
}

/** HKDF with SHA-256 (RFC 5869); text info is UTF-8 encoded. */
export async function hkdf(
  ikm: Uint8Array,
  salt: Uint8Array,
  info: string | Uint8Array,
  length: number,
): Promise<Uint8Array> {
  await sodium();
  const infoBytes = typeof info === 'string' ? utf8ToBytes(info) : info;
  const prk = hkdfExtract(salt, ikm);
  try {
    return hkdfExpand(prk, infoBytes, length);
  } finally {
    prk.fill(0);
  }
}
