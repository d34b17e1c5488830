import type { ImportedItem, ParseResult } from '../../vault';
import type { WorkerAnswer, WorkerAsk } from './parseProtocol';
import { parseFile } from './readFile';

/**
 * Reads and parses the file in a worker when the page can start one, else on the page itself (a
 * worker that cannot start or load answers with an error event, and the file is parsed here
 * instead). The file goes to the worker as a handle, so the page never holds or copies its
 * contents. The parser's own failures come back as errors with its message.
 */
export function parseOffThread(
  source: string,
  file: Blob,
  readAs: 'bytes' | 'text',
): Promise<ParseResult> {
  const here = () => parseFile(source, file, readAs);
  if (typeof Worker === 'undefined') return here();
  let worker: Worker;
  try {
    worker = new Worker(new URL('./parseWorker.ts', import.meta.url), { type: 'module' });
  } catch {
    return here();
  }
  return new Promise<ParseResult>((resolve, reject) => {
    const items: ImportedItem[][] = [];
    worker.onmessage = (e: MessageEvent<WorkerAnswer>) => {
      const answer = e.data;
      if (answer.kind === 'items') {
        const into = (items[answer.vault] ??= []);
        for (const item of answer.items) into.push(item);
        return;
      }
      worker.terminate();
      if (answer.kind === 'failed') {
        reject(new Error(answer.message));
        return;
      }
      const { result } = answer;
      resolve({
        ...result,
        vaults: result.vaults.map((v, i) => ({ ...v, items: items[i] ?? [] })),
      });
    };
    worker.onerror = (e) => {
      e.preventDefault();
      worker.terminate();
      here().then(resolve, reject);
    };
    const ask: WorkerAsk = { source, file, readAs };
    worker.postMessage(ask);
  });
}
