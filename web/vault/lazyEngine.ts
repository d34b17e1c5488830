// The vault engine behind a stand-in, so that the signed-out page paints without the engine and
// the crypto library it pulls in. Until the engine has loaded the stand-in publishes the state a
// fresh engine would settle in, and every operation waits for the engine and then runs on it.
import type { VaultEngine, VaultState } from './engine';
import { readAutoLockSetting } from './autoLock';
import type { KeyValueStorage } from './platform';

import { SESSION_CACHE_KEY } from '../storedNames';

/** The engine members the provider publishes, in no particular order. */
export const ENGINE_OPERATIONS = [
  'setMfaEnabled',
  'setAutoLockMinutes',
  'register',
  'unlock',
  'completeAccountReset',
  'lock',
  'revealSecretKey',
  'enableBiometricUnlock',
  'biometricUnlock',
  'disableBiometricUnlock',
  'savedSecretKey',
  'deleteAccount',
  'clearAccountDeleted',
  'createItem',
  'clearJustCreated',
  'updateItem',
  'toggleFavorite',
  'archiveItem',
  'trashItem',
  'restoreItem',
  'createVault',
  'renameVault',
  'createOrg',
  'createOrgVault',
  'importItems',
  'copyToClipboard',
  'sync',
] as const satisfies readonly (keyof VaultEngine)[];

export type EngineOperations = Pick<VaultEngine, (typeof ENGINE_OPERATIONS)[number]>;

// Setters that return nothing: called before the engine is there, they are queued behind its
// load and a failed load is not the caller's to handle.
const SETTERS = new Set<string>([
  'setMfaEnabled',
  'setAutoLockMinutes',
  'clearAccountDeleted',
  'clearJustCreated',
]);

export interface StartFacts {
  isDesktop: () => boolean;
  sessionStorage: KeyValueStorage | null;
  localStorage: KeyValueStorage | null;
}

/**
 * Whether start-up has a session to restore: only outside the desktop host, and only when the
 * session cache holds something (the engine validates it and discards a damaged one).
 */
export function mayRestore(facts: StartFacts): boolean {
  if (facts.isDesktop()) return false;
  try {
    return (facts.sessionStorage?.getItem(SESSION_CACHE_KEY) ?? null) !== null;
  } catch {
    return false;
  }
}

/** The state of a fresh engine: restoring while a cached session may reopen, else locked. */
export function startState(facts: StartFacts): VaultState {
  return {
    lockState: mayRestore(facts) ? 'restoring' : 'locked',
    email: null,
    mfaEnabled: false,
    data: { vaults: [], items: [], revision: 0, orgs: [] },
    syncing: false,
    autoLockMinutes: readAutoLockSetting(facts.localStorage),
    currentDeviceId: null,
    justCreatedItemId: null,
    biometricAvailable: false,
    accountDeleted: false,
    opening: false,
  };
}

export class LazyEngine {
  private engine: VaultEngine | null = null;
  private loading: Promise<VaultEngine> | null = null;
  private active = false;
  private readonly listeners = new Set<() => void>();
  private unsubscribeEngine: (() => void) | null = null;
  readonly operations: EngineOperations;

  constructor(
    private readonly create: () => Promise<VaultEngine>,
    private before: VaultState,
    ready?: VaultEngine,
  ) {
    if (ready) this.adopt(ready);
    const ops: Record<string, unknown> = {};
    for (const name of ENGINE_OPERATIONS) {
      ops[name] = (...args: unknown[]) => {
        const call = (e: VaultEngine) => (e[name] as (...a: unknown[]) => unknown)(...args);
        if (this.engine) return call(this.engine);
        const later = this.load().then(call);
        if (SETTERS.has(name)) {
          later.catch(() => undefined);
          return undefined;
        }
        return later;
      };
    }
    this.operations = ops as unknown as EngineOperations;
  }

  /** The engine once it has loaded. */
  current(): VaultEngine | null {
    return this.engine;
  }

  getState = (): VaultState => this.engine?.getState() ?? this.before;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  /** Loads and creates the engine once; a failed load is tried again by the next call. */
  load(): Promise<VaultEngine> {
    if (this.engine) return Promise.resolve(this.engine);
    if (!this.loading) {
      this.loading = this.create().then(
        (engine) => {
          // A stand-in that already holds an engine (given, or adopted meanwhile) keeps it.
          if (!this.engine) this.adopt(engine);
          return this.engine!;
        },
        (e: unknown) => {
          this.loading = null;
          throw e;
        },
      );
    }
    return this.loading;
  }

  /** Starts the engine's outside connections, now or as soon as it has loaded. */
  start(): void {
    if (this.active) return;
    this.active = true;
    if (this.engine) void this.engine.start();
    // A cached session can only be reopened by the engine, and the page waits on it.
    else if (this.before.lockState === 'restoring') this.load().catch(() => this.giveUpRestore());
  }

  stop(): void {
    if (!this.active) return;
    this.active = false;
    this.engine?.stop();
  }

  private adopt(engine: VaultEngine): void {
    // Started before it is published: a fresh engine without a session cache settles on
    // "locked" within start, so the page never sees it pass through "restoring" again.
    if (this.active) void engine.start();
    this.engine = engine;
    this.unsubscribeEngine?.();
    this.unsubscribeEngine = engine.subscribe(() => this.notify());
    this.notify();
  }

  // Without the engine nothing can be restored: the page offers the sign-in instead of a
  // spinner that never ends.
  private giveUpRestore(): void {
    if (this.engine || this.before.lockState !== 'restoring') return;
    this.before = { ...this.before, lockState: 'locked' };
    this.notify();
  }

  private notify(): void {
    for (const l of [...this.listeners]) l();
  }
}
