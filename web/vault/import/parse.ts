// Entry point of every import: reads a file into plaintext records grouped by source vault, with
// the summary the preview shows. Everything here runs on this device; nothing leaves it.
import {
  parseBitwardenCsv,
  parseGenericCsv,
  parseLastPassCsv,
  type SourceOutput,
} from './csv-sources';
import { parseOnePux } from './onepux';
import type { ImportSourceId, ImportSummary, ImportedVault, ParseResult } from './types';

export const ONEPUX_EXPECTS_BYTES = '1PUX import expects raw file bytes, not text.';
export const NOT_UTF8 = 'The file is not valid UTF-8 text.';
export const REPLACED_CHARACTERS_WARNING =
  'Some characters of the file were not valid UTF-8 text and show as \uFFFD; check the imported items.';
const MAX_ATTACHMENT_NAMES = 50;

export type ImportFileContent = string | Uint8Array | ArrayBuffer;

const strictUtf8 = new TextDecoder('utf-8', { fatal: true });

function asText(content: ImportFileContent): string {
  if (typeof content === 'string') return content;
  const bytes = content instanceof Uint8Array ? content : new Uint8Array(content);
  try {
    // A mis-decoded file would be imported as garbage that looks like success, so refuse it.
    return strictUtf8.decode(bytes);
  } catch {
    throw new Error(NOT_UTF8);
  }
}

export function summarizeImport(source: ImportSourceId, vaults: ImportedVault[]): ImportSummary {
  const categoryCounts: Record<string, number> = {};
  let totalItems = 0;
  let unknownCategoryCount = 0;
  let skippedAttachmentCount = 0;
  const names: string[] = [];
  const seen = new Set<string>();
  for (const vault of vaults) {
    for (const item of vault.items) {
      totalItems++;
      categoryCounts[item.category] = (categoryCounts[item.category] ?? 0) + 1;
      if (item.unknownCategory) unknownCategoryCount++;
      for (const name of item.skippedAttachments) {
        skippedAttachmentCount++;
        if (!seen.has(name)) {
          seen.add(name);
          if (names.length < MAX_ATTACHMENT_NAMES) names.push(name);
        }
      }
    }
  }
  return {
    source,
    totalItems,
    vaults: vaults.map((v) => ({ sourceId: v.sourceId, name: v.name, itemCount: v.items.length })),
    categoryCounts,
    unknownCategoryCount,
    skippedAttachmentCount,
    skippedAttachmentNames: names,
  };
}

export function parseImport(source: string, content: ImportFileContent): ParseResult {
  let out: SourceOutput;
  switch (source) {
    case '1pux':
      if (typeof content === 'string') throw new Error(ONEPUX_EXPECTS_BYTES);
      out = parseOnePux(content instanceof Uint8Array ? content : new Uint8Array(content));
      break;
    case 'bitwarden-csv':
      out = parseBitwardenCsv(asText(content));
      break;
    case 'lastpass-csv':
      out = parseLastPassCsv(asText(content));
      break;
    case 'generic-csv':
      out = parseGenericCsv(asText(content));
      break;
    default:
      throw new Error(`Unknown import source: ${source}`);
  }
  const id = source as ImportSourceId;
  // A file read as text by the page has invalid bytes replaced rather than refused; say so.
  if (id !== '1pux' && typeof content === 'string' && content.includes('\uFFFD')) {
    out.warnings.push(REPLACED_CHARACTERS_WARNING);
  }
  return {
    source: id,
    vaults: out.groups,
    summary: summarizeImport(id, out.groups),
    warnings: out.warnings,
  };
}
