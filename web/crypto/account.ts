import { toBase64Url, utf8ToBytes } from './encoding';
import { hkdfExpand, hkdfExtract } from './hash';
import { argon2id, warmUpArgon2id } from './argon2';
import { sodium } from './sodium';
import { AUK_INFO, AUTH_INFO } from '../storedNames';
import {
  SECRET_KEY_ALPHABET,
  SECRET_KEY_PAYLOAD_LENGTH,
  groupPayload,
  normalizeEmail,
  normalizeSecretKey,
} from './secretKeyText';

export {
  SECRET_KEY_ALPHABET,
  SECRET_KEY_PAYLOAD_LENGTH,
  SECRET_KEY_PLACEHOLDER,
  formatSecretKey,
  normalizeEmail,
  normalizeSecretKey,
} from './secretKeyText';

export const KDF_ALG = 'argon2id13';
export const KDF_DEFAULT_OPS_LIMIT = 3;
export const KDF_DEFAULT_MEM_LIMIT = 67108864;
export const KDF_FLOOR_OPS_LIMIT = 2;
export const KDF_FLOOR_MEM_LIMIT = 19922944;
const KDF_SALT_BYTES = 16;

/** Password-hashing parameters as the client keeps them. */
export interface KdfParams {
  alg: string;
  opsLimit: number;
  /** Bytes. */
  memLimit: number;
  /** 16 bytes, base64url without padding. */
  salt: string;
}

/** Password-hashing parameters as the service stores and sends them. */
export interface WireKdfParams {
  algorithm: string;
  /** KiB. */
  memory: number;
  iterations: number;
  parallelism: number;
  /** 16 bytes, standard base64 with padding. */
  salt: string;
}

export async function generateSecretKey(): Promise<string> {
  const s = await sodium();
  const n = SECRET_KEY_ALPHABET.length;
  // Bytes at or above the largest multiple of 30 are skipped so every character is equally likely.
  const limit = 256 - (256 % n);
  let payload = '';
  while (payload.length < SECRET_KEY_PAYLOAD_LENGTH) {
    const bytes = s.randombytes_buf(SECRET_KEY_PAYLOAD_LENGTH);
    for (const b of bytes) {
      if (payload.length >= SECRET_KEY_PAYLOAD_LENGTH) break;
      if (b < limit) payload += SECRET_KEY_ALPHABET[b % n];
    }
    bytes.fill(0);
  }
  // Grouped directly rather than through formatSecretKey: normalising would take a payload that
  // happens to begin with "QX" for a prefix and cut it short. With the "QX-" prefix in front,
  // the text form normalises back to the full payload.
  return groupPayload(payload);
}

export async function newKdfParams(
  overrides: { opsLimit?: number; memLimit?: number } = {},
): Promise<KdfParams> {
  const s = await sodium();
  return {
    alg: KDF_ALG,
    opsLimit: overrides.opsLimit ?? KDF_DEFAULT_OPS_LIMIT,
    memLimit: overrides.memLimit ?? KDF_DEFAULT_MEM_LIMIT,
    salt: toBase64Url(s.randombytes_buf(KDF_SALT_BYTES)),
  };
}

/** Refuses parameters that would make offline guessing cheap; run on everything the service sends. */
export function assertAcceptableKdfParams(params: KdfParams): void {
  if (
    params.alg === KDF_ALG &&
    params.opsLimit >= KDF_FLOOR_OPS_LIMIT &&
    params.memLimit >= KDF_FLOOR_MEM_LIMIT
  ) {
    return;
  }
  throw new Error(
    `KDF params below safe floor (alg=argon2id13, opsLimit>=2, memLimit>=19922944); got alg=${params.alg}, opsLimit=${params.opsLimit}, memLimit=${params.memLimit}`,
  );
}

export function cryptoToWireKdf(params: KdfParams): WireKdfParams {
  let salt = params.salt.replace(/-/g, '+').replace(/_/g, '/');
  while (salt.length % 4 !== 0) salt += '=';
  return {
    algorithm: 'argon2id',
    memory: Math.round(params.memLimit / 1024),
    iterations: params.opsLimit,
    parallelism: 1,
    salt,
  };
}

/** The wire algorithm and parallelism are not read: the client always hashes with Argon2id, one lane. */
export function wireToCryptoKdf(wire: WireKdfParams): KdfParams {
  return {
    alg: KDF_ALG,
    opsLimit: wire.iterations,
    memLimit: 1024 * wire.memory,
    salt: wire.salt.replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, ''),
  };
}

function concatBytes(a: Uint8Array, b: Uint8Array, c: Uint8Array): Uint8Array {
  const out = new Uint8Array(a.length + b.length + c.length);
  out.set(a, 0);
  out.set(b, a.length);
  out.set(c, a.length + b.length);
  return out;
}

/** Argon2id over the normalised email, a zero byte and the password exactly as typed. */
export async function deriveMasterKey(
  masterPassword: string,
  email: string,
  params: KdfParams,
): Promise<Uint8Array> {
  const s = await sodium();
  if (params.alg !== KDF_ALG) throw new Error(`Unsupported KDF alg: ${params.alg}`);
  const salt = s.from_base64(params.salt, s.base64_variants.URLSAFE_NO_PADDING);
  if (salt.length !== KDF_SALT_BYTES) {
    throw new Error(`KDF salt must be 16 bytes, got ${salt.length}`);
  }
  const emailBytes = utf8ToBytes(normalizeEmail(email));
  const passwordBytes = utf8ToBytes(masterPassword);
  const input = concatBytes(emailBytes, new Uint8Array(1), passwordBytes);
  try {
    return await argon2id({ input, salt, ops: params.opsLimit, mem: params.memLimit });
  } finally {
    input.fill(0);
    passwordBytes.fill(0);
  }
}

async function secretKeyPrk(masterKey: Uint8Array, secretKey: string): Promise<Uint8Array> {
  await sodium();
  return hkdfExtract(utf8ToBytes(normalizeSecretKey(secretKey)), masterKey);
}

async function expandFromSecretKey(
  masterKey: Uint8Array,
  secretKey: string,
  info: string,
): Promise<Uint8Array> {
  const prk = await secretKeyPrk(masterKey, secretKey);
  try {
    return hkdfExpand(prk, utf8ToBytes(info), 32);
  } finally {
    prk.fill(0);
  }
}

/** The key that opens the keyset; it never leaves the client. */
export function deriveAccountUnlockKey(
  masterKey: Uint8Array,
  secretKey: string,
): Promise<Uint8Array> {
  return expandFromSecretKey(masterKey, secretKey, AUK_INFO);
}

/** The login credential sent to the service. */
export function deriveAuthKey(masterKey: Uint8Array, secretKey: string): Promise<Uint8Array> {
  return expandFromSecretKey(masterKey, secretKey, AUTH_INFO);
}

/**
 * Gets the key derivation ready at the given memory cost before the user asks for it: the
 * library loaded and its memory grown by one throwaway single-pass Argon2id, so "Unlock" waits
 * for the derivation alone. Screens call it when a master-password field is first used; calls
 * before the next derivation share one warm-up, and each derivation after it needs a new one
 * (it ends the worker that held the memory). The input is a constant, nothing secret.
 */
export function warmUpKdf(memLimit: number = KDF_DEFAULT_MEM_LIMIT): Promise<void> {
  return warmUpArgon2id(memLimit, KDF_SALT_BYTES);
}
