/** A chosen or dropped file's contents, as bytes (archives) or as UTF-8 text (CSV exports). */
export function readFileAs(file: Blob, as: 'bytes'): Promise<Uint8Array>;
export function readFileAs(file: Blob, as: 'text'): Promise<string>;
export function readFileAs(file: Blob, as: 'bytes' | 'text'): Promise<Uint8Array | string>;
export function readFileAs(file: Blob, as: 'bytes' | 'text'): Promise<Uint8Array | string> {
  // FileReader rather than Blob.text(): the same in every engine the page runs in.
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
