// Reads and parses an export file away from the page, so that a large file never freezes it.
import type { ImportedItem } from '../../vault/import';
import { parseFile } from './readFile';
import { ITEMS_PER_MESSAGE, type WorkerAnswer, type WorkerAsk } from './parseProtocol';

// The page's type library describes a window; inside a worker the global scope is this.
const scope = self as unknown as {
  onmessage: ((e: MessageEvent<WorkerAsk>) => void) | null;
  postMessage(message: WorkerAnswer): void;
};

scope.onmessage = async (e) => {
  try {
    const result = await parseFile(e.data.source, e.data.file, e.data.readAs);
    // The items travel in slices, each unpacked by the page in its own short task: one message
    // with a hundred thousand items would hold the page for as long as it takes to unpack.
    result.vaults.forEach((v, vault) => {
      for (let at = 0; at < v.items.length; at += ITEMS_PER_MESSAGE)
        scope.postMessage({
          kind: 'items',
          vault,
          items: v.items.slice(at, at + ITEMS_PER_MESSAGE),
        });
    });
    const empty: ImportedItem[] = [];
    scope.postMessage({
      kind: 'done',
      result: { ...result, vaults: result.vaults.map((v) => ({ ...v, items: empty })) },
    });
  } catch (err) {
    scope.postMessage({ kind: 'failed', message: (err as Error)?.message ?? '' });
  }
};
