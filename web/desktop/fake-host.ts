// An in-page stand-in for the desktop host's bridge, for unit tests of the page-side code.
// The real host is exercised by the desktop suite under tests/desktop.
import type { QuilloxIpc } from './bridge';

const SECURE_KEYS = [
  'refreshToken',
  'accessToken',
  'accessExpiresAt',
  'deviceId',
  'secretKey',
  'email',
  'cacheKeyWrapped',
];

export interface FakeHost extends QuilloxIpc {
  store: Map<string, string>;
  calls: { command: string; args?: object }[];
  /** When set, every secure_* command except secure_clear rejects with this message. */
  failWith: string | null;
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

export function installFakeHost(): FakeHost {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const host: FakeHost = {
    store: new Map(),
    calls: [],
    failWith: null,
    async invoke(command, args) {
      host.calls.push({ command, args });
      const a = (args ?? {}) as Record<string, string>;
      const checkKey = () => {
        if (!SECURE_KEYS.includes(a.key)) {
          throw { message: `secure_store: key '${a.key}' is not an allowed secret name` };
        }
      };
      if (command === 'secure_clear') {
        host.store.clear();
        return null;
      }
      if (host.failWith && command.startsWith('secure_')) throw { message: host.failWith };
      switch (command) {
        case 'secure_get':
          checkKey();
          return host.store.get(a.key) ?? null;
        case 'secure_set':
          checkKey();
          host.store.set(a.key, a.value);
          return null;
        case 'secure_delete':
          checkKey();
          host.store.delete(a.key);
          return null;
        case 'secure_list':
          return SECURE_KEYS.filter((k) => host.store.has(k));
        default:
          throw { message: `unknown command: ${command}` };
      }
    },
    listen(event, handler) {
      const set = listeners.get(event) ?? new Set();
      listeners.set(event, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    emit(event, payload = null) {
      for (const h of listeners.get(event) ?? []) h(payload);
    },
    listenerCount: (event) => listeners.get(event)?.size ?? 0,
  };
  globalThis.__QUILLOX_IPC__ = host;
  return host;
}

export function removeFakeHost(): void {
  delete globalThis.__QUILLOX_IPC__;
}
