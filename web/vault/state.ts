// What the parts of the vault engine share: the published state, the service calls, and the
// core that the session, the operations and the timers work through.
import type { TokenStorage, VaultApiClient } from '../api';
import type { UserKeyset } from '../crypto';
import type { VaultData } from './model';
import type { MergePlan } from './sync';

export type LockState = 'restoring' | 'locked' | 'unlocked';

export interface VaultState {
  lockState: LockState;
  email: string | null;
  mfaEnabled: boolean;
  data: VaultData;
  syncing: boolean;
  autoLockMinutes: number;
  currentDeviceId: string | null;
  justCreatedItemId: string | null;
  biometricAvailable: boolean;
  accountDeleted: boolean;
  /**
   * True while a vault just opened is still decrypting the items beyond the first screen: `items`
   * is incomplete, so a search or an empty list must not be read as final yet.
   */
  opening: boolean;
}

/** The service calls the engine makes; `VaultApiClient` satisfies it. */
export type EngineApi = Pick<
  VaultApiClient,
  | 'prelogin'
  | 'register'
  | 'login'
  | 'mfaVerify'
  | 'refresh'
  | 'accountReset'
  | 'account'
  | 'publishPublicKeys'
  | 'deleteAccount'
  | 'syncV2'
  | 'createVault'
  | 'updateVault'
  | 'getItem'
  | 'createItem'
  | 'updateItem'
  | 'deleteItem'
  | 'restoreItem'
  | 'createOrg'
  | 'getOrg'
  | 'createOrgVault'
  | 'listPendingKeys'
  | 'deliverKeys'
>;

/**
 * The engine as its parts see it. Every asynchronous step captures `generation()` before it
 * waits and commits only if it is unchanged afterwards: a lock or a new session in between
 * makes its result stale.
 */
export interface VaultCore {
  readonly api: EngineApi;
  readonly tokens: TokenStorage;
  getState(): VaultState;
  setState(patch: Partial<VaultState>): void;
  generation(): number;
  /** Starts a new session epoch: work begun in an earlier one no longer commits or counts. */
  newGeneration(): number;
  /** True between `start` and `stop` (a mounted provider). */
  isActive(): boolean;
  keyset(): UserKeyset | null;
  auk(): Uint8Array | null;
  holdKeys(keyset: UserKeyset, auk: Uint8Array): void;
  forgetKeys(): void;
  /** How many items the first stage of an open decrypts. */
  firstItems(): number;
  /**
   * Decrypts the rest of an open whose first stage is published, in slices, and commits it unless
   * the session `gen` has ended meanwhile. Syncs started before it ends wait for it.
   */
  finishOpen(plan: MergePlan, gen: number): Promise<void>;
  /** One sync of the latest data; never fails. */
  sync(): Promise<void>;
  lock(): Promise<void>;
}

export function wipe(bytes: Uint8Array | null | undefined): void {
  if (bytes) bytes.fill(0);
}
