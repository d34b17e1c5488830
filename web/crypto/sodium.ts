import sodiumModule from 'libsodium-wrappers-sumo';

export type Sodium = typeof sodiumModule;

let initialisation: Promise<void> | null = null;
let handle: Sodium | null = null;

/**
 * Completes once the WebAssembly library is initialised. The first caller starts the
 * initialisation; every later caller (and every crypto operation) waits for that same
 * promise, so the library is set up exactly once per page or process.
 */
export function ready(): Promise<void> {
  if (initialisation === null) {
    initialisation = sodiumModule.ready.then(() => {
      handle = sodiumModule;
    });
  }
  return initialisation;
}

/** The initialised library, for callers that need a primitive directly. Valid only after `ready`. */
export function getSodium(): Sodium {
  if (handle === null) {
    throw new Error('libsodium is not initialised; await ready() first');
  }
  return handle;
}

/** The library if it is already initialised, so hot paths can skip a wait; otherwise null. */
export function readySodium(): Sodium | null {
  return handle;
}

/** Awaits `ready` and hands back the library: the first step of every operation that needs it. */
export async function sodium(): Promise<Sodium> {
  await ready();
  return handle as Sodium;
}
