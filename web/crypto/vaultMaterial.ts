// Vault-level operations of the vault engine, built on the key and item primitives.
import { bytesToUtf8, toBase64Url } from './encoding';
import { deserializeEnvelope, openEnvelope, serializeEnvelope, type Envelope } from './envelope';
import {
  decryptItem,
  encryptItem,
  generateVaultKey,
  itemAssociatedText,
  unwrapVaultKey,
  wrapVaultKey,
  type UserKeyset,
} from './keys';
import { readySodium, sodium, type Sodium } from './sodium';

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
  const envelope = deserializeEnvelope(contentCt);
  const s = readySodium() ?? (await sodium());
  return openItemRecord<T>(s, vaultKey, envelope, itemId, vaultId);
}

function openItemRecord<T>(
  s: Sodium,
  vaultKey: Uint8Array,
  envelope: Envelope,
  itemId: string,
  vaultId: string,
): T {
  const text = openEnvelope(
    s,
    vaultKey,
    envelope,
    itemAssociatedText(vaultId, itemId),
    bytesToUtf8,
  );
  return JSON.parse(text) as T;
}

/** One stored item ciphertext with the identifiers it is bound to. */
export interface ItemCiphertext {
  contentCt: string;
  itemId: string;
  vaultId: string;
}

/** The outcome for one item of a batch: its record, or the error `decryptItemRecord` gives. */
export type ItemRecordResult<T> = { ok: true; record: T } | { ok: false; error: Error };

/**
 * `decryptItemRecord` over many items of one vault key, in order, without a wait between
 * items (opening a vault decrypts thousands). An item that fails does not stop the others.
 */
export async function decryptItemRecords<T = unknown>(
  items: readonly ItemCiphertext[],
  vaultKey: Uint8Array,
): Promise<ItemRecordResult<T>[]> {
  const s = readySodium() ?? (await sodium());
  const out: ItemRecordResult<T>[] = new Array(items.length);
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    try {
      const envelope = deserializeEnvelope(item.contentCt);
      out[i] = {
        ok: true,
        record: openItemRecord<T>(s, vaultKey, envelope, item.itemId, item.vaultId),
      };
    } catch (error) {
      out[i] = { ok: false, error: error as Error };
    }
  }
  return out;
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
