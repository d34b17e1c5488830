// An in-page stand-in for the desktop host's bridge, for unit tests of the page-side code.
// The real host is exercised by the desktop suite under tests/desktop.
import type { QuilloxIpc } from '../desktop/bridge';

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
  /**
   * Without a gate (the Linux host) the biometric commands keep nothing; with one, they keep
   * values and `gateAnswer` decides whether the user passes the gate.
   */
  biometricGate: boolean;
  gateAnswer: boolean;
  biometric: Map<string, string>;
  emit(event: string, payload?: unknown): void;
  listenerCount(event: string): number;
}

export function installFakeHost(): FakeHost {
  const listeners = new Map<string, Set<(payload: unknown) => void>>();
  const host: FakeHost = {
    store: new Map(),
    calls: [],
    failWith: null,
    biometricGate: false,
    gateAnswer: true,
    biometric: new Map(),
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
      const checkBiometricKey = () => {
        if (a.key !== 'auk' && a.key !== 'rt') {
          throw { message: `biometric: key '${a.key}' is not an allowed secret name` };
        }
      };
      switch (command) {
        case 'biometric_available':
          return host.biometricGate;
        case 'biometric_set':
          checkBiometricKey();
          if (host.biometricGate) host.biometric.set(a.key, a.value);
          return null;
        case 'biometric_get':
          checkBiometricKey();
          return host.biometricGate && host.gateAnswer ? (host.biometric.get(a.key) ?? null) : null;
        case 'biometric_get_plain':
          checkBiometricKey();
          if (a.key === 'auk') {
            throw { message: 'biometric: the AUK is only readable through the biometric gate' };
          }
          return host.biometric.get(a.key) ?? null;
        case 'biometric_delete':
          checkBiometricKey();
          host.biometric.delete(a.key);
          return null;
        case 'biometric_clear':
          host.biometric.clear();
          return null;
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
