// Opening envelopes through libsodium's own WebAssembly exports with one reused heap region.
//
// The library's JavaScript wrapper allocates and copies every input into the WebAssembly heap
// and copies the output back out, on every call: with thousands of items to open at unlock,
// those allocations cost more than the decryption itself. Here the base64url text is decoded
// straight into the heap, the plaintext is read where it lies, and nothing is allocated per
// call. The exports and their calling convention are not the library's public interface, so
// a self-check at first use decides whether this path is taken at all; when it is not, every
// call goes through the wrapper as before.
import { decodeBase64UrlInto, toBase64Url, utf8Into } from './encoding';
import type { Sodium } from './sodium';
import { KEY_BYTES, NONCE_BYTES, TAG_BYTES } from './xchacha20poly1305';

// A region up to this size stays allocated between calls; larger envelopes get their own.
const RETAINED_BYTES = 64 * 1024;

export const AUTH_FAILURE = 'ciphertext cannot be decrypted using that key';

/** The parts of the library's WebAssembly module this path uses. */
interface LibraryModule {
  HEAPU8: Uint8Array;
  _malloc(size: number): number;
  _free(pointer: number): void;
  // 64-bit lengths are passed as (low, high) 32-bit halves.
  _crypto_aead_xchacha20poly1305_ietf_decrypt(
    m: number,
    mlenP: number,
    nsec: number,
    c: number,
    clenLow: number,
    clenHigh: number,
    ad: number,
    adlenLow: number,
    adlenHigh: number,
    npub: number,
    k: number,
  ): number;
}

/** Returned when the envelope's text needs the reference path to report what is wrong with it. */
export const NOT_HANDLED: unique symbol = Symbol('not handled');

export interface DirectOpener {
  /**
   * Decrypts and hands the plaintext to `read` while it still lies in the heap; it is wiped
   * right after, so `read` must copy or decode it and must not call into the library.
   * Returns `NOT_HANDLED` for a nonce or ciphertext that is not clean base64url of a
   * plausible size; throws the authentication error when decryption fails.
   */
  open<T>(
    key: Uint8Array,
    nonce: string,
    ciphertext: string,
    associatedData: Uint8Array | string,
    read: (plaintext: Uint8Array) => T,
  ): T | typeof NOT_HANDLED;
}

function isLibraryModule(value: unknown): value is LibraryModule {
  const m = value as Partial<LibraryModule> | null | undefined;
  return (
    m !== null &&
    m !== undefined &&
    m.HEAPU8 instanceof Uint8Array &&
    typeof m._malloc === 'function' &&
    typeof m._free === 'function' &&
    typeof m._crypto_aead_xchacha20poly1305_ietf_decrypt === 'function'
  );
}

// Layout of a region: key, nonce, associated data, ciphertext, then room for the plaintext.
const AD_OFFSET = KEY_BYTES + NONCE_BYTES;
const RETAINED_AD_BYTES = 512;
const RETAINED_CT_OFFSET = AD_OFFSET + RETAINED_AD_BYTES;

/** Views over one heap region, so that a call creates no typed arrays but its plaintext view. */
interface Region {
  address: number;
  heap: Uint8Array;
  key: Uint8Array;
  nonce: Uint8Array;
  ad: Uint8Array;
  ct: Uint8Array;
  /** Offset of the plaintext area in the heap. */
  plaintext: number;
}

function regionAt(
  heap: Uint8Array,
  address: number,
  adCapacity: number,
  ctCapacity: number,
): Region {
  const ad = address + AD_OFFSET;
  const ct = ad + adCapacity;
  return {
    address,
    heap,
    key: heap.subarray(address, address + KEY_BYTES),
    nonce: heap.subarray(address + KEY_BYTES, ad),
    ad: heap.subarray(ad, ct),
    ct: heap.subarray(ct, ct + ctCapacity),
    plaintext: ct + ctCapacity,
  };
}

function makeOpener(lib: LibraryModule): DirectOpener {
  // The region kept between calls, its ciphertext capacity, and its views (rebuilt when the
  // memory grows, which replaces the heap's buffer).
  let retained = 0;
  let retainedCt = 0;
  let views: Region | null = null;

  const retainedRegion = (): Region => {
    if (views === null || views.heap !== lib.HEAPU8) {
      views = regionAt(lib.HEAPU8, retained, RETAINED_AD_BYTES, retainedCt);
    }
    return views;
  };

  /** A region for this call: the retained one, grown if need be, or one of its own. */
  const acquire = (adCapacity: number, ctCapacity: number): Region | null => {
    if (adCapacity <= RETAINED_AD_BYTES && ctCapacity <= retainedCt) return retainedRegion();
    const ownSize = AD_OFFSET + adCapacity + 2 * ctCapacity;
    if (adCapacity > RETAINED_AD_BYTES || RETAINED_CT_OFFSET + 2 * ctCapacity > RETAINED_BYTES) {
      const address = lib._malloc(ownSize);
      return address === 0 ? null : regionAt(lib.HEAPU8, address, adCapacity, ctCapacity);
    }
    if (retained !== 0) lib._free(retained);
    retained = 0;
    retainedCt = 0;
    views = null;
    const ct = Math.max(ctCapacity, 2048);
    const address = lib._malloc(RETAINED_CT_OFFSET + 2 * ct);
    if (address === 0) return null;
    retained = address;
    retainedCt = ct;
    return retainedRegion();
  };

  return {
    open(key, nonce, ciphertext, associatedData, read) {
      const adCapacity =
        typeof associatedData === 'string' ? associatedData.length * 3 : associatedData.length;
      let region: Region | null;
      try {
        region = acquire(adCapacity, (ciphertext.length * 3) >>> 2);
      } catch {
        // Out of memory: the wrapper's path reports it in its own terms.
        region = null;
      }
      if (region === null) return NOT_HANDLED;
      const release = () => {
        if (region.address !== retained) lib._free(region.address);
      };
      const { heap, address } = region;

      if (decodeBase64UrlInto(nonce, region.nonce) !== NONCE_BYTES) {
        release();
        return NOT_HANDLED;
      }
      const ctLength = decodeBase64UrlInto(ciphertext, region.ct);
      if (ctLength < TAG_BYTES) {
        release();
        return NOT_HANDLED;
      }
      const adLength =
        typeof associatedData === 'string'
          ? utf8Into(associatedData, region.ad)
          : (region.ad.set(associatedData), associatedData.length);
      region.key.set(key);
      const m = region.plaintext;
      let status: number;
      try {
        status = lib._crypto_aead_xchacha20poly1305_ietf_decrypt(
          m,
          0,
          0,
          region.ct.byteOffset,
          ctLength,
          0,
          region.ad.byteOffset,
          adLength,
          0,
          address + KEY_BYTES,
          address,
        );
      } finally {
        region.key.fill(0);
      }
      const plainLength = ctLength - TAG_BYTES;
      if (status !== 0) {
        // A failed check can leave partial output behind.
        heap.fill(0, m, m + plainLength);
        release();
        throw new Error(AUTH_FAILURE);
      }
      try {
        return read(heap.subarray(m, m + plainLength));
      } finally {
        heap.fill(0, m, m + plainLength);
        release();
      }
    },
  };
}

/**
 * Checks the direct path against the library's wrapper on a known envelope: the same
 * plaintext, with associated data as bytes and as text, and a refusal when it differs.
 */
function agreesWithWrapper(opener: DirectOpener, s: Sodium): boolean {
  try {
    const key = Uint8Array.from({ length: KEY_BYTES }, (_, i) => i + 1);
    const nonce = Uint8Array.from({ length: NONCE_BYTES }, (_, i) => 200 - i);
    const plaintext = Uint8Array.from({ length: 77 }, (_, i) => (i * 7) & 255);
    const ad = 'check|é';
    const ct = s.crypto_aead_xchacha20poly1305_ietf_encrypt(
      plaintext,
      new TextEncoder().encode(ad),
      null,
      nonce,
      key,
    );
    const n = toBase64Url(nonce);
    const c = toBase64Url(ct);
    const copy = (p: Uint8Array) => p.slice();
    const asText = opener.open(key, n, c, ad, copy);
    const asBytes = opener.open(key, n, c, new TextEncoder().encode(ad), copy);
    const same = (out: Uint8Array | typeof NOT_HANDLED) =>
      out instanceof Uint8Array && out.join() === plaintext.join();
    if (!same(asText) || !same(asBytes)) return false;
    try {
      opener.open(key, n, c, 'check|e', copy);
      return false;
    } catch (err) {
      return (err as Error).message === AUTH_FAILURE;
    }
  } catch {
    return false;
  }
}

/** The direct opener over `library` (the wrapper's module), or null when it cannot be trusted. */
export function createDirectOpener(library: unknown, s: Sodium): DirectOpener | null {
  if (!isLibraryModule(library)) return null;
  const opener = makeOpener(library);
  return agreesWithWrapper(opener, s) ? opener : null;
}

let enabled = true;
let cached: DirectOpener | null | undefined;

/** The direct opener for the initialised library, created and checked on first use. */
export function directOpener(s: Sodium): DirectOpener | null {
  if (!enabled) return null;
  if (cached === undefined) {
    cached = createDirectOpener((s as unknown as { libsodium?: unknown }).libsodium, s);
  }
  return cached;
}

/** Turns the direct path off or back on; tests use it to run everything through the wrapper. */
export function setDirectDecrypt(on: boolean): void {
  enabled = on;
}

/** Whether envelopes are currently opened through the direct path. */
export function usesDirectDecrypt(s: Sodium): boolean {
  return directOpener(s) !== null;
}
