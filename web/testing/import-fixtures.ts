// Helpers for the import tests: reading fixtures and looking into built records.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { ItemPlaintext } from '../vault/catalog';
import type { ParseResult } from '../vault/import/types';

export function fixture(name: string): string {
  return readFileSync(join(__dirname, '../vault/import/__fixtures__', name), 'utf8');
}

export function fixtureBytes(name: string): Uint8Array {
  return new Uint8Array(readFileSync(join(__dirname, '../vault/import/__fixtures__', name)));
}

/** Template field values of a record that are filled, by key. */
export function filled(plain: ItemPlaintext): Record<string, string> {
  const out: Record<string, string> = {};
  for (const s of plain.sections)
    for (const f of s.fields) if (f.value !== '') out[f.key] = f.value;
  return out;
}

/** Custom fields as [label, kind, value] triples, easy to compare in a table. */
export function customs(plain: ItemPlaintext): [string, string, string][] {
  return plain.customFields.map((f) => [f.label, f.kind, f.value]);
}

export function allItems(result: ParseResult) {
  return result.vaults.flatMap((v) => v.items);
}

export function byTitle(result: ParseResult, title: string) {
  const item = allItems(result).find((i) => i.plain.overview.title === title);
  if (!item) throw new Error(`no item titled ${title}`);
  return item;
}
