export * from './types';
export {
  parseImport,
  summarizeImport,
  ONEPUX_EXPECTS_BYTES,
  NOT_UTF8,
  REPLACED_CHARACTERS_WARNING,
} from './parse';
export type { ImportFileContent } from './parse';
export { readCsv } from './csv';
export { guessKind, humanizeLabel, normalizeOtp, normalizeTimestamp } from './normalize';
export { buildPlainFromDraft } from './build';
export { ROOT_VAULT_ID, NO_RECOGNIZED_COLUMNS_WARNING } from './csv-sources';
export { MISSING_EXPORT_DATA, BAD_EXPORT_JSON } from './onepux';
export { INVALID_ZIP } from './zip';
export {
  runImport,
  IMPORT_UPLOADS_IN_FLIGHT,
  NO_TARGET_REASON,
  DUPLICATE_REASON,
  type ImportDeps,
  type ImportTargetVault,
} from './run';
