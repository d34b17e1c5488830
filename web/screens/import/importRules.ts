// The import dialog's sources, counted phrases and first decisions, apart from the dialog so that
// they read and test on their own.
import type {
  DecryptedItem,
  DuplicateMatch,
  ImportReport,
  ImportSourceId,
  ImportTarget,
  ParseResult,
} from '../../vault';
import { detectDuplicates, itemState, refFromPlain } from '../../vault';

export interface ImportSource {
  id: ImportSourceId;
  name: string;
  hint: string;
  accept: string;
  readAs: 'bytes' | 'text';
}

export const IMPORT_SOURCES: readonly ImportSource[] = [
  {
    id: '1pux',
    name: '1Password',
    hint: 'Export as .1pux (Unencrypted Export)',
    accept: '.1pux,application/zip',
    readAs: 'bytes',
  },
  {
    id: 'bitwarden-csv',
    name: 'Bitwarden',
    hint: 'Export vault as .csv',
    accept: '.csv,text/csv',
    readAs: 'text',
  },
  {
    id: 'lastpass-csv',
    name: 'LastPass',
    hint: 'Export as .csv',
    accept: '.csv,text/csv',
    readAs: 'text',
  },
  {
    id: 'generic-csv',
    name: 'Generic CSV',
    hint: 'name, url, username, password, notes',
    accept: '.csv,text/csv',
    readAs: 'text',
  },
];

/** Lists in the preview and the report stop after this many lines. */
export const LIST_LIMIT = 20;

/** "1 item" / "0 items" / "2 items": the plural for everything but exactly one. */
export function counted(n: number, singular: string, plural = `${singular}s`): string {
  return `${n} ${n === 1 ? singular : plural}`;
}

export function unknownCategoryLine(n: number): string {
  return `${counted(n, 'item')} of an unrecognized type will import as Secure Notes with all fields kept.`;
}

export function skippedAttachmentsWarning(n: number): string {
  return `${counted(n, 'file attachment')} will not be imported (file uploads arrive in a later release). File names are kept on the items so you know what to re-attach.`;
}

export function skipDuplicatesLabel(n: number): string {
  return `Skip ${counted(n, 'item')} that look like duplicates of what you already have.`;
}

export function parseNotesHeading(n: number): string {
  return `${counted(n, 'note')} from parsing`;
}

export function attachmentsNotImportedLine(n: number): string {
  return `${n} file attachment${n === 1 ? ' was' : 's were'} not imported (file names kept on the items).`;
}

export function failedHeading(n: number): string {
  return `${counted(n, 'item')} could not be imported`;
}

export function progressPercent(done: number, total: number): number {
  return total > 0 ? Math.round((done / total) * 100) : 0;
}

/** Every parsed vault lands in a new vault of its own name. */
export function defaultMapping(parse: ParseResult): Record<string, ImportTarget> {
  const out: Record<string, ImportTarget> = {};
  for (const v of parse.vaults) out[v.sourceId] = { kind: 'new', name: v.name };
  return out;
}

export function newTargetFor(name: string): ImportTarget {
  return { kind: 'new', name: name || 'Imported Vault' };
}

/** Parsed items that look like items the user already has (trashed ones do not count). */
export function findDuplicates(
  parse: ParseResult,
  existing: readonly DecryptedItem[],
): DuplicateMatch[] {
  const refs = existing
    .filter((i) => itemState(i) !== 'trashed')
    .map((i) => refFromPlain(i.id, i.plain));
  return detectDuplicates(
    parse.vaults.flatMap((v) => v.items),
    refs,
  );
}

export function skipSet(duplicates: readonly DuplicateMatch[], skip: boolean): Set<string> {
  return new Set(skip ? duplicates.map((d) => d.dedupeKey) : []);
}

/** Categories with items, largest count first. */
export function categoryRows(counts: Record<string, number>): [string, number][] {
  return Object.entries(counts)
    .filter(([, n]) => n > 0)
    .sort((a, b) => b[1] - a[1]);
}

export function failures(report: ImportReport) {
  return report.results.filter((r) => r.status === 'failed');
}
