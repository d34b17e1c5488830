import { parseImport, type ImportFileContent, type ParseResult } from '../../vault/import';

/**
 * A chosen or dropped file's contents, as bytes (archives) or as UTF-8 text (CSV exports). Text
 * that is not valid UTF-8 is read with the unreadable parts replaced, which the parser notes.
 */
export function readFileAs(file: Blob, as: 'bytes' | 'text'): Promise<ImportFileContent> {
  // FileReader rather than Blob.text(): the same in every engine the page runs in, and in their
  // workers too.
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      resolve(
        as === 'bytes' ? new Uint8Array(reader.result as ArrayBuffer) : (reader.result as string),
      );
    reader.onerror = () => reject(reader.error ?? new Error('Could not read that file.'));
    if (as === 'bytes') reader.readAsArrayBuffer(file);
    else reader.readAsText(file, 'utf-8');
  });
}

/** Reads and parses an export file; the parser's own failures are thrown with its message. */
export async function parseFile(
  source: string,
  file: Blob,
  as: 'bytes' | 'text',
): Promise<ParseResult> {
  return parseImport(source, await readFileAs(file, as));
}
