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

// An item record waiting to be decrypted, with the vault key it resolved to when it was merged.
interface PendingItem {
  rec: ItemRecord;
  key: Uint8Array;
}

type Slot = DecryptedItem | PendingItem;

const isPending = (slot: Slot): slot is PendingItem => 'rec' in slot;

function mergeItems(
  items: Map<string, Slot>,
  vaults: Map<string, DecryptedVault>,
  records: ItemRecord[] | undefined,
): void {
  for (const rec of records ?? []) {
    const key = vaults.get(rec.vaultId)?.key;
    if (!key) items.delete(rec.id);
    else items.set(rec.id, { rec, key });
  }
}

function dropVaults(
  vaults: Map<string, DecryptedVault>,
  items: Map<string, Slot>,
  drop: (v: DecryptedVault) => boolean,
): void {
  const gone = new Set<string>();
  for (const v of vaults.values()) if (drop(v)) gone.add(v.id);
  if (gone.size === 0) return;
  for (const id of gone) vaults.delete(id);
  for (const [id, it] of items) if (gone.has(slotVaultId(it))) items.delete(id);
}

const slotVaultId = (slot: Slot) => (isPending(slot) ? slot.rec.vaultId : slot.vaultId);

async function decodeSlot(slot: PendingItem): Promise<DecryptedItem | null> {
  try {
    return await decodeItem(slot.rec, slot.key);
  } catch {
    // An item that does not decrypt (damaged, or moved from another vault) is left out.
    return null;
  }
}

/**
 * One sync answer merged into the current data with every vault already decoded and every item
 * placed in its final order, but the changed items not yet decrypted. Decrypting them is the bulk
 * of the work on a large account, so it can be done in parts: the items a first screen shows
 * first, the rest afterwards.
 */
export class MergePlan {
  private readonly decoded = new Map<string, DecryptedItem | null>();

  constructor(
    private readonly slots: Map<string, Slot>,
    readonly vaults: DecryptedVault[],
    readonly revision: number,
    readonly orgs: OrgSummary[],
  ) {}

  /** Items still to decrypt, in their final order. */
  pending(): PendingItem[] {
    const out: PendingItem[] = [];
    for (const slot of this.slots.values())
      if (isPending(slot) && !this.decoded.has(slot.rec.id)) out.push(slot);
    return out;
  }

  get done(): boolean {
    for (const slot of this.slots.values())
      if (isPending(slot) && !this.decoded.has(slot.rec.id)) return false;
    return true;
  }

  async decode(slot: PendingItem): Promise<void> {
    if (!this.decoded.has(slot.rec.id)) this.decoded.set(slot.rec.id, await decodeSlot(slot));
  }

  /** The data with what has been decrypted so far; once `done`, the whole merge. */
  data(): VaultData {
    const items: DecryptedItem[] = [];
    for (const slot of this.slots.values()) {
      const item = isPending(slot) ? this.decoded.get(slot.rec.id) : slot;
      if (item) items.push(item);
    }
    return { vaults: this.vaults, items, revision: this.revision, orgs: this.orgs };
  }
}

/** Merges the vaults and orders the items of one sync answer; nothing of the items is decrypted. */
export async function planMerge(
  current: VaultData,
  res: SyncResponse,
  keyset: UserKeyset,
): Promise<MergePlan> {
  const vaults = new Map(current.vaults.map((v) => [v.id, v]));
  const items = new Map<string, Slot>(current.items.map((i) => [i.id, i]));

  await mergeVaults(vaults, res.vaults, (rec) => decodePersonalVault(rec, keyset.userKey));
  mergeItems(items, vaults, res.items);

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
    mergeItems(items, vaults, entry.items);
    const accessible = new Set(entry.accessibleVaultIds ?? []);
    dropVaults(vaults, items, (v) => v.orgId === entry.orgId && !accessible.has(v.id));
  }
  for (const o of current.orgs) {
    if (!seen.has(o.id)) dropVaults(vaults, items, (v) => v.orgId === o.id);
  }
  // A vault removed by a tombstone takes its items with it; they could not be shown anywhere.
  for (const [id, it] of items) if (!vaults.has(slotVaultId(it))) items.delete(id);

  return new MergePlan(items, sortVaults([...vaults.values()]), res.revision, orgs);
}

/** Merges one sync answer into `current`. Exposed apart from the request for benchmarks and tests. */
export async function mergeSyncResponse(
  current: VaultData,
  res: SyncResponse,
  keyset: UserKeyset,
): Promise<VaultData> {
  const plan = await planMerge(current, res, keyset);
  for (const slot of plan.pending()) await plan.decode(slot);
  return plan.data();
}

export async function syncVaultData(
  api: SyncApi,
  current: VaultData,
  keyset: UserKeyset,
): Promise<VaultData> {
  const res = await api.syncV2({ since: current.revision, orgCursors: orgCursors(current) });
  return mergeSyncResponse(current, res, keyset);
}
