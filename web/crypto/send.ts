// Sealing and opening one-off secrets shared as links. The random link key travels only in the
// link's fragment; an optional pass phrase, shared over another channel, is mixed into it.
import { bytesToUtf8, fromBase64Url, toBase64Url, utf8ToBytes } from './encoding';
import { aeadDecrypt, aeadEncrypt, type Envelope } from './envelope';
import { hkdf } from './hash';
import { sodium } from './sodium';

import { SEND_AD, SEND_PASS_INFO } from '../storedNames';

export { SEND_AD, SEND_PASS_INFO };
export const SEND_PASS_OPS = 3;
export const SEND_PASS_MEM = 33_554_432;
const LINK_KEY_BYTES = 32;
const SALT_BYTES = 16;

/** Argon2id parameters stored in a protected blob. */
export interface SendPassParams {
  /** 16 random bytes, base64url. */
  salt: string;
  ops: number;
  mem: number;
}

/** The stored form of a secret: an envelope, plus `pp` when a pass phrase is required. */
export interface SendBlob extends Envelope {
  pp?: SendPassParams;
}

export interface SealedSecret {
  blob: string;
  keyFragment: string;
  passphraseProtected: boolean;
}

/** Argon2id over the pass phrase, then HKDF salted with the link key. */
async function passphraseKey(
  passphrase: string,
  linkKey: Uint8Array,
  pp: SendPassParams,
): Promise<Uint8Array> {
  const s = await sodium();
  const stretched = s.crypto_pwhash(
    32,
    utf8ToBytes(passphrase),
    fromBase64Url(pp.salt),
    pp.ops,
    pp.mem,
    s.crypto_pwhash_ALG_ARGON2ID13,
  );
  try {
    return await hkdf(stretched, linkKey, SEND_PASS_INFO, 32);
  } finally {
    s.memzero(stretched);
  }
}

function hasPassphrase(passphrase: string | null | undefined): passphrase is string {
  return typeof passphrase === 'string' && passphrase !== '';
}

/**
 * Encrypts a secret text under a fresh link key (or a key derived from it and the pass phrase).
 * The key fragment is always the link key itself, never the derived key. The pass phrase is used
 * exactly as typed: no trimming.
 */
export async function sealSecret(text: string, passphrase?: string | null): Promise<SealedSecret> {
  const s = await sodium();
  const linkKey = s.randombytes_buf(LINK_KEY_BYTES);
  let key = linkKey;
  let pp: SendPassParams | undefined;
  try {
    if (hasPassphrase(passphrase)) {
      pp = {
        salt: toBase64Url(s.randombytes_buf(SALT_BYTES)),
        ops: SEND_PASS_OPS,
        mem: SEND_PASS_MEM,
      };
      key = await passphraseKey(passphrase, linkKey, pp);
    }
    const env = await aeadEncrypt(key, utf8ToBytes(text), utf8ToBytes(SEND_AD));
    const blob: SendBlob = { v: env.v, alg: env.alg, n: env.n, ct: env.ct };
    if (pp) blob.pp = pp;
    return {
      blob: JSON.stringify(blob),
      keyFragment: toBase64Url(linkKey),
      passphraseProtected: pp !== undefined,
    };
  } finally {
    if (key !== linkKey) s.memzero(key);
    s.memzero(linkKey);
  }
}

/**
 * Decrypts a blob with the link's key fragment. A blob with `pp` needs the pass phrase; a blob
 * without it ignores any pass phrase given. Failures carry the envelope's own messages.
 */
export async function openSecret(
  blob: string,
  keyFragment: string,
  passphrase?: string | null,
): Promise<string> {
  const s = await sodium();
  const record = JSON.parse(blob) as SendBlob;
  const linkKey = fromBase64Url(keyFragment);
  let key = linkKey;
  try {
    if (
      record !== null &&
      typeof record === 'object' &&
      record.pp !== undefined &&
      record.pp !== null
    ) {
      if (!hasPassphrase(passphrase)) throw new Error('This secret is passphrase-protected.');
      key = await passphraseKey(passphrase, linkKey, record.pp);
    }
    const plain = await aeadDecrypt(key, record, utf8ToBytes(SEND_AD));
    try {
      return bytesToUtf8(plain);
    } finally {
      s.memzero(plain);
    }
  } finally {
    if (key !== linkKey) s.memzero(key);
    s.memzero(linkKey);
  }
}
