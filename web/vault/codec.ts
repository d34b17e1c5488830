// Turning the service's vault and item records into decrypted state, and back.
import {
  decryptItem,
  decryptVaultName,
  deserializeEnvelope,
  encryptItem,
  serializeEnvelope,
  unwrapVaultKey,
} from '../crypto';
import { openOrgVaultKey, type SealedKeyHolder } from '../sharing';
import type { ItemRecord, VaultRecord } from '../api';
import type { ItemPlaintext } from './catalog';
import type { DecryptedItem, DecryptedVault, Permission } from './model';

export type { VaultRecord, ItemRecord, SyncResponse, SyncOrgEntry as OrgEntry } from '../api';

export const SHARED_VAULT_PLACEHOLDER_NAME = 'Shared vault';

export async function decodePersonalVault(
  rec: VaultRecord,
  userKey: Uint8Array,
): Promise<DecryptedVault> {
  if (!rec.keyWrapped) throw new Error('Personal vault missing keyWrapped');
  const key = await unwrapVaultKey(deserializeEnvelope(rec.keyWrapped), userKey);
  const name = await decryptVaultName(rec.nameCt, key, rec.id);
  return {
    id: rec.id,
    name,
    position: rec.position,
    revision: rec.revision,
    key,
    nameCt: rec.nameCt,
    keyWrapped: rec.keyWrapped,
    source: 'personal',
    orgId: null,
    orgName: null,
    permission: null,
    awaitingKey: false,
  };
}

function permissionOf(value: unknown): Permission {
  return value === 'write' || value === 'manage' ? value : 'read';
}

export async function decodeSharedVault(
  rec: VaultRecord,
  org: { orgId: string; name: string | null },
  keyset: SealedKeyHolder,
  sealedOverride?: string | null,
): Promise<DecryptedVault> {
  const base: DecryptedVault = {
    id: rec.id,
    name: SHARED_VAULT_PLACEHOLDER_NAME,
    position: rec.position,
    revision: rec.revision,
    key: null,
    nameCt: rec.nameCt,
    keyWrapped: null,
    source: 'shared',
    orgId: org.orgId,
    orgName: org.name,
    permission: permissionOf(rec.permission),
    awaitingKey: true,
  };
  const sealed = rec.keySealed || sealedOverride;
  if (!sealed) return base;
  try {
    const key = await openOrgVaultKey(sealed, keyset);
    const name = await decryptVaultName(rec.nameCt, key, rec.id);
    return { ...base, key, name, awaitingKey: false };
  } catch {
    // A key sealed to keys this account no longer has (after a reset) waits for a new delivery.
    return base;
  }
}

export async function decodeItem(rec: ItemRecord, vaultKey: Uint8Array): Promise<DecryptedItem> {
  const text = await decryptItem(vaultKey, deserializeEnvelope(rec.contentCt), {
    vaultId: rec.vaultId,
    itemId: rec.id,
  });
  const plain = JSON.parse(text) as ItemPlaintext;
  if (typeof plain !== 'object' || plain === null || Array.isArray(plain)) {
    throw new Error('Item content is not a record');
  }
  return {
    id: rec.id,
    vaultId: rec.vaultId,
    category: rec.category || plain.templateId,
    version: rec.version,
    revision: rec.revision,
    createdAt: rec.createdAt,
    updatedAt: rec.updatedAt,
    deletedAt: rec.deletedAt ?? null,
    plain,
  };
}

export async function encryptPlain(
  plain: ItemPlaintext,
  vaultKey: Uint8Array,
  itemId: string,
  vaultId: string,
): Promise<string> {
  return encryptPlainJson(JSON.stringify(plain), vaultKey, itemId, vaultId);
}

/**
 * `encryptPlain` of a record already serialised: an item is created under the placeholder id and
 * bound to its real one at once, and the ids go into the associated data, not the text, so the
 * record is serialised once for both.
 */
export async function encryptPlainJson(
  json: string,
  vaultKey: Uint8Array,
  itemId: string,
  vaultId: string,
): Promise<string> {
  return serializeEnvelope(await encryptItem(vaultKey, json, { vaultId, itemId }));
}

/** Personal vaults first; shared ones grouped by organisation name, then by position. */
export function sortVaults(vaults: DecryptedVault[]): DecryptedVault[] {
  const rank = (v: DecryptedVault) => (v.source === 'personal' ? 0 : 1);
  return vaults.slice().sort((a, b) => {
    const r = rank(a) - rank(b);
    if (r !== 0) return r;
    if (a.source === 'shared') {
      const o = (a.orgName ?? '').localeCompare(b.orgName ?? '');
      if (o !== 0) return o;
    }
    return a.position - b.position;
  });
}
