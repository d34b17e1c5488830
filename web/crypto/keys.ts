import { bytesToUtf8, fromBase64Url, toBase64Url, utf8ToBytes } from './encoding';
import { aeadDecrypt, aeadEncrypt, openEnvelope, renderValue, type Envelope } from './envelope';
import { readySodium, sodium } from './sodium';

import { ITEM_AD_PREFIX, KEYSET_AD, VAULT_KEY_AD } from '../storedNames';

export { KEYSET_AD, VAULT_KEY_AD };
export const KEYSET_FORMAT = 1;
const VAULT_KEY_BYTES = 32;
const SEAL_BYTES = 48;

export interface KeyPair {
  publicKey: Uint8Array;
  privateKey: Uint8Array;
}

/** The user's own keys: opened with the account unlock key, held in memory while unlocked. */
export interface UserKeyset {
  userKey: Uint8Array;
  /** X25519: shared vault keys are sealed to its public key. */
  encryptionKeyPair: KeyPair;
  /** Ed25519: generated and published, not yet used to sign anything. */
  signingKeyPair: KeyPair;
}

function assertVaultKey(key: Uint8Array): void {
  if (key.length !== VAULT_KEY_BYTES) {
    throw new Error(`Vault key must be 32 bytes, got ${key.length}`);
  }
}

export async function generateUserKeyset(): Promise<UserKeyset> {
  const s = await sodium();
  const enc = s.crypto_box_keypair();
  const sign = s.crypto_sign_keypair();
  return {
    userKey: s.randombytes_buf(32),
    encryptionKeyPair: { publicKey: enc.publicKey, privateKey: enc.privateKey },
    signingKeyPair: { publicKey: sign.publicKey, privateKey: sign.privateKey },
  };
}

export async function encryptKeyset(
  keyset: UserKeyset,
  accountUnlockKey: Uint8Array,
): Promise<Envelope> {
  const record = JSON.stringify({
    v: 1,
    userKey: toBase64Url(keyset.userKey),
    encPub: toBase64Url(keyset.encryptionKeyPair.publicKey),
    encPriv: toBase64Url(keyset.encryptionKeyPair.privateKey),
    signPub: toBase64Url(keyset.signingKeyPair.publicKey),
    signPriv: toBase64Url(keyset.signingKeyPair.privateKey),
  });
  const plaintext = utf8ToBytes(record);
  try {
    return await aeadEncrypt(accountUnlockKey, plaintext, utf8ToBytes(KEYSET_AD));
  } finally {
    plaintext.fill(0);
  }
}

export async function decryptKeyset(
  envelope: Envelope,
  accountUnlockKey: Uint8Array,
): Promise<UserKeyset> {
  const plaintext = await aeadDecrypt(accountUnlockKey, envelope, utf8ToBytes(KEYSET_AD));
  let parsed: unknown;
  try {
    parsed = JSON.parse(bytesToUtf8(plaintext));
  } finally {
    plaintext.fill(0);
  }
  const record = (parsed !== null && typeof parsed === 'object' ? parsed : {}) as Record<
    string,
    unknown
  >;
  if (record.v !== 1) {
    throw new Error(`Unsupported keyset version: ${renderValue(record.v)}`);
  }
  const field = (name: string) => {
    const value = record[name];
    if (typeof value !== 'string') throw new Error(`Keyset.${name} must be a string`);
    return fromBase64Url(value);
  };
  return {
    userKey: field('userKey'),
    encryptionKeyPair: { publicKey: field('encPub'), privateKey: field('encPriv') },
    signingKeyPair: { publicKey: field('signPub'), privateKey: field('signPriv') },
  };
}

export async function generateVaultKey(): Promise<Uint8Array> {
  const s = await sodium();
  return s.randombytes_buf(VAULT_KEY_BYTES);
}

export async function wrapVaultKey(
  vaultKey: Uint8Array,
  wrappingKey: Uint8Array,
): Promise<Envelope> {
  assertVaultKey(vaultKey);
  return aeadEncrypt(wrappingKey, vaultKey, utf8ToBytes(VAULT_KEY_AD));
}

export async function unwrapVaultKey(
  envelope: Envelope,
  wrappingKey: Uint8Array,
): Promise<Uint8Array> {
  const key = await aeadDecrypt(wrappingKey, envelope, utf8ToBytes(VAULT_KEY_AD));
  assertVaultKey(key);
  return key;
}

/** An X25519 key pair apart from any keyset (an organisation's recovery key pair). */
export async function generateSharingKeyPair(): Promise<KeyPair> {
  const s = await sodium();
  const pair = s.crypto_box_keypair();
  return { publicKey: pair.publicKey, privateKey: pair.privateKey };
}

/** Seals a vault key to a recipient's public key: base64url of an 80-byte sealed box. */
export async function shareWrapVaultKey(
  vaultKey: Uint8Array,
  recipientPublicKey: Uint8Array,
): Promise<string> {
  assertVaultKey(vaultKey);
  const s = await sodium();
  return toBase64Url(s.crypto_box_seal(vaultKey, recipientPublicKey));
}

export async function shareUnwrapVaultKey(sealed: string, keyPair: KeyPair): Promise<Uint8Array> {
  const s = await sodium();
  const box = fromBase64Url(sealed);
  if (box.length < SEAL_BYTES) throw new Error('ciphertext is too short');
  let key: Uint8Array;
  try {
    key = s.crypto_box_seal_open(box, keyPair.publicKey, keyPair.privateKey);
  } catch {
    throw new Error('incorrect key pair for the given ciphertext');
  }
  assertVaultKey(key);
  return key;
}

/**
 * Associated data binding a ciphertext to its vault and item. The length prefixes keep
 * identifiers containing "|" or ":" from running together into another pair's text.
 */
export function itemAssociatedData(vaultId: string, itemId: string): Uint8Array {
  return utf8ToBytes(itemAssociatedText(vaultId, itemId));
}

/** The text whose UTF-8 bytes are `itemAssociatedData`. */
export function itemAssociatedText(vaultId: string, itemId: string): string {
  return `${ITEM_AD_PREFIX}|${vaultId.length}:${vaultId}|${itemId.length}:${itemId}`;
}

export interface ItemIds {
  vaultId: string;
  itemId: string;
}

export async function encryptItem(
  vaultKey: Uint8Array,
  plaintext: string,
  ids: ItemIds,
): Promise<Envelope> {
  const bytes = utf8ToBytes(plaintext);
  try {
    return await aeadEncrypt(vaultKey, bytes, itemAssociatedData(ids.vaultId, ids.itemId));
  } finally {
    bytes.fill(0);
  }
}

export async function decryptItem(
  vaultKey: Uint8Array,
  envelope: Envelope,
  ids: ItemIds,
): Promise<string> {
  const s = readySodium() ?? (await sodium());
  // Decoded where it lies: the plaintext bytes are never copied and are wiped right after.
  return openEnvelope(
    s,
    vaultKey,
    envelope,
    itemAssociatedText(ids.vaultId, ids.itemId),
    bytesToUtf8,
  );
}
