// Changes to vault content: items, vaults and organisations. Each one encrypts on the client,
// calls the service and folds the answer into the state without waiting for a full sync.
// Refusals and conflicts come back as values (a `ReadOnlyVaultError`, an `EditConflict`, a
// rename outcome); which words the user sees is the caller's business.
import { ConflictError, type ItemRecord } from '../api';
import { createVaultMaterial, encryptVaultName, type UserKeyset } from '../crypto';
import { buildOrgRecovery, buildOrgVaultMaterial } from '../sharing';
import { ARCHIVE_TAG, deriveOverview, newItemFromTemplate, type ItemPlaintext } from './catalog';
import {
  decodeItem,
  decodePersonalVault,
  decodeSharedVault,
  encryptPlain,
  encryptPlainJson,
  sortVaults,
} from './codec';
import {
  runImport,
  type ImportDeps,
  type ImportProgress,
  type ImportReport,
  type ImportTarget,
  type ImportTargetVault,
  type ParseResult,
} from './import';
import {
  canManageVault,
  canWriteVault,
  type DecryptedItem,
  type DecryptedVault,
  type OrgSummary,
} from './model';
import type { EditConflict } from './notices';
import { wipe, type VaultCore } from './state';

/** A change to a vault the user may only read (or whose key has not arrived yet). */
export class ReadOnlyVaultError extends Error {
  constructor(readonly vaultId: string) {
    super('read_only_vault');
    this.name = 'ReadOnlyVaultError';
  }
}

export type RenameOutcome = 'renamed' | 'not_permitted' | 'unknown_vault';

export interface CreatedOrg {
  orgId: string;
  orgName: string;
  recoveryPrivateKey: string;
  recoveryPublicKey: string;
}

function isConflictWithCopy(e: unknown): e is ConflictError {
  return (
    (e instanceof ConflictError || (e instanceof Error && e.name === 'ConflictError')) &&
    (e as ConflictError).serverItem !== undefined
  );
}

function withOverview(plain: ItemPlaintext): ItemPlaintext {
  return { ...plain, overview: deriveOverview(plain) };
}

export class VaultOperations {
  constructor(private readonly core: VaultCore) {}

  // ---- shared steps ---------------------------------------------------------------------

  private requireKeyset(): UserKeyset {
    const keyset = this.core.keyset();
    if (!keyset) throw new Error('Locked');
    return keyset;
  }

  private data() {
    return this.core.getState().data;
  }

  private findVault(vaultId: string): DecryptedVault {
    const v = this.data().vaults.find((x) => x.id === vaultId);
    if (!v) throw new Error('Vault not found');
    return v;
  }

  private vaultKey(vault: DecryptedVault): Uint8Array {
    if (!vault.key) throw new Error('Vault key not available (awaiting key delivery)');
    return vault.key;
  }

  private writableVault(vaultId: string): DecryptedVault {
    const v = this.findVault(vaultId);
    if (!canWriteVault(v)) throw new ReadOnlyVaultError(vaultId);
    return v;
  }

  private commitData(data: ReturnType<VaultOperations['data']>): void {
    this.core.setState({ data });
  }

  private foldItems(items: DecryptedItem[], gen: number): void {
    if (gen !== this.core.generation() || items.length === 0) return;
    const ids = new Set(items.map((i) => i.id));
    const data = this.data();
    this.commitData({ ...data, items: [...data.items.filter((i) => !ids.has(i.id)), ...items] });
  }

  private foldVault(vault: DecryptedVault): void {
    const data = this.data();
    this.commitData({
      ...data,
      vaults: sortVaults([...data.vaults.filter((v) => v.id !== vault.id), vault]),
    });
  }

  // ---- items ------------------------------------------------------------------------------

  async createItem(
    category: string,
    vaultId: string,
    plain?: ItemPlaintext,
  ): Promise<DecryptedItem> {
    const gen = this.core.generation();
    const vault = this.writableVault(vaultId);
    const key = this.vaultKey(vault);
    const json = JSON.stringify(withOverview(plain ?? newItemFromTemplate(category)));
    const created = await this.core.api.createItem({
      vaultId,
      category,
      contentCt: await encryptPlainJson(json, key, 'new', vaultId),
    });
    const updated = await this.core.api.updateItem(
      created.id,
      { contentCt: await encryptPlainJson(json, key, created.id, vaultId), category },
      created.version,
    );
    const item = await decodeItem(updated, key);
    if (gen === this.core.generation()) {
      this.foldItems([item], gen);
      this.core.setState({ justCreatedItemId: item.id });
      void this.core.sync();
    }
    return item;
  }

  clearJustCreated(itemId: string): void {
    if (this.core.getState().justCreatedItemId === itemId)
      this.core.setState({ justCreatedItemId: null });
  }

  /** Saves the record; a newer copy on the service comes back as a conflict, nothing written. */
  async updateItem(itemId: string, plain: ItemPlaintext): Promise<EditConflict | null> {
    const gen = this.core.generation();
    const item = this.data().items.find((i) => i.id === itemId);
    if (!item) throw new Error('Item not found');
    const vault = this.writableVault(item.vaultId);
    const key = this.vaultKey(vault);
    const record = withOverview(plain);
    try {
      const rec = await this.core.api.updateItem(
        item.id,
        {
          contentCt: await encryptPlain(record, key, item.id, item.vaultId),
          category: record.templateId,
        },
        item.version,
      );
      this.foldItems([await decodeItem(rec, key)], gen);
      return null;
    } catch (e) {
      if (!isConflictWithCopy(e)) throw e;
      return this.conflict(item, record, key, gen);
    }
  }

  private async conflict(
    item: DecryptedItem,
    record: ItemPlaintext,
    key: Uint8Array,
    gen: number,
  ): Promise<EditConflict> {
    const server = await decodeItem(await this.core.api.getItem(item.id), key);
    return {
      itemId: item.id,
      server,
      takeServer: () => this.foldItems([server], gen),
      keepMine: async () => {
        const current = this.data().items.find((i) => i.id === item.id);
        if (!current || gen !== this.core.generation()) return;
        try {
          const rec = await this.core.api.updateItem(
            item.id,
            {
              contentCt: await encryptPlain(record, key, item.id, current.vaultId),
              category: record.templateId,
            },
            server.version,
          );
          this.foldItems([await decodeItem(rec, key)], gen);
        } catch {
          // The next sync shows whichever copy the service kept.
        }
      },
    };
  }

  async toggleFavorite(itemId: string): Promise<EditConflict | null> {
    const item = this.data().items.find((i) => i.id === itemId);
    if (!item) return null;
    return this.updateItem(itemId, { ...item.plain, favorite: !item.plain.favorite });
  }

  async archiveItem(itemId: string, archived: boolean): Promise<EditConflict | null> {
    const item = this.data().items.find((i) => i.id === itemId);
    if (!item) return null;
    const tags = (item.plain.tags ?? []).filter((t) => t !== ARCHIVE_TAG);
    if (archived) tags.push(ARCHIVE_TAG);
    return this.updateItem(itemId, { ...item.plain, tags });
  }

  trashItem(itemId: string): Promise<void> {
    return this.trashOrRestore(itemId, (id) => this.core.api.deleteItem(id));
  }

  restoreItem(itemId: string): Promise<void> {
    return this.trashOrRestore(itemId, (id) => this.core.api.restoreItem(id));
  }

  private async trashOrRestore(
    itemId: string,
    call: (id: string) => Promise<ItemRecord>,
  ): Promise<void> {
    const gen = this.core.generation();
    const item = this.data().items.find((i) => i.id === itemId);
    if (!item) return;
    const key = this.vaultKey(this.writableVault(item.vaultId));
    const rec = await call(itemId);
    this.foldItems([await decodeItem(rec, key)], gen);
  }

  // ---- import -----------------------------------------------------------------------------

  /** What an import needs from the vault state: keys, requests and the final sync. */
  private importDeps(): ImportDeps {
    const targetOf = (v: DecryptedVault): ImportTargetVault => ({
      id: v.id,
      key: this.vaultKey(v),
    });
    // Each item is encrypted twice (placeholder id, then its own); it is serialised once.
    const serialised = new WeakMap<ItemPlaintext, string>();
    return {
      hasKeyset: () => this.core.keyset() !== null,
      // No write guard here: the service has the last word, and its refusals count per item.
      existingVault: (vaultId) => targetOf(this.findVault(vaultId)),
      createVault: async (name) => targetOf(await this.createVault(name)),
      encryptPlain: (plain, key, itemId, vaultId) => {
        let json = serialised.get(plain);
        if (json === undefined) {
          json = JSON.stringify(withOverview(plain));
          serialised.set(plain, json);
        }
        return encryptPlainJson(json, key, itemId, vaultId);
      },
      createItem: (body) => this.core.api.createItem(body),
      updateItem: (itemId, body, ifMatch) => this.core.api.updateItem(itemId, body, ifMatch),
      sync: () => this.core.sync(),
    };
  }

  importItems(
    parse: ParseResult,
    targets: ReadonlyMap<string, ImportTarget> | Record<string, ImportTarget>,
    skip: ReadonlySet<string>,
    onProgress?: (progress: ImportProgress) => void,
  ): Promise<ImportReport> {
    return runImport(this.importDeps(), parse, targets, skip, onProgress);
  }

  // ---- vaults and organisations -------------------------------------------------------

  async createVault(name: string): Promise<DecryptedVault> {
    const keyset = this.requireKeyset();
    const gen = this.core.generation();
    const material = await createVaultMaterial(name, keyset.userKey);
    const created = await this.core.api.createVault({
      nameCt: material.nameCt,
      keyWrapped: material.keyWrapped,
      position: this.data().vaults.length,
    });
    const nameCt = await encryptVaultName(name, material.vaultKey, created.id);
    const updated = await this.core.api.updateVault(created.id, { nameCt });
    const vault = await decodePersonalVault(updated, keyset.userKey);
    wipe(material.vaultKey);
    if (gen === this.core.generation()) this.foldVault(vault);
    return vault;
  }

  async renameVault(vaultId: string, name: string): Promise<RenameOutcome> {
    const gen = this.core.generation();
    const vault = this.data().vaults.find((v) => v.id === vaultId);
    if (!vault || !vault.key) return 'unknown_vault';
    if (vault.source === 'shared' && !canManageVault(vault)) return 'not_permitted';
    const nameCt = await encryptVaultName(name, vault.key, vault.id);
    const rec = await this.core.api.updateVault(vault.id, { nameCt });
    if (gen !== this.core.generation()) return 'renamed';
    const data = this.data();
    this.commitData({
      ...data,
      vaults: data.vaults.map((v) =>
        v.id === vaultId ? { ...v, name, nameCt: rec.nameCt, revision: rec.revision } : v,
      ),
    });
    if (vault.source === 'shared') void this.core.sync();
    return 'renamed';
  }

  async createOrg(name: string, type: string): Promise<CreatedOrg> {
    const gen = this.core.generation();
    const recovery = await buildOrgRecovery();
    const org = await this.core.api.createOrg({
      name,
      type,
      recoveryPublicKey: recovery.recoveryPublicKey,
    });
    if (gen === this.core.generation()) {
      const data = this.data();
      if (!data.orgs.some((o) => o.id === org.id)) {
        const summary: OrgSummary = {
          id: org.id,
          name: org.name,
          type: org.type,
          role: 'owner',
          memberVaultCreation: org.memberVaultCreation,
          revision: 0,
          pendingDeliveries: 0,
        };
        this.commitData({ ...data, orgs: [...data.orgs, summary] });
      }
      void this.core.sync();
    }
    return {
      orgId: org.id,
      orgName: org.name,
      recoveryPrivateKey: recovery.recoveryPrivateKey,
      recoveryPublicKey: recovery.recoveryPublicKey,
    };
  }

  async createOrgVault(orgId: string, name: string): Promise<DecryptedVault> {
    const keyset = this.requireKeyset();
    const gen = this.core.generation();
    const org = await this.core.api.getOrg(orgId);
    if (!org.recoveryPublicKey) throw new Error('Organization has no recovery key');
    const material = await buildOrgVaultMaterial(
      name,
      keyset.encryptionKeyPair.publicKey,
      org.recoveryPublicKey,
    );
    const created = await this.core.api.createOrgVault(orgId, {
      nameCt: material.nameCt,
      keySealed: material.keySealed,
      recoveryKeySealed: material.recoveryKeySealed,
    });
    const nameCt = await encryptVaultName(name, material.vaultKey, created.id);
    const updated = await this.core.api.updateVault(created.id, { nameCt });
    const orgName = this.data().orgs.find((o) => o.id === orgId)?.name ?? org.name;
    const vault = await decodeSharedVault(
      { ...created, ...updated },
      { orgId, name: orgName },
      keyset,
      material.keySealed,
    );
    wipe(material.vaultKey);
    if (gen === this.core.generation()) {
      this.foldVault(vault);
      void this.core.sync();
    }
    return vault;
  }
}
