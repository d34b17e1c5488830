import { describe, expect, it } from 'vitest';
import { parseImport, type DecryptedItem } from '../../vault';
import { fixture } from '../../testing/import-fixtures';
import {
  attachmentsNotImportedLine,
  categoryRows,
  defaultMapping,
  failedHeading,
  findDuplicates,
  newTargetFor,
  parseNotesHeading,
  progressPercent,
  skipDuplicatesLabel,
  skippedAttachmentsWarning,
  skipSet,
  unknownCategoryLine,
} from './importRules';

describe('counted lines use the singular for exactly one', () => {
  it.each([
    [skipDuplicatesLabel, 0, 'Skip 0 items that look like'],
    [skipDuplicatesLabel, 1, 'Skip 1 item that look like'],
    [skipDuplicatesLabel, 2, 'Skip 2 items that look like'],
    [unknownCategoryLine, 1, '1 item of an unrecognized type'],
    [unknownCategoryLine, 3, '3 items of an unrecognized type'],
    [skippedAttachmentsWarning, 1, '1 file attachment will not be imported'],
    [skippedAttachmentsWarning, 0, '0 file attachments will not be imported'],
    [parseNotesHeading, 1, '1 note from parsing'],
    [parseNotesHeading, 21, '21 notes from parsing'],
    [attachmentsNotImportedLine, 1, '1 file attachment was not imported'],
    [attachmentsNotImportedLine, 2, '2 file attachments were not imported'],
    [failedHeading, 1, '1 item could not be imported'],
    [failedHeading, 0, '0 items could not be imported'],
  ] as const)('%#: %s', (fn, n, start) => {
    expect(fn(n).startsWith(start)).toBe(true);
  });
});

it.each([
  [0, 0, 0],
  [0, 10, 0],
  [1, 3, 33],
  [2, 3, 67],
  [10, 10, 100],
])('progress %i of %i is %i %%', (done, total, pct) => {
  expect(progressPercent(done, total)).toBe(pct);
});

it('orders categories by count and drops empty ones', () => {
  expect(categoryRows({ note: 2, login: 5, card: 0, identity: 2 })).toEqual([
    ['login', 5],
    ['note', 2],
    ['identity', 2],
  ]);
});

it('maps every parsed vault to a new vault of its name; a nameless one gets a default', () => {
  const parse = parseImport('bitwarden-csv', fixture('bitwarden.csv'));
  const mapping = defaultMapping(parse);
  expect(Object.keys(mapping)).toEqual(parse.vaults.map((v) => v.sourceId));
  for (const v of parse.vaults) expect(mapping[v.sourceId]).toEqual({ kind: 'new', name: v.name });
  expect(newTargetFor('')).toEqual({ kind: 'new', name: 'Imported Vault' });
});

describe('duplicates', () => {
  const parse = parseImport('bitwarden-csv', fixture('bitwarden.csv'));
  const first = parse.vaults.flatMap((v) => v.items)[0];
  const existing = (deletedAt: string | null): DecryptedItem =>
    ({
      id: 'x1',
      vaultId: 'v1',
      category: first.category,
      version: 1,
      revision: 1,
      createdAt: '',
      updatedAt: '',
      deletedAt,
      favorite: false,
      plain: first.plain,
    }) as unknown as DecryptedItem;

  it('finds an item the user already has, but not one in the trash', () => {
    expect(findDuplicates(parse, [existing(null)]).map((d) => d.existingId)).toEqual(['x1']);
    expect(findDuplicates(parse, [existing('2026-01-01T00:00:00Z')])).toEqual([]);
  });

  it('skips their keys only when asked', () => {
    const dups = findDuplicates(parse, [existing(null)]);
    expect([...skipSet(dups, true)]).toEqual([first.dedupeKey]);
    expect(skipSet(dups, false).size).toBe(0);
  });
});
