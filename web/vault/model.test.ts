import { describe, expect, it } from 'vitest';
import { ARCHIVE_TAG, newItemFromTemplate } from './catalog';
import {
  AUTO_LOCK_OPTIONS,
  autoLockLabel,
  canManageVault,
  canWriteVault,
  itemState,
  type DecryptedVault,
} from './model';

describe('itemState', () => {
  const plain = (tags: string[]) => ({ ...newItemFromTemplate('login'), tags });
  it.each([
    [null, [], 'active'],
    [null, ['work'], 'active'],
    [null, ['work', ARCHIVE_TAG], 'archived'],
    ['2026-01-01T00:00:00Z', [], 'trashed'],
    ['2026-01-01T00:00:00Z', [ARCHIVE_TAG], 'trashed'],
  ])('deletedAt %j, tags %j → %s', (deletedAt, tags, state) => {
    expect(itemState({ deletedAt, plain: plain(tags) })).toBe(state);
  });
});

describe('vault permissions', () => {
  type V = Pick<DecryptedVault, 'source' | 'awaitingKey' | 'permission'>;
  it.each<[string, V, boolean, boolean]>([
    ['personal', { source: 'personal', awaitingKey: false, permission: null }, true, true],
    ['shared read', { source: 'shared', awaitingKey: false, permission: 'read' }, false, false],
    ['shared write', { source: 'shared', awaitingKey: false, permission: 'write' }, true, false],
    ['shared manage', { source: 'shared', awaitingKey: false, permission: 'manage' }, true, true],
    [
      'awaiting manage',
      { source: 'shared', awaitingKey: true, permission: 'manage' },
      false,
      false,
    ],
    ['awaiting write', { source: 'shared', awaitingKey: true, permission: 'write' }, false, false],
  ])('%s: write %s, manage %s', (_n, vault, write, manage) => {
    expect(canWriteVault(vault)).toBe(write);
    expect(canManageVault(vault)).toBe(manage);
  });
});

describe('auto-lock labels', () => {
  it.each([
    [5, '5 min'],
    [15, '15 min'],
    [60, '1 hr'],
    [90, '1.5 hr'],
    [120, '2 hr'],
    [1440, '1 day'],
    [2880, '2 days'],
    [10080, '7 days'],
  ])('%i → %s', (m, label) => expect(autoLockLabel(m)).toBe(label));

  it('offers the five limits', () => {
    expect(AUTO_LOCK_OPTIONS).toEqual([5, 15, 60, 1440, 10080]);
  });
});
