// The vault state: the single owner of everything decrypted while the vault is unlocked.
// The engine keeps the state and its generation, starts and stops the outside connections,
// locks, and syncs; the ways in (session.ts), the content operations (operations.ts), the
// timers (backgroundSync.ts, autoLock.ts), the session cache and the clipboard are parts it
// wires together. Framework free; the React binding only subscribes to it.
import {
  api as defaultApi,
  tokenStorage as defaultTokenStorage,
  API_BASE_URL,
  UnauthorizedError,
} from '../api';
import type { TokenStorage } from '../api';
import type { UserKeyset } from '../crypto';
import {
  forgetDevice as defaultForgetDevice,
  initDesktopLockBridge,
  isDesktop as defaultIsDesktop,
  rememberedEmail as defaultRememberedEmail,
  rememberedSecretKey as defaultRememberedSecretKey,
} from '../desktop';
import { InactivityTimer, readAutoLockSetting, writeAutoLockSetting } from './autoLock';
import { BackgroundSync } from './backgroundSync';
import { ClipboardService } from './clipboard';
import { emptyVaultData } from './model';
import { notifierNotices, type VaultNotices } from './notices';
import { ReadOnlyVaultError, VaultOperations } from './operations';
import { browserPlatform, type Platform } from './platform';
import { pageBiometric, VaultSession, type BiometricFacade, type DeviceMemory } from './session';
import { SessionCache } from './sessionCache';
import type { EngineApi, VaultCore, VaultState } from './state';
import { completeOpen, decodeRest, FIRST_SCREEN_ITEMS, type StageOptions } from './stagedOpen';
import { syncVaultData, type MergePlan } from './sync';

export type { LockState, VaultState, EngineApi } from './state';
export type {
  BiometricFacade,
  DeviceMemory,
  RegistrationResult,
  DeleteAccountInput,
} from './session';
export type { CreatedOrg } from './operations';

export interface EngineOptions {
  api?: EngineApi;
  tokenStorage?: TokenStorage;
  platform?: Platform;
  isDesktop?: () => boolean;
  biometric?: BiometricFacade;
  device?: DeviceMemory;
  /** Subscribes to the desktop host's lock event; resolves to the unsubscribe function. */
  lockBridge?: (onLock: () => void) => Promise<() => void>;
  /** The address people sign in at, printed in the Emergency Kit. */
  signInAddress?: () => string;
  /** The clipboard copies go through; by default one over the platform's clipboard and clock. */
  clipboard?: ClipboardService;
  /** How events reach the user; by default the provider's notifications over the platform's notifier. */
  notices?: VaultNotices;
  /** How an account opens in stages: the first stage's size and the return to the page between slices. */
  stages?: StageOptions;
}

export class VaultEngine {
  readonly api: EngineApi;
  private readonly tokens: TokenStorage;
  private readonly platform: Platform;
  private readonly lockBridge: (onLock: () => void) => Promise<() => void>;
  private readonly notices: VaultNotices;
  private readonly clipboard: ClipboardService;
  private readonly stages: StageOptions;

  private readonly session: VaultSession;
  private readonly operations: VaultOperations;
  private readonly backgroundSync: BackgroundSync;
  private readonly inactivity: InactivityTimer;

  private state: VaultState;
  private readonly listeners = new Set<() => void>();

  private keyset: UserKeyset | null = null;
  private auk: Uint8Array | null = null;
  /** Bumped whenever a session opens or ends; async work started earlier must not commit. */
  private generation = 0;
  private syncsRunning = 0;
  private active = false;
  private probed = false;
  private starts = 0;
  private unsubscribeLock: (() => void) | null = null;
  /** The rest of an open still being decrypted; syncs wait for it. */
  private opening: Promise<void> | null = null;

  constructor(options: EngineOptions = {}) {
    this.api = options.api ?? defaultApi;
    this.tokens = options.tokenStorage ?? defaultTokenStorage;
    this.platform = options.platform ?? browserPlatform();
    this.lockBridge = options.lockBridge ?? initDesktopLockBridge;
    this.notices = options.notices ?? notifierNotices(this.platform.notifier);
    this.stages = options.stages ?? {};
    this.clipboard =
      options.clipboard ?? new ClipboardService(this.platform.clipboard, this.platform.clock);
    this.state = {
      lockState: 'restoring',
      email: null,
      mfaEnabled: false,
      data: emptyVaultData(),
      syncing: false,
      autoLockMinutes: readAutoLockSetting(this.platform.localStorage),
      currentDeviceId: null,
      justCreatedItemId: null,
      biometricAvailable: false,
      accountDeleted: false,
      opening: false,
    };

    const core = this.core();
    this.session = new VaultSession(core, {
      biometric: options.biometric ?? pageBiometric,
      device: options.device ?? {
        rememberedSecretKey: defaultRememberedSecretKey,
        rememberedEmail: defaultRememberedEmail,
        forgetDevice: defaultForgetDevice,
      },
      cache: new SessionCache(this.platform.sessionStorage, options.isDesktop ?? defaultIsDesktop),
      signInAddress: options.signInAddress ?? (() => API_BASE_URL),
    });
    this.operations = new VaultOperations(core);
    const unlocked = () => this.state.lockState === 'unlocked';
    const { clock, events } = this.platform;
    this.backgroundSync = new BackgroundSync(clock, events, () => void this.sync(), unlocked);
    this.inactivity = new InactivityTimer(clock, events, {
      armed: unlocked,
      minutes: () => this.state.autoLockMinutes,
      onIdle: () => {
        void this.lock();
        this.notices.autoLocked();
      },
    });
  }

  /** The engine as its parts see it. */
  private core(): VaultCore {
    return {
      api: this.api,
      tokens: this.tokens,
      getState: () => this.state,
      setState: (patch) => this.setState(patch),
      generation: () => this.generation,
      newGeneration: () => this.newGeneration(),
      isActive: () => this.active,
      keyset: () => this.keyset,
      auk: () => this.auk,
      holdKeys: (keyset, auk) => {
        this.forgetKeys();
        this.keyset = keyset;
        this.auk = auk;
      },
      forgetKeys: () => this.forgetKeys(),
      firstItems: () => this.stages.firstItems ?? FIRST_SCREEN_ITEMS,
      finishOpen: (plan, gen) => this.finishOpen(plan, gen),
      sync: () => this.sync(),
      lock: () => this.lock(),
    };
  }

  // ---- state -----------------------------------------------------------------------------

  getState = (): VaultState => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  private setState(patch: Partial<VaultState>): void {
    const before = this.state.lockState;
    this.state = { ...this.state, ...patch };
    const after = this.state.lockState;
    if (before !== after && this.active) {
      if (after === 'unlocked') this.enterUnlocked();
      else if (before === 'unlocked') this.leaveUnlocked();
    }
    for (const l of [...this.listeners]) l();
  }

  private newGeneration(): number {
    this.syncsRunning = 0;
    return ++this.generation;
  }

  // ---- lifecycle -------------------------------------------------------------------------

  /**
   * Starts the engine's outside connections: the biometric probe (once), the desktop lock
   * subscription and, while unlocked, the timers. The start-up restore runs on the first start
   * only. May be called again after `stop` (a remounted provider).
   */
  start = (): Promise<void> => {
    if (this.active) return Promise.resolve();
    this.active = true;
    if (!this.probed) {
      this.probed = true;
      this.session.probeBiometric().then(
        (available) => this.setState({ biometricAvailable: available }),
        () => {},
      );
    }
    const myStart = ++this.starts;
    this.lockBridge(() => void this.lock())
      .then((unsubscribe) => {
        if (!this.active || myStart !== this.starts) unsubscribe();
        else this.unsubscribeLock = unsubscribe;
      })
      .catch(() => {});
    if (this.state.lockState === 'unlocked') this.enterUnlocked();
    return this.session.restore();
  };

  /** Ends the outside connections; results of a restore still running are dropped. */
  stop = (): void => {
    if (!this.active) return;
    this.active = false;
    this.leaveUnlocked();
    this.unsubscribeLock?.();
    this.unsubscribeLock = null;
  };

  private enterUnlocked(): void {
    this.leaveUnlocked();
    this.backgroundSync.activate();
    this.inactivity.activate();
  }

  private leaveUnlocked(): void {
    this.backgroundSync.deactivate();
    this.inactivity.deactivate();
  }

  // ---- locking ---------------------------------------------------------------------------

  lock = async (): Promise<void> => {
    this.newGeneration();
    this.forgetKeys();
    this.session.forgetCache();
    this.setState({
      data: emptyVaultData(),
      lockState: 'locked',
      syncing: false,
      opening: false,
      justCreatedItemId: null,
    });
    try {
      await this.tokens.clear();
    } catch {
      // Locking never fails; a keyring that refuses keeps tokens the service can still revoke.
    }
  };

  // References are dropped rather than the bytes wiped: an operation that started before the
  // lock may still be encrypting with them, and zeroed keys would put unreadable data on the
  // service. Its result is discarded by the generation check instead.
  private forgetKeys(): void {
    this.keyset = null;
    this.auk = null;
  }

  // ---- sync ------------------------------------------------------------------------------

  private finishOpen(plan: MergePlan, gen: number): Promise<void> {
    const published = this.state.data;
    const current = () => gen === this.generation;
    const run = (async () => {
      if (!(await decodeRest(plan, current, this.stages))) return;
      this.setState({
        data: completeOpen(plan.data(), published, this.state.data),
        opening: false,
      });
    })();
    const tracked = run.then(
      () => {},
      () => {},
    );
    this.opening = tracked;
    void tracked.then(() => {
      if (this.opening === tracked) this.opening = null;
    });
    return run;
  }

  /** One sync of the latest data. Never fails; the previous data stays when it does. */
  sync = async (): Promise<void> => {
    // An answer merged into a half-opened state would be overwritten by the open's end.
    while (this.opening) await this.opening;
    const keyset = this.keyset;
    if (!keyset) return;
    const gen = this.generation;
    // Syncs may overlap (timer, focus, an operation); `syncing` stays set until the last ends.
    this.syncsRunning++;
    this.setState({ syncing: true });
    try {
      const data = await syncVaultData(this.api, this.state.data, keyset);
      if (gen === this.generation) this.setState({ data });
    } catch (e) {
      // Background sync is silent; the next one tries again. Except when the service no longer
      // accepts this session (the device was revoked elsewhere, the account deleted, the session
      // ran out): no later sync can succeed, so the decrypted data must not stay on screen.
      if (e instanceof UnauthorizedError && gen === this.generation) void this.lock();
    } finally {
      if (gen === this.generation && --this.syncsRunning === 0) this.setState({ syncing: false });
    }
  };

  keyDeliveryPass = (): Promise<number> => this.session.keyDeliveryPass();

  // ---- settings --------------------------------------------------------------------------

  setMfaEnabled = (enabled: boolean): void => this.setState({ mfaEnabled: enabled });

  clearAccountDeleted = (): void => this.setState({ accountDeleted: false });

  setAutoLockMinutes = (minutes: number): void => {
    this.setState({ autoLockMinutes: minutes });
    writeAutoLockSetting(this.platform.localStorage, minutes);
    this.inactivity.restart();
  };

  // ---- the ways in -----------------------------------------------------------------------

  unlock = (email: string, password: string, secretKey: string, code?: string) =>
    this.session.unlock(email, password, secretKey, code);
  register = (email: string, password: string) => this.session.register(email, password);
  completeAccountReset = (email: string, password: string, token: string) =>
    this.session.completeAccountReset(email, password, token);
  biometricUnlock = () => this.session.biometricUnlock();
  enableBiometricUnlock = () => this.session.enableBiometricUnlock();
  disableBiometricUnlock = () => this.session.disableBiometricUnlock();
  savedSecretKey = () => this.session.savedSecretKey();
  revealSecretKey = (password: string) => this.session.revealSecretKey(password);
  deleteAccount: VaultSession['deleteAccount'] = (input) => this.session.deleteAccount(input);

  // ---- clipboard -------------------------------------------------------------------------

  copyToClipboard = async (text: string, label = 'Copied'): Promise<void> => {
    if (await this.clipboard.copy(text)) this.notices.copied(label);
    else this.notices.clipboardUnavailable();
  };

  // ---- content operations ----------------------------------------------------------------
  // The operations report refusals and conflicts as values; here they become notices.

  private async noticed<T>(op: () => Promise<T>): Promise<T> {
    try {
      return await op();
    } catch (e) {
      if (e instanceof ReadOnlyVaultError) this.notices.readOnlyVault(e.vaultId);
      throw e;
    }
  }

  private async edited(op: () => ReturnType<VaultOperations['updateItem']>): Promise<void> {
    const conflict = await this.noticed(op);
    if (conflict) this.notices.editConflict(conflict);
  }

  createItem: VaultOperations['createItem'] = (category, vaultId, plain) =>
    this.noticed(() => this.operations.createItem(category, vaultId, plain));
  clearJustCreated = (itemId: string): void => this.operations.clearJustCreated(itemId);
  updateItem = (itemId: string, plain: Parameters<VaultOperations['updateItem']>[1]) =>
    this.edited(() => this.operations.updateItem(itemId, plain));
  toggleFavorite = (itemId: string) => this.edited(() => this.operations.toggleFavorite(itemId));
  archiveItem = (itemId: string, archived: boolean) =>
    this.edited(() => this.operations.archiveItem(itemId, archived));
  trashItem = (itemId: string) => this.noticed(() => this.operations.trashItem(itemId));
  restoreItem = (itemId: string) => this.noticed(() => this.operations.restoreItem(itemId));
  createVault = (name: string) => this.operations.createVault(name);
  renameVault = async (vaultId: string, name: string): Promise<void> => {
    const outcome = await this.operations.renameVault(vaultId, name);
    if (outcome === 'not_permitted') this.notices.renameNotPermitted(vaultId);
  };
  createOrg = (name: string, type: string) => this.operations.createOrg(name, type);
  createOrgVault = (orgId: string, name: string) => this.operations.createOrgVault(orgId, name);
  importItems: VaultOperations['importItems'] = (parse, targets, skip, onProgress) =>
    this.operations.importItems(parse, targets, skip, onProgress);
}
