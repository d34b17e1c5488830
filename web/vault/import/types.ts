import type { FieldKind, ItemPlaintext } from '../catalog';

export type ImportSourceId = '1pux' | 'bitwarden-csv' | 'lastpass-csv' | 'generic-csv';

export const IMPORT_SOURCE_IDS: readonly ImportSourceId[] = [
  '1pux',
  'bitwarden-csv',
  'lastpass-csv',
  'generic-csv',
];

export interface DraftField {
  key?: string;
  label: string;
  value: string;
  kind?: FieldKind;
  section?: string;
}

/** A record as read from an export, before it is laid out on its category's template. */
export interface ImportDraft {
  category: string;
  title: string;
  fields: DraftField[];
  tags: string[];
  favorite: boolean;
  extraUrls?: string[];
  createdAt?: string;
  updatedAt?: string;
}

export interface ImportedItem {
  plain: ItemPlaintext;
  category: string;
  sourceVaultId: string;
  sourceCategory: string;
  unknownCategory: boolean;
  skippedAttachments: string[];
  dedupeKey: string;
}

export interface ImportedVault {
  sourceId: string;
  name: string;
  items: ImportedItem[];
}

export interface ImportSummary {
  source: ImportSourceId;
  totalItems: number;
  vaults: { sourceId: string; name: string; itemCount: number }[];
  categoryCounts: Record<string, number>;
  unknownCategoryCount: number;
  skippedAttachmentCount: number;
  skippedAttachmentNames: string[];
}

export interface ParseResult {
  source: ImportSourceId;
  vaults: ImportedVault[];
  summary: ImportSummary;
  warnings: string[];
}

export type ImportTarget = { kind: 'existing'; vaultId: string } | { kind: 'new'; name: string };

export interface ImportResult {
  title: string;
  category: string;
  status: 'imported' | 'skipped' | 'failed';
  reason?: string;
}

export interface ImportReport {
  imported: number;
  skipped: number;
  failed: number;
  results: ImportResult[];
  createdVaultIds: string[];
  skippedAttachments: number;
}

export interface ImportProgress {
  done: number;
  total: number;
  currentVault: string;
}
