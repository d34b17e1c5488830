// Merging sync answers into the decrypted state, with real keys and ciphertexts built here.
import { beforeAll, describe, expect, it } from 'vitest';
import type { ItemRecord, SyncOrgEntry, SyncResponse, VaultRecord } from '../api';
import {
  encryptVaultName,
  generateUserKeyset,
  generateVaultKey,
  serializeEnvelope,
  shareWrapVaultKey,
  wrapVaultKey,
  type UserKeyset,
} from '../crypto';
import { newItemFromTemplate } from './catalog';
import { encryptPlain } from './codec';
import { emptyVaultData, type VaultData } from './model';
import { mergeSyncResponse, orgCursors, syncVaultData } from './sync';

let ks: UserKeyset;
const keys = new Map<string, Uint8Array>();

async function keyOf(vaultId: string) {
  if (!keys.has(vaultId)) keys.set(vaultId, await generateVaultKey());
  return keys.get(vaultId)!;
}

async function personal(
  id: string,
  name: string,
  position = 0,
  revision = 1,
  nameId = id,
): Promise<VaultRecord> {
  const key = await keyOf(id);
  return {
    id,
    position,
    revision,
    nameCt: await encryptVaultName(name, key, nameId),
    keyWrapped: serializeEnvelope(await wrapVaultKey(key, ks.userKey)),
  };
}

async function shared(
  id: string,
  name: string,
  opts: { sealed?: boolean; permission?: string; position?: number; revision?: number } = {},
): Promise<VaultRecord> {
  const key = await keyOf(id);
  const rec: VaultRecord = {
    id,
    position: opts.position ?? 0,
    revision: opts.revision ?? 1,
    nameCt: await encryptVaultName(name, key, id),
    keyWrapped: null,
  };
  if (opts.permission) rec.permission = opts.permission;
  if (opts.sealed !== false)
    rec.keySealed = await shareWrapVaultKey(key, ks.encryptionKeyPair.publicKey);
  return rec;
}

async function item(
  id: string,
  vaultId: string,
  title: string,
  extra: Partial<ItemRecord> = {},
): Promise<ItemRecord> {
  const plain = newItemFromTemplate('login', title);
  return {
    id,
    vaultId,
    category: 'login',
    contentCt: await encryptPlain(plain, await keyOf(vaultId), id, vaultId),
    version: 1,
    revision: 1,
    createdAt: '2026-01-01T00:00:00Z',
    updatedAt: '2026-01-01T00:00:00Z',
    deletedAt: null,
    ...extra,
  };
}

function org(orgId: string, name: string, patch: Partial<SyncOrgEntry> = {}): SyncOrgEntry {
  return {
    orgId,
    name,
    type: 'company',
    role: 'member',
    memberVaultCreation: false,
    revision: 1,
    pendingDeliveries: 0,
    vaults: [],
    items: [],
    accessibleVaultIds: [],
    ...patch,
  };
}

const res = (patch: Partial<SyncResponse>): SyncResponse => ({
  revision: 1,
  vaults: [],
  items: [],
  orgs: [],
  ...patch,
});
const merge = (cur: VaultData, r: SyncResponse) => mergeSyncResponse(cur, r, ks);
const titles = (d: VaultData) => d.items.map((i) => i.plain.overview.title);

beforeAll(async () => {
  ks = await generateUserKeyset();
});

describe('sync merge', () => {
  it('opens personal and shared vaults, orders them and decodes items', async () => {
    const d = await merge(
      emptyVaultData(),
      res({
        revision: 7,
        vaults: [await personal('p2', 'Work', 1), await personal('p1', 'Personal', 0)],
        items: [
          await item('i1', 'p1', 'Mail'),
          await item('i2', 'p2', 'VPN', { category: undefined }),
        ],
        orgs: [
          org('o2', 'Zeta', {
            vaults: [await shared('z1', 'Zed', { permission: 'manage' })],
            accessibleVaultIds: ['z1'],
          }),
          org('o1', 'Acme', {
            vaults: [
              await shared('a2', 'Ops', { position: 2 }),
              await shared('a1', 'Eng', { position: 1, permission: 'write' }),
            ],
            items: [await item('i3', 'a1', 'Deploy key')],
            accessibleVaultIds: ['a1', 'a2'],
          }),
        ],
      }),
    );
    expect(d.vaults.map((v) => [v.id, v.name, v.source, v.orgName, v.permission])).toEqual([
      ['p1', 'Personal', 'personal', null, null],
      ['p2', 'Work', 'personal', null, null],
      ['a1', 'Eng', 'shared', 'Acme', 'write'],
      ['a2', 'Ops', 'shared', 'Acme', 'read'],
      ['z1', 'Zed', 'shared', 'Zeta', 'manage'],
    ]);
    expect(titles(d)).toEqual(['Mail', 'VPN', 'Deploy key']);
    expect(d.items[1].category).toBe('login');
    expect(d.revision).toBe(7);
    expect(d.orgs.map((o) => o.id)).toEqual(['o2', 'o1']);
    expect(orgCursors(d)).toEqual({ o2: 1, o1: 1 });
  });

  it('shows a shared vault awaiting its key, then opens it when a sealed key arrives at the same revision', async () => {
    const waiting = await shared('s1', 'Team', { sealed: false, permission: 'manage' });
    const first = await merge(
      emptyVaultData(),
      res({
        orgs: [
          org('o1', 'Acme', {
            vaults: [waiting],
            items: [await item('si', 's1', 'Hidden')],
            accessibleVaultIds: ['s1'],
          }),
        ],
      }),
    );
    expect(first.vaults[0]).toMatchObject({ name: 'Shared vault', awaitingKey: true, key: null });
    expect(first.items).toEqual([]);

    const delivered = {
      ...waiting,
      keySealed: await shareWrapVaultKey(await keyOf('s1'), ks.encryptionKeyPair.publicKey),
    };
    const second = await merge(
      first,
      res({
        revision: 2,
        orgs: [
          org('o1', 'Acme', {
            vaults: [delivered],
            items: [await item('si', 's1', 'Hidden')],
            accessibleVaultIds: ['s1'],
          }),
        ],
      }),
    );
    expect(second.vaults[0]).toMatchObject({ name: 'Team', awaitingKey: false });
    expect(titles(second)).toEqual(['Hidden']);
  });

  it('treats a sealed key that does not open as awaiting', async () => {
    const other = await generateUserKeyset();
    const rec = await shared('s9', 'Other');
    rec.keySealed = await shareWrapVaultKey(await keyOf('s9'), other.encryptionKeyPair.publicKey);
    const d = await merge(
      emptyVaultData(),
      res({ orgs: [org('o1', 'Acme', { vaults: [rec], accessibleVaultIds: ['s9'] })] }),
    );
    expect(d.vaults[0]).toMatchObject({ awaitingKey: true, name: 'Shared vault' });
  });

  it('drops an organisation that disappears, and a vault that leaves the accessible list, with their items', async () => {
    const start = await merge(
      emptyVaultData(),
      res({
        vaults: [await personal('p1', 'Personal')],
        items: [await item('pi', 'p1', 'Mine')],
        orgs: [
          org('o1', 'Acme', {
            vaults: [await shared('a1', 'Eng'), await shared('a2', 'Ops')],
            items: [await item('x1', 'a1', 'Eng item'), await item('x2', 'a2', 'Ops item')],
            accessibleVaultIds: ['a1', 'a2'],
          }),
          org('o2', 'Beta', {
            vaults: [await shared('b1', 'B')],
            items: [await item('y1', 'b1', 'Beta item')],
            accessibleVaultIds: ['b1'],
          }),
        ],
      }),
    );
    expect(titles(start)).toEqual(['Mine', 'Eng item', 'Ops item', 'Beta item']);
    const next = await merge(
      start,
      res({
        revision: 2,
        orgs: [org('o1', 'Acme Renamed', { revision: 2, accessibleVaultIds: ['a1'] })],
      }),
    );
    expect(next.vaults.map((v) => [v.id, v.orgName])).toEqual([
      ['p1', null],
      ['a1', 'Acme Renamed'],
    ]);
    expect(titles(next)).toEqual(['Mine', 'Eng item']);
    expect(next.orgs.map((o) => o.name)).toEqual(['Acme Renamed']);
  });

  it('reads names under the placeholder id and falls back to "Vault"', async () => {
    const placeholder = await personal('p1', 'Old name', 0, 1, 'new');
    const unreadable = await personal('p2', 'x', 1, 1, 'some-other-id');
    const d = await merge(emptyVaultData(), res({ vaults: [placeholder, unreadable] }));
    expect(d.vaults.map((v) => v.name)).toEqual(['Old name', 'Vault']);
  });

  it('fails on a personal vault without a wrapped key or one that does not unwrap', async () => {
    const bare = { ...(await personal('p1', 'P')), keyWrapped: null };
    await expect(merge(emptyVaultData(), res({ vaults: [bare] }))).rejects.toThrow(
      'Personal vault missing keyWrapped',
    );
    const foreign = await personal('p2', 'P');
    foreign.keyWrapped = serializeEnvelope(
      await wrapVaultKey(await keyOf('p2'), await generateVaultKey()),
    );
    await expect(merge(emptyVaultData(), res({ vaults: [foreign] }))).rejects.toThrow();
  });

  it('keeps item order, appends new items, replaces changed ones in place and drops undecryptable ones', async () => {
    const p = await personal('p1', 'P');
    const start = await merge(
      emptyVaultData(),
      res({
        vaults: [p],
        items: [await item('a', 'p1', 'A'), await item('b', 'p1', 'B'), await item('c', 'p1', 'C')],
      }),
    );
    const swapped = await item('c', 'p1', 'C');
    swapped.contentCt = (await item('a', 'p1', 'A')).contentCt; // bound to another id: must not decrypt
    const next = await merge(
      start,
      res({
        revision: 2,
        items: [
          await item('d', 'p1', 'D'),
          await item('a', 'p1', 'A2', { version: 2 }),
          swapped,
          await item('b', 'p1', 'B', { deletedAt: '2026-02-01T00:00:00Z' }),
          await item('e', 'nowhere', 'E'),
        ],
      }),
    );
    expect(titles(next)).toEqual(['A2', 'B', 'D']);
    expect(next.items.find((i) => i.id === 'b')?.deletedAt).toBe('2026-02-01T00:00:00Z');
  });

  it('keeps an unchanged vault object and removes a deleted one with its items', async () => {
    const p1 = await personal('p1', 'One');
    const p2 = await personal('p2', 'Two', 1);
    const start = await merge(
      emptyVaultData(),
      res({ vaults: [p1, p2], items: [await item('t', 'p2', 'T')] }),
    );
    const next = await merge(
      start,
      res({ revision: 3, vaults: [p1, { ...p2, deletedAt: '2026-03-01T00:00:00Z' }] }),
    );
    expect(next.vaults).toHaveLength(1);
    expect(next.vaults[0]).toBe(start.vaults[0]);
    expect(next.items).toEqual([]);
  });

  it('replaces a shared vault when only its permission changes', async () => {
    const rec = await shared('a1', 'Eng', { permission: 'read' });
    const start = await merge(
      emptyVaultData(),
      res({ orgs: [org('o1', 'Acme', { vaults: [rec], accessibleVaultIds: ['a1'] })] }),
    );
    const next = await merge(
      start,
      res({
        orgs: [
          org('o1', 'Acme', {
            vaults: [{ ...rec, permission: 'manage' }],
            accessibleVaultIds: ['a1'],
          }),
        ],
      }),
    );
    expect(next.vaults[0].permission).toBe('manage');
  });

  it('sends the held revision and organisation cursors', async () => {
    const sent: unknown[] = [];
    const api = {
      syncV2: async (body: { since: number; orgCursors: Record<string, number> }) => {
        sent.push(body);
        return res({ revision: 9, orgs: [org('o1', 'Acme', { revision: 4 })] });
      },
    };
    const d1 = await syncVaultData(api, emptyVaultData(), ks);
    await syncVaultData(api, d1, ks);
    expect(sent).toEqual([
      { since: 0, orgCursors: {} },
      { since: 9, orgCursors: { o1: 4 } },
    ]);
  });
});
