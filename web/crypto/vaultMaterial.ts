// Vault-level operations of the vault engine, built on the key and item primitives.
import { toBase64Url } from './encoding';
import { deserializeEnvelope, serializeEnvelope } from './envelope';
import {
  decryptItem,
  encryptItem,
  generateVaultKey,
  unwrapVaultKey,
  wrapVaultKey,
  type UserKeyset,
} from './keys';

/** Stands for an identifier the service has not assigned yet. */
export const PLACEHOLDER_ID = 'new';
/** The item identifier under which a vault's name record is encrypted. */
export const VAULT_NAME_ITEM_ID = '__vault_name__';
/** Shown for a vault whose name cannot be read. */
export const FALLBACK_VAULT_NAME = 'Vault';

export interface VaultMaterial {
  name: string;
  /** Envelope text of the vault key wrapped under the user key. */
  keyWrapped: string;
  /** Envelope text of the name record, under the placeholder vault identifier. */
  nameCt: string;
  vaultKey: Uint8Array;
}

export async function createVaultMaterial(
  name: string,
  userKey: Uint8Array,
): Promise<VaultMaterial> {
  const vaultKey = await generateVaultKey();
  const keyWrapped = serializeEnvelope(await wrapVaultKey(vaultKey, userKey));
  const nameCt = await encryptVaultName(name, vaultKey, PLACEHOLDER_ID);
  return { name, keyWrapped, nameCt, vaultKey };
}

export async function openPersonalVaultKey(
  keyWrapped: string,
  userKey: Uint8Array,
): Promise<Uint8Array> {
  return unwrapVaultKey(deserializeEnvelope(keyWrapped), userKey);
}

export async function encryptVaultName(
  name: string,
  vaultKey: Uint8Array,
  vaultId: string,
): Promise<string> {
  const env = await encryptItem(vaultKey, JSON.stringify({ name }), {
    vaultId,
    itemId: VAULT_NAME_ITEM_ID,
  });
  return serializeEnvelope(env);
}

/**
 * The vault's display name. A vault whose name was never re-encrypted under its real
 * identifier still opens under the placeholder; anything unreadable shows as "Vault".
 */
export async function decryptVaultName(
  nameCt: string,
  vaultKey: Uint8Array,
  vaultId: string,
): Promise<string> {
  for (const id of [vaultId, PLACEHOLDER_ID]) {
    let record: unknown;
    try {
      const text = await decryptItem(vaultKey, deserializeEnvelope(nameCt), {
        vaultId: id,
        itemId: VAULT_NAME_ITEM_ID,
      });
      record = JSON.parse(text);
    } catch {
      continue;
    }
    const name =
      record !== null && typeof record === 'object'
        ? (record as { name?: unknown }).name
        : undefined;
    if (name === undefined || name === null) return FALLBACK_VAULT_NAME;
    return typeof name === 'string' ? name : String(name);
  }
  return FALLBACK_VAULT_NAME;
}

export async function encryptItemRecord(
  record: unknown,
  vaultKey: Uint8Array,
  itemId: string,
  vaultId: string,
): Promise<string> {
  return serializeEnvelope(
    await encryptItem(vaultKey, JSON.stringify(record), { vaultId, itemId }),
  );
}

export async function decryptItemRecord<T = unknown>(
  contentCt: string,
  vaultKey: Uint8Array,
  itemId: string,
  vaultId: string,
): Promise<T> {
  const text = await decryptItem(vaultKey, deserializeEnvelope(contentCt), { vaultId, itemId });
  return JSON.parse(text) as T;
}

/** The keyset's public keys as published in the clear. */
export function keysetPublicKeys(keyset: UserKeyset): {
  encPublicKey: string;
  signPublicKey: string;
} {
  return {
    encPublicKey: toBase64Url(keyset.encryptionKeyPair.publicKey),
    signPublicKey: toBase64Url(keyset.signingKeyPair.publicKey),
  };
}
