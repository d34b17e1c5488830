// What the page and the parse worker say to each other.
import type { ImportedItem, ParseResult } from '../../vault/import';

/** Items per message from the worker: each message is unpacked by the page in one short task. */
export const ITEMS_PER_MESSAGE = 2000;

export interface WorkerAsk {
  source: string;
  file: Blob;
  readAs: 'bytes' | 'text';
}

export type WorkerAnswer =
  | { kind: 'items'; vault: number; items: ImportedItem[] }
  | { kind: 'done'; result: ParseResult }
  | { kind: 'failed'; message: string };
