// Parses an export file away from the page, so that a large file never freezes it.
import { parseImport, type ImportFileContent } from '../../vault/import';

// The page's type library describes a window; inside a worker the global scope is this.
const scope = self as unknown as {
  onmessage: ((e: MessageEvent<{ source: string; data: ImportFileContent }>) => void) | null;
  postMessage(message: unknown): void;
};

scope.onmessage = (e) => {
  try {
    scope.postMessage({ ok: true, result: parseImport(e.data.source, e.data.data) });
  } catch (err) {
    scope.postMessage({ ok: false, message: (err as Error)?.message ?? '' });
  }
};
