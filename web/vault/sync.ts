// Incremental synchronisation: ask for what changed since the revisions we hold and fold the
// answer into a new VaultData (the current one is never mutated).
import type { UserKeyset } from '../crypto';
import {
  decodeItem,
  decodePersonalVault,
  decodeSharedVault,
  sortVaults,
  type ItemRecord,
  type SyncResponse,
  type VaultRecord,
} from './codec';
import type { DecryptedItem, DecryptedVault, OrgSummary, VaultData } from './model';

export interface SyncApi {
  syncV2(body: { since: number; orgCursors: Record<string, number> }): Promise<SyncResponse>;
}

export function orgCursors(data: VaultData): Record<string, number> {
  const out: Record<string, number> = {};
  for (const o of data.orgs) out[o.id] = o.revision;
  return out;
}

function needsReplace(entry: DecryptedVault | undefined, rec: VaultRecord): boolean {
  if (!entry) return true;
  if ((entry.keyWrapped ?? null) !== (rec.keyWrapped ?? null)) return true;
  if (entry.nameCt !== rec.nameCt) return true;
  if (!(entry.revision >= rec.revision)) return true;
  if (entry.awaitingKey && rec.keySealed) return true;
  const permission = rec.permission ?? entry.permission;
  return permission !== entry.permission;
}

async function mergeVaults(
  map: Map<string, DecryptedVault>,
  records: VaultRecord[] | undefined,
  decode: (rec: VaultRecord) => Promise<DecryptedVault>,
): Promise<void> {
  for (const rec of records ?? []) {
    if (rec.deletedAt) {
      map.delete(rec.id);
      continue;
    }
    if (needsReplace(map.get(rec.id), rec)) map.set(rec.id, await decode(rec));
  }
}

async function mergeItems(
  items: Map<string, DecryptedItem>,
  vaults: Map<string, DecryptedVault>,
  records: ItemRecord[] | undefined,
): Promise<void> {
  for (const rec of records ?? []) {
    const key = vaults.get(rec.vaultId)?.key;
    if (!key) {
      items.delete(rec.id);
      continue;
    }
    try {
      items.set(rec.id, await decodeItem(rec, key));
    } catch {
      // An item that does not decrypt (damaged, or moved from another vault) is left out.
      items.delete(rec.id);
    }
  }
}

function dropVaults(
  vaults: Map<string, DecryptedVault>,
  items: Map<string, DecryptedItem>,
  drop: (v: DecryptedVault) => boolean,
): void {
  const gone = new Set<string>();
  for (const v of vaults.values()) if (drop(v)) gone.add(v.id);
  if (gone.size === 0) return;
  for (const id of gone) vaults.delete(id);
  for (const it of items.values()) if (gone.has(it.vaultId)) items.delete(it.id);
}

/** Merges one sync answer into `current`. Exposed apart from the request for benchmarks and tests. */
export async function mergeSyncResponse(
  current: VaultData,
  res: SyncResponse,
  keyset: UserKeyset,
): Promise<VaultData> {
  const vaults = new Map(current.vaults.map((v) => [v.id, v]));
  const items = new Map(current.items.map((i) => [i.id, i]));

  await mergeVaults(vaults, res.vaults, (rec) => decodePersonalVault(rec, keyset.userKey));
  await mergeItems(items, vaults, res.items);

  const orgs: OrgSummary[] = [];
  const seen = new Set<string>();
  for (const entry of res.orgs ?? []) {
    seen.add(entry.orgId);
    orgs.push({
      id: entry.orgId,
      name: entry.name,
      type: entry.type,
      role: entry.role,
      memberVaultCreation: entry.memberVaultCreation,
      revision: entry.revision,
      pendingDeliveries: entry.pendingDeliveries,
    });
    const org = { orgId: entry.orgId, name: entry.name };
    await mergeVaults(vaults, entry.vaults, (rec) => decodeSharedVault(rec, org, keyset));
    for (const [id, v] of vaults) {
      if (v.orgId === entry.orgId && v.orgName !== entry.name)
        vaults.set(id, { ...v, orgName: entry.name });
    }
    await mergeItems(items, vaults, entry.items);
    const accessible = new Set(entry.accessibleVaultIds ?? []);
    dropVaults(vaults, items, (v) => v.orgId === entry.orgId && !accessible.has(v.id));
  }
  for (const o of current.orgs) {
    if (!seen.has(o.id)) dropVaults(vaults, items, (v) => v.orgId === o.id);
  }
  // A vault removed by a tombstone takes its items with it; they could not be shown anywhere.
  for (const it of items.values()) if (!vaults.has(it.vaultId)) items.delete(it.id);

  return {
    vaults: sortVaults([...vaults.values()]),
    items: [...items.values()],
    revision: res.revision,
    orgs,
  };
}

export async function syncVaultData(
  api: SyncApi,
  current: VaultData,
  keyset: UserKeyset,
): Promise<VaultData> {
  const res = await api.syncV2({ since: current.revision, orgCursors: orgCursors(current) });
  return mergeSyncResponse(current, res, keyset);
}
