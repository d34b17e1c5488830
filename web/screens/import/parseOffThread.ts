import { parseImport, type ImportFileContent, type ParseResult } from '../../vault';

type Answer = { ok: true; result: ParseResult } | { ok: false; message: string };

/**
 * `parseImport` in a worker when the page can start one, else on the page itself (a worker
 * that cannot start or load answers with an error event, and the file is parsed here instead).
 * The parser's own failures come back as errors with its message.
 */
export function parseOffThread(source: string, data: ImportFileContent): Promise<ParseResult> {
  const here = () => new Promise<ParseResult>((resolve) => resolve(parseImport(source, data)));
  if (typeof Worker === 'undefined') return here();
  let worker: Worker;
  try {
    worker = new Worker(new URL('./parseWorker.ts', import.meta.url), { type: 'module' });
  } catch {
    return here();
  }
  return new Promise<ParseResult>((resolve, reject) => {
    worker.onmessage = (e: MessageEvent<Answer>) => {
      worker.terminate();
      if (e.data.ok) resolve(e.data.result);
      else reject(new Error(e.data.message));
    };
    worker.onerror = (e) => {
      e.preventDefault();
      worker.terminate();
      here().then(resolve, reject);
    };
    // Copied, not transferred: the fallback above may still need the data.
    worker.postMessage({ source, data });
  });
}
