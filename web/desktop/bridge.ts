// The page's side of the host's command bridge. The desktop host injects its bridge object
// (BRIDGE_OBJECT) into the pages that call it before any page script runs; a plain browser, and
// a host page without the bridge, has no such object.
import { BRIDGE_OBJECT } from './host-names';

/** What the host rejects a command with. */
export interface CommandError {
  message: string;
}

export interface QuilloxIpc {
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  // The name is BRIDGE_OBJECT's; a global declaration cannot take it from the constant.
  var __QUILLOX_IPC__: QuilloxIpc | undefined;
}

function bridgeObject(): QuilloxIpc | undefined {
  try {
    const ipc = globalThis[BRIDGE_OBJECT];
    return ipc && typeof ipc === 'object' ? ipc : undefined;
  } catch {
    return undefined;
  }
}

/** True exactly when the page runs inside the desktop host. Evaluated at every call. */
export function isDesktop(): boolean {
  return bridgeObject() !== undefined;
}

let loading: Promise<void> | null = null;

/**
 * Waits for the bridge once and shares that wait with every later caller; the object itself is
 * looked up at each use, so a page never talks to a stale bridge. A failed wait (no host) is
 * not remembered, so a bridge that appears later is still found.
 */
export async function loadBridge(): Promise<QuilloxIpc> {
  if (!loading) {
    const attempt = Promise.resolve().then(() => {
      if (!bridgeObject()) throw new Error('The desktop host bridge is not available');
    });
    loading = attempt;
    attempt.catch(() => {
      if (loading === attempt) loading = null;
    });
  }
  await loading;
  const ipc = bridgeObject();
  if (!ipc) throw new Error('The desktop host bridge is not available');
  return ipc;
}

/** Calls a host command; the command's value or its CommandError rejection comes back unchanged. */
export async function invokeHost<T = unknown>(command: string, args?: object): Promise<T> {
  const ipc = await loadBridge();
  return (await (args === undefined ? ipc.invoke(command) : ipc.invoke(command, args))) as T;
}
