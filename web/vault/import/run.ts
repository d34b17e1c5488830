// Uploading a parsed import: resolves or creates each target vault, skips what the user chose
// to skip, and encrypts and uploads the rest with a bounded number in flight. The vault state
// owns keys, requests and syncing; it hands them in through `ImportDeps`.
import type { ItemPlaintext } from '../catalog';
import type {
  ImportProgress,
  ImportReport,
  ImportResult,
  ImportTarget,
  ImportedItem,
  ParseResult,
} from './types';

/** The most uploads of one import in flight at once. */
export const IMPORT_UPLOADS_IN_FLIGHT = 25;
export const NO_TARGET_REASON = 'No target vault selected';
export const DUPLICATE_REASON = 'Duplicate (skipped by you)';

export interface ImportTargetVault {
  id: string;
  key: Uint8Array;
}

/** What an import needs from the vault state. */
export interface ImportDeps {
  /** Whether the account's keyset is held (the vault is unlocked). */
  hasKeyset(): boolean;
  /** An existing vault and its key; fails as the vault state does for unknown or awaiting vaults. */
  existingVault(vaultId: string): ImportTargetVault | Promise<ImportTargetVault>;
  /** Creates a personal vault exactly as the vault state's `createVault` does. */
  createVault(name: string): Promise<ImportTargetVault>;
  /** Encrypts a record for the given item and vault ids, as an envelope text. */
  encryptPlain(
    plain: ItemPlaintext,
    key: Uint8Array,
    itemId: string,
    vaultId: string,
  ): string | Promise<string>;
  createItem(body: {
    vaultId: string;
    category: string;
    contentCt: string;
  }): Promise<{ id: string; version: number }>;
  updateItem(
    itemId: string,
    body: { contentCt: string; category: string },
    ifMatch: number,
  ): Promise<unknown>;
  /** One sync of the vault state; its failure does not undo what was uploaded. */
  sync(): Promise<void>;
}

async function uploadOne(deps: ImportDeps, vault: ImportTargetVault, item: ImportedItem) {
  const first = await deps.encryptPlain(item.plain, vault.key, 'new', vault.id);
  const created = await deps.createItem({
    vaultId: vault.id,
    category: item.category,
    contentCt: first,
  });
  const bound = await deps.encryptPlain(item.plain, vault.key, created.id, vault.id);
  await deps.updateItem(created.id, { contentCt: bound, category: item.category }, created.version);
}

function reasonOf(error: unknown): string {
  return error instanceof Error && error.message ? error.message : 'Unknown error';
}

export async function runImport(
  deps: ImportDeps,
  parse: ParseResult,
  targets: ReadonlyMap<string, ImportTarget> | Record<string, ImportTarget>,
  skip: ReadonlySet<string>,
  onProgress?: (progress: ImportProgress) => void,
): Promise<ImportReport> {
  if (!deps.hasKeyset()) throw new Error('Locked');
  const targetOf = (id: string): ImportTarget | undefined =>
    targets instanceof Map
      ? targets.get(id)
      : Object.hasOwn(targets, id)
        ? (targets as Record<string, ImportTarget>)[id]
        : undefined;

  const total = parse.vaults.reduce((n, v) => n + v.items.length, 0);
  let done = 0;
  const results: ImportResult[] = [];
  const createdVaultIds: string[] = [];
  const report = (currentVault: string) => onProgress?.({ done, total, currentVault });
  const settle = (item: ImportedItem, status: ImportResult['status'], reason?: string) => {
    const r: ImportResult = { title: item.plain.overview.title, category: item.category, status };
    if (reason !== undefined) r.reason = reason;
    results.push(r);
    done++;
  };

  for (const source of parse.vaults) {
    const target = targetOf(source.sourceId);
    if (!target) {
      for (const item of source.items) settle(item, 'skipped', NO_TARGET_REASON);
      report(source.name);
      continue;
    }
    let vault: ImportTargetVault;
    if (target.kind === 'existing') {
      vault = await deps.existingVault(target.vaultId);
    } else {
      vault = await deps.createVault(target.name);
      createdVaultIds.push(vault.id);
    }

    const pending: ImportedItem[] = [];
    let skipped = 0;
    for (const item of source.items) {
      if (skip.has(item.dedupeKey)) {
        settle(item, 'skipped', DUPLICATE_REASON);
        skipped++;
      } else {
        pending.push(item);
      }
    }
    if (skipped > 0) report(source.name);

    // A steady number in flight rather than batches that each wait for their slowest item: as
    // one upload is answered the next one starts, so neither the service nor the progress
    // figure waits on a straggler. Results and progress still follow the order of answers.
    let next = 0;
    const uploader = async () => {
      while (next < pending.length) {
        const item = pending[next++];
        try {
          await uploadOne(deps, vault, item);
          settle(item, 'imported');
        } catch (error) {
          settle(item, 'failed', reasonOf(error));
        }
        // Right after its own settling, before another answer can move the count again.
        report(source.name);
      }
    };
    await Promise.all(
      Array.from({ length: Math.min(IMPORT_UPLOADS_IN_FLIGHT, pending.length) }, uploader),
    );
  }

  try {
    await deps.sync();
  } catch {
    // The items are on the service; the next periodic sync brings them in.
  }
  const count = (s: ImportResult['status']) => results.filter((r) => r.status === s).length;
  return {
    imported: count('imported'),
    skipped: count('skipped'),
    failed: count('failed'),
    results,
    createdVaultIds,
    skippedAttachments: parse.summary.skippedAttachmentCount,
  };
}
