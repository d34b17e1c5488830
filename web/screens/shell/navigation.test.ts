import { describe, expect, it } from 'vitest';
import {
  ARCHIVE_TAG,
  newItemFromTemplate,
  type DecryptedItem,
  type DecryptedVault,
} from '../../vault';
import { autoSelect, computeItemList, navTitle, sidebarCounts, type Nav } from './navigation';

function item(
  id: string,
  opts: {
    title?: string;
    vaultId?: string;
    category?: string;
    updatedAt?: string;
    favorite?: boolean;
    archived?: boolean;
    trashed?: boolean;
  } = {},
): DecryptedItem {
  const category = opts.category ?? 'login';
  const plain = newItemFromTemplate(category, opts.title ?? id);
  plain.favorite = opts.favorite ?? false;
  if (opts.archived) plain.tags = [ARCHIVE_TAG];
  return {
    id,
    vaultId: opts.vaultId ?? 'v1',
    category,
    version: 1,
    revision: 1,
    createdAt: '2026-01-01T00:00:00.000Z',
    updatedAt: opts.updatedAt ?? '2026-01-01T00:00:00.000Z',
    deletedAt: opts.trashed ? '2026-02-01T00:00:00.000Z' : null,
    plain,
  };
}

function vault(id: string, name: string, extra: Partial<DecryptedVault> = {}): DecryptedVault {
  return {
    id,
    name,
    position: 0,
    revision: 1,
    key: null,
    nameCt: '',
    keyWrapped: null,
    source: 'personal',
    orgId: null,
    orgName: null,
    permission: null,
    awaitingKey: false,
    ...extra,
  };
}

const ITEMS = [
  item('old', { updatedAt: '2026-01-01T10:00:00.000Z', title: 'GitHub' }),
  item('new', { updatedAt: '2026-03-01T10:00:00.000Z', title: 'Bank', category: 'bank-account' }),
  item('fav', {
    updatedAt: '2026-02-01T10:00:00.000Z',
    favorite: true,
    vaultId: 'v2',
    title: 'Mail',
  }),
  item('arch', { archived: true, favorite: true, title: 'Old mail' }),
  item('bin', { trashed: true, title: 'Gone' }),
  item('arch-bin', { archived: true, trashed: true, title: 'Both' }),
];

const ids = (list: DecryptedItem[]) => list.map((i) => i.id);

describe('the item list', () => {
  it.each<[string, Nav, string, string, string[]]>([
    ['all active items, newest first', { kind: 'all' }, '', 'all', ['new', 'fav', 'old']],
    ['favourites that are active', { kind: 'favorites' }, '', 'all', ['fav']],
    ['one vault', { kind: 'vault', vaultId: 'v2' }, '', 'all', ['fav']],
    ['archived, not trashed', { kind: 'archive' }, '', 'all', ['arch']],
    ['trashed, archived or not', { kind: 'trash' }, '', 'all', ['bin', 'arch-bin']],
    ['one category', { kind: 'all' }, '', 'bank-account', ['new']],
    ['watchtower lists the active items', { kind: 'watchtower' }, '', 'all', ['new', 'fav', 'old']],
    ['blank search keeps the date order', { kind: 'all' }, '   ', 'all', ['new', 'fav', 'old']],
    ['a search ranks and filters', { kind: 'all' }, 'git', 'all', ['old']],
    ['a search never reaches the trash from all', { kind: 'all' }, 'gone', 'all', []],
  ])('%s', (_name, nav, search, category, want) => {
    expect(ids(computeItemList(ITEMS, nav, search, category))).toEqual(want);
  });
});

describe('automatic selection', () => {
  const list = computeItemList(ITEMS, { kind: 'all' }, '', 'all');
  it.each<[string, DecryptedItem[], string | null, boolean, string | null]>([
    ['an empty list clears it', [], 'old', true, null],
    ['a wide window picks the first item', list, null, true, 'new'],
    ['a narrow window picks nothing', list, null, false, null],
    ['a listed selection stays', list, 'old', true, 'old'],
    ['an unlisted one moves to the first on a wide window', list, 'bin', true, 'new'],
    ['and stays as it is on a narrow one', list, 'bin', false, 'bin'],
  ])('%s', (_name, l, selected, wide, want) => {
    expect(autoSelect(l, selected, wide)).toBe(want);
  });
});

describe('sidebar counts', () => {
  it('counts archived and trashed items only under Archive and Recently Deleted', () => {
    const c = sidebarCounts(ITEMS);
    expect({ all: c.all, favorites: c.favorites, archive: c.archive, trash: c.trash }).toEqual({
      all: 3,
      favorites: 1,
      archive: 1,
      trash: 2,
    });
    expect(Object.fromEntries(c.byVault)).toEqual({ v1: 2, v2: 1 });
  });
});

describe('list titles', () => {
  const vaults = [
    vault('p', 'Personal'),
    vault('s', 'Shared vault', { source: 'shared', awaitingKey: true, name: 'Shared vault' }),
    vault('t', 'Team', { source: 'shared' }),
  ];
  it.each<[Nav, string]>([
    [{ kind: 'all' }, 'All Items'],
    [{ kind: 'favorites' }, 'Favorites'],
    [{ kind: 'watchtower' }, 'Watchtower'],
    [{ kind: 'tags' }, 'Tags'],
    [{ kind: 'archive' }, 'Archive'],
    [{ kind: 'trash' }, 'Recently Deleted'],
    [{ kind: 'vault', vaultId: 'p' }, 'Personal'],
    [{ kind: 'vault', vaultId: 's' }, 'Shared vault'],
    [{ kind: 'vault', vaultId: 't' }, 'Team'],
    [{ kind: 'vault', vaultId: 'gone' }, 'Vault'],
  ])('%j is titled %s', (nav, title) => {
    expect(navTitle(nav, vaults)).toBe(title);
  });
});
