// Argon2id for the page: in a dedicated worker where the page can start one, on the page's own
// crypto library where it cannot (Node, a test environment, a worker refused by the engine).
//
// The worker holds the derivation's memory (more than 64 MiB of WebAssembly memory, which never
// shrinks) and gives it back when it is ended. A warm-up starts a worker and runs a cheap
// derivation in it, so the library is loaded and its memory grown before "Unlock"; the next real
// derivation uses that worker and ends it. The main thread also stays free while it runs.
import type { DerivationAnswer, DerivationRequest } from './argon2.worker';
import { sodium } from './sodium';

export interface Argon2Input {
  input: Uint8Array;
  salt: Uint8Array;
  ops: number;
  mem: number;
}

/** The worker could not be started or died: the derivation is done on the page instead. */
class WorkerUnavailable extends Error {}

interface DerivationWorker {
  run(request: Argon2Input): Promise<Uint8Array>;
  end(): void;
  warmed: Promise<void> | null;
}

// Once a worker has failed to start, the page does not keep trying.
let workersRefused = false;
let warm: DerivationWorker | null = null;
let warmInProcess: Promise<void> | null = null;

function startWorker(): DerivationWorker | null {
  if (workersRefused || typeof Worker === 'undefined') return null;
  let worker: Worker;
  try {
    worker = new Worker(new URL('./argon2.worker.ts', import.meta.url), {
      type: 'module',
      name: 'key derivation',
    });
  } catch {
    workersRefused = true;
    return null;
  }
  const pending = new Map<
    number,
    { resolve: (key: Uint8Array) => void; reject: (err: Error) => void }
  >();
  let nextId = 1;
  let ended = false;
  const failAll = (err: Error) => {
    for (const p of pending.values()) p.reject(err);
    pending.clear();
  };
  worker.onmessage = (event: MessageEvent<DerivationAnswer>) => {
    const answer = event.data;
    const p = pending.get(answer.id);
    if (!p) return;
    pending.delete(answer.id);
    if ('key' in answer) p.resolve(answer.key);
    else p.reject(new Error(answer.error));
  };
  worker.onerror = (event) => {
    // A worker that cannot load its script (or dies) leaves the derivation to the page.
    event.preventDefault();
    workersRefused = true;
    ended = true;
    worker.terminate();
    failAll(new WorkerUnavailable('key derivation worker unavailable'));
  };
  worker.onmessageerror = () => failAll(new WorkerUnavailable('key derivation worker unavailable'));
  return {
    warmed: null,
    run(request) {
      if (ended) return Promise.reject(new WorkerUnavailable('key derivation worker ended'));
      const id = nextId++;
      return new Promise<Uint8Array>((resolve, reject) => {
        pending.set(id, { resolve, reject });
        // Copied, not handed over: the caller still holds (and clears) its own input, and a
        // worker that fails leaves it usable for the derivation on the page.
        const message: DerivationRequest = { id, ...request };
        worker.postMessage(message);
      });
    },
    end() {
      if (ended) return;
      ended = true;
      worker.terminate();
      failAll(new WorkerUnavailable('key derivation worker ended'));
    },
  };
}

async function inProcess({ input, salt, ops, mem }: Argon2Input): Promise<Uint8Array> {
  const s = await sodium();
  return s.crypto_pwhash(32, input, salt, ops, mem, s.crypto_pwhash_ALG_ARGON2ID13);
}

/** A 32-byte Argon2id key. The caller keeps its input and clears it afterwards. */
export async function argon2id(request: Argon2Input): Promise<Uint8Array> {
  const worker = warm ?? startWorker();
  warm = null;
  if (worker !== null) {
    try {
      return await worker.run(request);
    } catch (err) {
      if (!(err instanceof WorkerUnavailable)) throw err;
    } finally {
      worker.end();
    }
  }
  return inProcess(request);
}

const WARM_UP_INPUT = new TextEncoder().encode('warm-up');

function warmUpInProcess(request: Argon2Input): Promise<void> {
  warmInProcess ??= inProcess(request).then((key) => {
    key.fill(0);
  });
  return warmInProcess;
}

/**
 * Gets a derivation at `mem` ready: a worker with the library loaded and its memory grown, or
 * (without workers) the page's own library. The input is a constant, so nothing secret is
 * involved. Calls before the next real derivation share one warm-up.
 */
export function warmUpArgon2id(mem: number, saltBytes: number): Promise<void> {
  const request: Argon2Input = {
    input: WARM_UP_INPUT,
    salt: new Uint8Array(saltBytes),
    ops: 1,
    mem,
  };
  warm ??= startWorker();
  const worker = warm;
  if (worker === null) return warmUpInProcess(request);
  worker.warmed ??= worker.run(request).then(
    (key) => {
      key.fill(0);
    },
    (err: unknown) => {
      if (warm === worker) warm = null;
      if (err instanceof WorkerUnavailable && workersRefused) return warmUpInProcess(request);
      throw err;
    },
  );
  return worker.warmed;
}
