// An in-page stand-in for the desktop host's bridge, for unit tests of the page-side code.
// The real host is exercised by the desktop suite under tests/desktop.
import type { QuilloxIpc } from '../desktop/bridge';
import { BIOMETRIC_KEYS, BRIDGE_OBJECT, COMMANDS, SECURE_KEYS } from '../desktop/host-names';

// Its command and key names are those of the real host (host-names.ts, which must match
// src/lib/bridge_names.h).
const secureKeys: readonly string[] = SECURE_KEYS;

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
        if (!secureKeys.includes(a.key)) {
          throw { message: `secure_store: key '${a.key}' is not an allowed secret name` };
        }
      };
      if (command === COMMANDS.secureClear) {
        host.store.clear();
        return null;
      }
      if (host.failWith && command.startsWith('secure_')) throw { message: host.failWith };
      const checkBiometricKey = () => {
        if (a.key !== BIOMETRIC_KEYS.auk && a.key !== BIOMETRIC_KEYS.refreshToken) {
          throw { message: `biometric: key '${a.key}' is not an allowed secret name` };
        }
      };
      switch (command) {
        case COMMANDS.biometricAvailable:
          return host.biometricGate;
        case COMMANDS.biometricSet:
          checkBiometricKey();
          if (host.biometricGate) host.biometric.set(a.key, a.value);
          return null;
        case COMMANDS.biometricGet:
          checkBiometricKey();
          return host.biometricGate && host.gateAnswer ? (host.biometric.get(a.key) ?? null) : null;
        case COMMANDS.biometricGetPlain:
          checkBiometricKey();
          if (a.key === BIOMETRIC_KEYS.auk) {
            throw { message: 'biometric: the AUK is only readable through the biometric gate' };
          }
          return host.biometric.get(a.key) ?? null;
        case COMMANDS.biometricDelete:
          checkBiometricKey();
          host.biometric.delete(a.key);
          return null;
        case COMMANDS.biometricClear:
          host.biometric.clear();
          return null;
        case COMMANDS.secureGet:
          checkKey();
          return host.store.get(a.key) ?? null;
        case COMMANDS.secureSet:
          checkKey();
          host.store.set(a.key, a.value);
          return null;
        case COMMANDS.secureDelete:
          checkKey();
          host.store.delete(a.key);
          return null;
        case COMMANDS.secureList:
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
  globalThis[BRIDGE_OBJECT] = host;
  return host;
}

export function removeFakeHost(): void {
  delete globalThis[BRIDGE_OBJECT];
}
