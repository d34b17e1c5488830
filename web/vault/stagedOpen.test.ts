// The rules of a staged open that need no service: which items go first, and how the open's end
// keeps what changed in the state meanwhile.
import { describe, expect, it } from 'vitest';
import type { ItemRecord } from '../api';
import { newItemFromTemplate } from './catalog';
import type { DecryptedItem, DecryptedVault, VaultData } from './model';
import { completeOpen, firstScreen } from './stagedOpen';

const key = new Uint8Array(32);

function rec(id: string, updatedAt: string, deletedAt: string | null = null): ItemRecord {
  return {
    id,
    vaultId: 'v1',
    category: 'login',
    contentCt: '',
    version: 1,
    revision: 1,
    createdAt: updatedAt,
    updatedAt,
    deletedAt,
  };
}

describe('firstScreen', () => {
  const pending = [
    rec('old', '2026-01-01T00:00:00.000Z'),
    rec('newest-trashed', '2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z'),
    rec('new', '2026-02-01T00:00:00.000Z'),
    rec('mid', '2026-01-15T00:00:00.000Z'),
  ].map((r) => ({ rec: r, key }));

  it.each([
    [2, ['new', 'mid']],
    [10, ['new', 'mid', 'old']],
    [0, []],
  ])('takes the %i newest items not in the trash', (count, ids) => {
    expect(firstScreen(pending, count).map((p) => p.rec.id)).toEqual(ids);
  });
});

function vault(id: string): DecryptedVault {
  return {
    id,
    name: id,
    position: 0,
    revision: 1,
    key,
    nameCt: '',
    keyWrapped: null,
    source: 'personal',
    orgId: null,
    orgName: null,
    permission: null,
    awaitingKey: false,
  };
}

function item(id: string, title = id, vaultId = 'v1'): DecryptedItem {
  return {
    id,
    vaultId,
    category: 'login',
    version: 1,
    revision: 1,
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: '2026-01-01T00:00:00.000Z',
    deletedAt: null,
    plain: newItemFromTemplate('login', title),
  };
}

const data = (items: DecryptedItem[], vaults = [vault('v1'), vault('v2')]): VaultData => ({
  vaults,
  items,
  revision: 5,
  orgs: [],
});

describe('completeOpen', () => {
  // The whole answer decrypted: a and b were shown first, c, d and e came after.
  const [a, b, c, d] = ['a', 'b', 'c', 'd'].map((id) => item(id));
  const eInV2 = item('e', 'e', 'v2');
  const full = data([a, b, c, d, eInV2]);
  const published = data([a, b]);

  it('is the whole answer when nothing changed meanwhile', () => {
    expect(completeOpen(full, published, published)).toBe(full);
  });

  const ids = (x: VaultData) => x.items.map((i) => `${i.id}:${i.plain.overview.title}`);

  it.each([
    [
      'an edit of a shown item stays in its place',
      [item('a', 'a2'), b],
      ['a:a2', 'b:b', 'c:c', 'd:d', 'e:e'],
    ],
    ['a shown item removed meanwhile stays removed', [b], ['b:b', 'c:c', 'd:d', 'e:e']],
    [
      'a new item is kept, after the answer’s',
      [a, b, item('n')],
      ['a:a', 'b:b', 'c:c', 'd:d', 'e:e', 'n:n'],
    ],
    [
      'a newer copy of an item of the rest wins over the answer’s',
      [a, b, item('c', 'c2')],
      ['a:a', 'b:b', 'c:c2', 'd:d', 'e:e'],
    ],
  ])('%s', (_, now, expected) => {
    expect(ids(completeOpen(full, published, data(now)))).toEqual(expected);
  });

  it('takes vaults, organisations and the revision from the state, and drops items of a vault gone', () => {
    const now = { ...data([a, b], [vault('v1')]), revision: 7 };
    const out = completeOpen(full, published, now);
    expect(ids(out)).toEqual(['a:a', 'b:b', 'c:c', 'd:d']);
    expect(out.revision).toBe(7);
    expect(out.vaults).toBe(now.vaults);
  });
});
