// The vault state: the single owner of everything decrypted while the vault is unlocked, the
// timers that keep it fresh and lock it again, and the operations that change it. Framework
// free; the React binding only subscribes to it.
import {
  accountDeletionOps,
  accountResetRequest,
  buildRegistration,
  ConflictError,
  api as defaultApi,
  deriveLoginKeys,
  registrationRequest,
  runAccountDeletion,
  signIn,
  tokenStorage as defaultTokenStorage,
  API_BASE_URL,
  type AccountDeletionOutcome,
  type AccountRecord,
  type ItemRecord,
  type TokenStorage,
  type VaultApiClient,
} from '../api';
import {
  createVaultMaterial,
  decryptKeyset,
  deserializeEnvelope,
  encryptVaultName,
  fromBase64Url,
  keysetPublicKeys,
  normalizeEmail,
  toBase64Url,
  type UserKeyset,
} from '../crypto';
import {
  BiometricSessionExpired,
  biometricAuk,
  biometricAvailable,
  biometricEmail,
  disableBiometric,
  enableBiometric,
  hasBiometric,
  updateStoredRefreshToken,
  forgetDevice as defaultForgetDevice,
  initDesktopLockBridge,
  isDesktop as defaultIsDesktop,
  rememberedEmail as defaultRememberedEmail,
  rememberedSecretKey as defaultRememberedSecretKey,
} from '../desktop';
import { buildOrgRecovery, buildOrgVaultMaterial, deliverPendingKeys } from '../sharing';
import { ARCHIVE_TAG, deriveOverview, newItemFromTemplate, type ItemPlaintext } from './catalog';
import {
  decodeItem,
  decodePersonalVault,
  decodeSharedVault,
  encryptPlain,
  sortVaults,
} from './codec';
import {
  AUTO_LOCK_OPTIONS,
  DEFAULT_AUTO_LOCK_MINUTES,
  canManageVault,
  canWriteVault,
  emptyVaultData,
  type DecryptedItem,
  type DecryptedVault,
  type OrgSummary,
  type VaultData,
} from './model';
import { browserPlatform, type Platform } from './platform';
import {
  runImport,
  type ImportDeps,
  type ImportProgress,
  type ImportReport,
  type ImportTarget,
  type ImportTargetVault,
  type ParseResult,
} from './import';
import { syncVaultData } from './sync';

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
}

export interface BiometricFacade {
  biometricAvailable(): Promise<boolean>;
  hasBiometric(): Promise<boolean>;
  biometricEmail(): Promise<string | null>;
  enableBiometric(email: string, auk: Uint8Array, refreshToken: string): Promise<void>;
  biometricAuk(): Promise<{ auk: Uint8Array; refreshToken: string }>;
  updateStoredRefreshToken(auk: Uint8Array, refreshToken: string): Promise<void>;
  disableBiometric(): Promise<void>;
  /** Builds the error raised when the refresh behind a biometric unlock fails. */
  sessionExpired(): Error;
}

export interface DeviceMemory {
  rememberedSecretKey(): Promise<string | null>;
  rememberedEmail(): Promise<string | null>;
  forgetDevice(): Promise<void>;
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
}

export interface RegistrationResult {
  email: string;
  secretKey: string;
  signInAddress: string;
}

export interface CreatedOrg {
  orgId: string;
  orgName: string;
  recoveryPrivateKey: string;
  recoveryPublicKey: string;
}

export interface DeleteAccountInput {
  masterPassword: string;
  secretKey: string;
  mfaCode?: string;
}

export const SESSION_CACHE_KEY = 'quillox.session.v1';
export const AUTO_LOCK_MINUTES_KEY = 'ryn.autolock.minutes';
export const AUTO_LOCK_CHOSEN_KEY = 'ryn.autolock.chosen';
export const SYNC_INTERVAL_MS = 15_000;
export const FOCUS_SYNC_MIN_MS = 5_000;
export const CLIPBOARD_CLEAR_MS = 30_000;
const ACTIVITY_EVENTS = ['mousemove', 'keydown', 'pointerdown', 'scroll', 'focus'];

/** The biometric gate of this page (the host's on the desktop, WebAuthn in a browser). */
const pageBiometric: BiometricFacade = {
  biometricAvailable: () => biometricAvailable(),
  hasBiometric: async () => hasBiometric(),
  biometricEmail: async () => biometricEmail(),
  enableBiometric: (email, auk, refreshToken) => enableBiometric(email, auk, refreshToken),
  biometricAuk: () => biometricAuk(),
  updateStoredRefreshToken: (auk, refreshToken) => updateStoredRefreshToken(auk, refreshToken),
  disableBiometric: async () => disableBiometric(),
  sessionExpired: () => new BiometricSessionExpired(),
};

function wipe(bytes: Uint8Array | null | undefined): void {
  if (bytes) bytes.fill(0);
}

function isConflictWithCopy(e: unknown): e is ConflictError {
  return (
    (e instanceof ConflictError || (e instanceof Error && e.name === 'ConflictError')) &&
    (e as ConflictError).serverItem !== undefined
  );
}

export class VaultEngine {
  readonly api: EngineApi;
  private readonly tokens: TokenStorage;
  private readonly platform: Platform;
  private readonly isDesktop: () => boolean;
  private readonly biometric: BiometricFacade;
  private readonly device: DeviceMemory;
  private readonly lockBridge: (onLock: () => void) => Promise<() => void>;
  private readonly signInAddress: () => string;

  private state: VaultState;
  private readonly listeners = new Set<() => void>();

  private keyset: UserKeyset | null = null;
  private auk: Uint8Array | null = null;
  /** Bumped whenever a session opens or ends; async work started earlier must not commit. */
  private generation = 0;
  private restoreRan = false;
  private syncsRunning = 0;
  private active = false;
  private probed = false;
  private starts = 0;
  private unsubscribeLock: (() => void) | null = null;

  private clipboardTimer: unknown = null;
  private autoLockTimer: unknown = null;
  private syncTimer: unknown = null;
  private lastFocusSync = Number.NEGATIVE_INFINITY;
  private unlockedListeners: Array<() => void> = [];

  constructor(options: EngineOptions = {}) {
    this.api = options.api ?? defaultApi;
    this.tokens = options.tokenStorage ?? defaultTokenStorage;
    this.platform = options.platform ?? browserPlatform();
    this.isDesktop = options.isDesktop ?? defaultIsDesktop;
    this.biometric = options.biometric ?? pageBiometric;
    this.device = options.device ?? {
      rememberedSecretKey: defaultRememberedSecretKey,
      rememberedEmail: defaultRememberedEmail,
      forgetDevice: defaultForgetDevice,
    };
    this.lockBridge = options.lockBridge ?? initDesktopLockBridge;
    this.signInAddress = options.signInAddress ?? (() => API_BASE_URL);
    this.state = {
      lockState: 'restoring',
      email: null,
      mfaEnabled: false,
      data: emptyVaultData(),
      syncing: false,
      autoLockMinutes: this.readAutoLockSetting(),
      currentDeviceId: null,
      justCreatedItemId: null,
      biometricAvailable: false,
      accountDeleted: false,
    };
  }

  // ---- subscription --------------------------------------------------------------------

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

  private commitData(data: VaultData): void {
    this.setState({ data });
  }

  /** Starts a new session epoch: work begun in an earlier one no longer commits or counts. */
  private newGeneration(): number {
    this.syncsRunning = 0;
    return ++this.generation;
  }

  // ---- lifecycle -----------------------------------------------------------------------

  /**
   * Starts the engine's outside connections: the biometric probe (once), the desktop lock
   * subscription and, while unlocked, the timers. The start-up restore runs on the first start
   * only. May be called again after `stop` (a remounted provider).
   */
  start(): Promise<void> {
    if (this.active) return Promise.resolve();
    this.active = true;
    if (!this.probed) {
      this.probed = true;
      this.biometric
        .biometricAvailable()
        .then((available) => this.setState({ biometricAvailable: available }))
        .catch(() => {});
    }
    const myStart = ++this.starts;
    this.lockBridge(() => void this.lock())
      .then((unsubscribe) => {
        if (!this.active || myStart !== this.starts) unsubscribe();
        else this.unsubscribeLock = unsubscribe;
      })
      .catch(() => {});
    if (this.state.lockState === 'unlocked') this.enterUnlocked();
    return this.restore();
  }

  /** Ends the outside connections; results of a restore still running are dropped. */
  stop(): void {
    if (!this.active) return;
    this.active = false;
    this.leaveUnlocked();
    this.unsubscribeLock?.();
    this.unsubscribeLock = null;
  }

  private async restore(): Promise<void> {
    if (this.restoreRan) return;
    this.restoreRan = true;
    // An engine opened before its first start (a sign-in that beat the provider) has nothing to restore.
    if (this.state.lockState !== 'restoring') return;
    const cache = this.isDesktop() ? null : this.readSessionCache();
    if (!cache) {
      this.setState({ lockState: 'locked' });
      return;
    }
    const gen = this.newGeneration();
    const auk = fromBase64Url(cache.auk);
    try {
      await this.tokens.setTokens({
        accessToken: cache.accessToken,
        refreshToken: cache.refreshToken,
        accessExpiresAt: cache.accessExpiresAt,
      });
      const account = await this.api.account();
      const keyset = await decryptKeyset(deserializeEnvelope(account.encryptedKeyset), auk);
      if (!this.active || gen !== this.generation) return;
      this.keyset = keyset;
      this.auk = auk;
      this.setState({ email: account.email, mfaEnabled: !!account.mfaEnabled, syncing: true });
      const data = await syncVaultData(this.api, emptyVaultData(), keyset);
      if (!this.active || gen !== this.generation) return;
      this.setState({ data, syncing: false, lockState: 'unlocked' });
      await this.afterOpen(auk);
    } catch {
      if (!this.active || gen !== this.generation) return;
      this.forgetKeys();
      try {
        await this.tokens.clear();
      } catch {
        // Nothing to clear or storage unavailable: the state is locked either way.
      }
      this.removeSessionCache();
      this.setState({ syncing: false, data: emptyVaultData(), lockState: 'locked' });
    }
  }

  // ---- opening a session ---------------------------------------------------------------

  async unlock(
    email: string,
    password: string,
    secretKey: string,
    code?: string,
  ): Promise<{ mfaRequired?: true }> {
    const signedIn = await signIn(this.api, {
      email,
      masterPassword: password,
      secretKey,
      code,
    });
    if (signedIn.mfaRequired) return { mfaRequired: true };
    try {
      await this.openSession(signedIn.auk);
      return {};
    } catch (e) {
      wipe(signedIn.auk);
      throw e;
    }
  }

  private async openSession(auk: Uint8Array): Promise<void> {
    const gen = this.newGeneration();
    const account: AccountRecord = await this.api.account();
    const keyset = await decryptKeyset(deserializeEnvelope(account.encryptedKeyset), auk);
    if (gen !== this.generation) throw new Error('Vault is locked');
    this.forgetKeys();
    this.keyset = keyset;
    this.auk = auk;
    this.setState({ email: account.email, mfaEnabled: !!account.mfaEnabled });
    if (!account.encPublicKey) {
      try {
        const pub = keysetPublicKeys(keyset);
        await this.api.publishPublicKeys(pub.encPublicKey, pub.signPublicKey);
      } catch {
        // Published again at the next unlock; members simply wait for keys until then.
      }
    }
    await this.fullSyncAndOpen(gen, keyset, auk, true);
  }

  /** Steps shared by every way in: full sync, unlocked, session cache, biometric token, key delivery. */
  private async fullSyncAndOpen(
    gen: number,
    keyset: UserKeyset,
    auk: Uint8Array,
    writeCache: boolean,
  ) {
    this.setState({ syncing: true });
    let data: VaultData;
    try {
      data = await syncVaultData(this.api, emptyVaultData(), keyset);
    } catch (e) {
      if (gen === this.generation) {
        this.forgetKeys();
        this.setState({ syncing: false });
      }
      throw e;
    }
    if (gen !== this.generation) throw new Error('Vault is locked');
    this.setState({ data, syncing: false, lockState: 'unlocked' });
    if (writeCache) await this.writeSessionCache(auk);
    await this.afterOpen(auk);
  }

  private async afterOpen(auk: Uint8Array): Promise<void> {
    try {
      if (await this.biometric.hasBiometric()) {
        const tokens = await this.tokens.getTokens();
        if (tokens) await this.biometric.updateStoredRefreshToken(auk, tokens.refreshToken);
      }
    } catch {
      // The enrolment keeps its older token; a later unlock refreshes it.
    }
    void this.keyDeliveryPass();
  }

  async register(email: string, password: string): Promise<RegistrationResult> {
    const norm = normalizeEmail(email);
    const reg = await buildRegistration(norm, password);
    const session = await this.api.register(registrationRequest(norm, reg));
    const deviceId = session.device?.id ?? null;
    const first = reg.firstVault;
    const created = await this.api.createVault({
      nameCt: first.nameCt,
      keyWrapped: first.keyWrapped,
      position: 0,
    });
    const nameCt = await encryptVaultName(first.name, first.vaultKey, created.id);
    const updated = await this.api.updateVault(created.id, { nameCt });
    const keyset = reg.keyset;
    const vault = await decodePersonalVault(updated, keyset.userKey);
    this.newGeneration();
    this.forgetKeys();
    this.keyset = keyset;
    this.auk = reg.auk;
    this.setState({
      currentDeviceId: deviceId,
      email: norm,
      mfaEnabled: false,
      data: { vaults: [vault], items: [], revision: vault.revision, orgs: [] },
      lockState: 'unlocked',
    });
    await this.writeSessionCache(reg.auk);
    return { email: norm, secretKey: reg.secretKey, signInAddress: this.signInAddress() };
  }

  async completeAccountReset(
    email: string,
    password: string,
    token: string,
  ): Promise<RegistrationResult> {
    const norm = normalizeEmail(email);
    const reg = await buildRegistration(norm, password);
    const keyset = reg.keyset;
    const session = await this.api.accountReset(accountResetRequest(token, reg));
    wipe(reg.firstVault?.vaultKey);
    const gen = this.newGeneration();
    this.setState({ currentDeviceId: session.device?.id ?? null });
    this.forgetKeys();
    this.keyset = keyset;
    this.auk = reg.auk;
    try {
      await this.biometric.disableBiometric();
    } catch {
      // An enrolment for the old keys cannot open anything any more.
    }
    this.setState({ email: norm, mfaEnabled: false });
    await this.fullSyncAndOpen(gen, keyset, reg.auk, true);
    return { email: norm, secretKey: reg.secretKey, signInAddress: this.signInAddress() };
  }

  async biometricUnlock(): Promise<void> {
    const { auk, refreshToken } = await this.biometric.biometricAuk();
    try {
      await this.api.refresh(refreshToken);
    } catch {
      wipe(auk);
      throw this.biometric.sessionExpired();
    }
    await this.openSession(auk);
  }

  async enableBiometricUnlock(): Promise<void> {
    const email = this.state.email;
    if (!this.auk || !email) throw new Error('Unlock your vault before enabling biometric unlock');
    const tokens = await this.tokens.getTokens();
    if (!tokens) throw new Error('No active session; unlock again and retry');
    await this.biometric.enableBiometric(email, this.auk, tokens.refreshToken);
  }

  async disableBiometricUnlock(): Promise<void> {
    try {
      await this.biometric.disableBiometric();
    } catch {
      // Never fails: the enrolment is gone as far as this page can tell.
    }
  }

  async savedSecretKey(): Promise<string | null> {
    try {
      return await this.device.rememberedSecretKey();
    } catch {
      return null;
    }
  }

  async revealSecretKey(password: string): Promise<string> {
    const email = this.state.email;
    if (!email) throw new Error('Vault is locked');
    const secretKey = await this.savedSecretKey();
    if (!secretKey)
      throw new Error('This device has no Secret Key saved. Find it in your Emergency Kit.');
    const { kdfParams } = await this.api.prelogin(email);
    const keys = await deriveLoginKeys(email, password, secretKey, kdfParams);
    const account = await this.api.account();
    try {
      const ks = await decryptKeyset(deserializeEnvelope(account.encryptedKeyset), keys.auk);
      wipeKeyset(ks);
    } catch {
      throw new Error('Incorrect master password');
    } finally {
      wipe(keys.auk);
    }
    return secretKey;
  }

  async deleteAccount(input: DeleteAccountInput): Promise<AccountDeletionOutcome> {
    const email = this.state.email;
    if (!email) return { ok: false, reason: 'unauthorized', message: 'Vault is locked' };
    const outcome = await runAccountDeletion(accountDeletionOps(this.api), {
      email,
      masterPassword: input.masterPassword,
      secretKey: input.secretKey,
      mfaCode: input.mfaCode,
    });
    if (outcome.ok) {
      await this.lock();
      const same = (v: string | null) =>
        v !== null && v.trim().toLowerCase() === email.trim().toLowerCase();
      try {
        if (same(await this.biometric.biometricEmail())) await this.biometric.disableBiometric();
      } catch {
        // Best effort: the enrolment can no longer open anything.
      }
      try {
        if (same(await this.device.rememberedEmail())) await this.device.forgetDevice();
      } catch {
        // Device memory never raises; keep going regardless.
      }
      this.setState({ accountDeleted: true });
    }
    return outcome;
  }

  clearAccountDeleted = (): void => this.setState({ accountDeleted: false });

  setMfaEnabled = (enabled: boolean): void => this.setState({ mfaEnabled: enabled });

  // ---- locking -------------------------------------------------------------------------

  async lock(): Promise<void> {
    this.newGeneration();
    this.forgetKeys();
    this.removeSessionCache();
    this.setState({
      data: emptyVaultData(),
      lockState: 'locked',
      syncing: false,
      justCreatedItemId: null,
    });
    try {
      await this.tokens.clear();
    } catch {
      // Locking never fails; a keyring that refuses keeps tokens the service can still revoke.
    }
  }

  // References are dropped rather than the bytes wiped: an operation that started before the
  // lock may still be encrypting with them, and zeroed keys would put unreadable data on the
  // service. Its result is discarded by the generation check instead.
  private forgetKeys(): void {
    this.keyset = null;
    this.auk = null;
  }

  // ---- timers while unlocked -----------------------------------------------------------

  private enterUnlocked(): void {
    const { clock, events } = this.platform;
    this.leaveUnlocked();
    this.syncTimer = clock.setInterval(() => void this.refresh(), SYNC_INTERVAL_MS);
    this.lastFocusSync = Number.NEGATIVE_INFINITY;
    this.restartAutoLock();
    if (events) {
      const onFocus = () => this.focusSync();
      const onActivity = () => this.restartAutoLock();
      this.unlockedListeners.push(events.onWindow('focus', onFocus));
      this.unlockedListeners.push(events.onDocument('visibilitychange', onFocus));
      for (const type of ACTIVITY_EVENTS)
        this.unlockedListeners.push(events.onWindow(type, onActivity));
      this.unlockedListeners.push(events.onDocument('visibilitychange', onActivity));
    }
  }

  private leaveUnlocked(): void {
    const { clock } = this.platform;
    if (this.syncTimer !== null) clock.clearInterval(this.syncTimer);
    this.syncTimer = null;
    if (this.autoLockTimer !== null) clock.clearTimeout(this.autoLockTimer);
    this.autoLockTimer = null;
    for (const off of this.unlockedListeners.splice(0)) off();
  }

  private focusSync(): void {
    if (this.state.lockState !== 'unlocked') return;
    if (this.platform.events?.isHidden()) return;
    const now = this.platform.clock.now();
    if (now - this.lastFocusSync < FOCUS_SYNC_MIN_MS) return;
    this.lastFocusSync = now;
    void this.refresh();
  }

  private restartAutoLock(): void {
    if (this.state.lockState !== 'unlocked') return;
    const { clock } = this.platform;
    if (this.autoLockTimer !== null) clock.clearTimeout(this.autoLockTimer);
    this.autoLockTimer = clock.setTimeout(() => {
      this.autoLockTimer = null;
      void this.lock();
      this.platform.notifier.info('Vault locked', 'Auto-locked after inactivity.');
    }, this.state.autoLockMinutes * 60_000);
  }

  setAutoLockMinutes = (minutes: number): void => {
    this.setState({ autoLockMinutes: minutes });
    try {
      this.platform.localStorage?.setItem(AUTO_LOCK_MINUTES_KEY, String(minutes));
      this.platform.localStorage?.setItem(AUTO_LOCK_CHOSEN_KEY, '1');
    } catch {
      // The limit still applies to this session.
    }
    this.restartAutoLock();
  };

  private readAutoLockSetting(): number {
    try {
      const ls = this.platform.localStorage;
      if (ls?.getItem(AUTO_LOCK_CHOSEN_KEY) === '1') {
        const raw = ls.getItem(AUTO_LOCK_MINUTES_KEY);
        const value = raw === null || raw.trim() === '' ? NaN : Number(raw);
        if (AUTO_LOCK_OPTIONS.includes(value)) return value;
      }
    } catch {
      // Unreadable storage: keep the default.
    }
    return DEFAULT_AUTO_LOCK_MINUTES;
  }

  // ---- session cache (plain browser only) ---------------------------------------------

  private readSessionCache(): {
    auk: string;
    accessToken: string;
    refreshToken: string;
    accessExpiresAt: number;
  } | null {
    const store = this.platform.sessionStorage;
    if (!store) return null;
    let raw: string | null;
    try {
      raw = store.getItem(SESSION_CACHE_KEY);
    } catch {
      return null;
    }
    if (raw === null) return null;
    try {
      const v = JSON.parse(raw) as Record<string, unknown>;
      if (
        v &&
        typeof v === 'object' &&
        typeof v.auk === 'string' &&
        typeof v.accessToken === 'string' &&
        typeof v.refreshToken === 'string' &&
        typeof v.accessExpiresAt === 'number'
      ) {
        fromBase64Url(v.auk);
        return {
          auk: v.auk,
          accessToken: v.accessToken,
          refreshToken: v.refreshToken,
          accessExpiresAt: v.accessExpiresAt,
        };
      }
    } catch {
      // fall through: a damaged cache is removed
    }
    this.removeSessionCache();
    return null;
  }

  private async writeSessionCache(auk: Uint8Array): Promise<void> {
    if (this.isDesktop()) return;
    const gen = this.generation;
    try {
      const tokens = await this.tokens.getTokens();
      // A lock while the tokens were read must not leave a cache behind.
      if (!tokens || gen !== this.generation) return;
      this.platform.sessionStorage?.setItem(
        SESSION_CACHE_KEY,
        JSON.stringify({
          auk: toBase64Url(auk),
          accessToken: tokens.accessToken,
          refreshToken: tokens.refreshToken,
          accessExpiresAt: tokens.accessExpiresAt,
        }),
      );
    } catch {
      // Without the cache a reload asks for the password again.
    }
  }

  private removeSessionCache(): void {
    if (this.isDesktop()) return;
    try {
      this.platform.sessionStorage?.removeItem(SESSION_CACHE_KEY);
    } catch {
      // ignored
    }
  }

  // ---- sync and key delivery -----------------------------------------------------------

  /** One sync of the latest data. Never fails; the previous data stays when it does. */
  refresh = async (): Promise<void> => {
    const keyset = this.keyset;
    if (!keyset) return;
    const gen = this.generation;
    // Syncs may overlap (timer, focus, an operation); `syncing` stays set until the last ends.
    this.syncsRunning++;
    this.setState({ syncing: true });
    try {
      const data = await syncVaultData(this.api, this.state.data, keyset);
      if (gen === this.generation) this.commitData(data);
    } catch {
      // Background sync is silent; the next one tries again.
    } finally {
      if (gen === this.generation && --this.syncsRunning === 0) this.setState({ syncing: false });
    }
  };

  /** Delivers vault keys this client holds to members waiting for them, then syncs if any went out. */
  async keyDeliveryPass(): Promise<number> {
    const gen = this.generation;
    const orgs = this.state.data.orgs;
    if (orgs.length === 0) return 0;
    try {
      const count = await deliverPendingKeys(this.api, orgs, (vaultId) => {
        if (gen !== this.generation) return null;
        return this.state.data.vaults.find((v) => v.id === vaultId)?.key ?? null;
      });
      if (count > 0 && gen === this.generation) await this.refresh();
      return count;
    } catch {
      return 0;
    }
  }

  // ---- clipboard -----------------------------------------------------------------------

  copyToClipboard = async (text: string, label = 'Copied'): Promise<void> => {
    const { clipboard, notifier, clock } = this.platform;
    try {
      if (!clipboard) throw new Error('no clipboard');
      await clipboard.writeText(text);
    } catch {
      notifier.error('Clipboard unavailable');
      return;
    }
    notifier.success(`${label} to clipboard`, 'Clears automatically in 30 seconds.');
    if (this.clipboardTimer !== null) clock.clearTimeout(this.clipboardTimer);
    this.clipboardTimer = clock.setTimeout(() => {
      this.clipboardTimer = null;
      void (async () => {
        let current: string | null;
        try {
          current = await clipboard.readText();
        } catch {
          current = null;
        }
        // Only our own text is cleared; whatever the user copied since is left alone.
        if (current !== null && current !== text) return;
        try {
          await clipboard.writeText('');
        } catch {
          // Nothing more to do.
        }
      })();
    }, CLIPBOARD_CLEAR_MS);
  };

  // ---- shared steps of the operations -------------------------------------------------

  private requireKeyset(): UserKeyset {
    if (!this.keyset) throw new Error('Locked');
    return this.keyset;
  }

  private findVault(vaultId: string): DecryptedVault {
    const v = this.state.data.vaults.find((x) => x.id === vaultId);
    if (!v) throw new Error('Vault not found');
    return v;
  }

  private vaultKey(vault: DecryptedVault): Uint8Array {
    if (!vault.key) throw new Error('Vault key not available (awaiting key delivery)');
    return vault.key;
  }

  private writableVault(vaultId: string): DecryptedVault {
    const v = this.findVault(vaultId);
    if (!canWriteVault(v)) {
      this.platform.notifier.error('This vault is read-only');
      throw new Error('read_only_vault');
    }
    return v;
  }

  private foldItems(items: DecryptedItem[], gen = this.generation): void {
    if (gen !== this.generation || items.length === 0) return;
    const ids = new Set(items.map((i) => i.id));
    const data = this.state.data;
    this.commitData({ ...data, items: [...data.items.filter((i) => !ids.has(i.id)), ...items] });
  }

  private withOverview(plain: ItemPlaintext): ItemPlaintext {
    return { ...plain, overview: deriveOverview(plain) };
  }

  /** What an import needs from the vault state: keys, the write guard, requests and the final sync. */
  private importDeps(): ImportDeps {
    const targetOf = (v: DecryptedVault): ImportTargetVault => ({
      id: v.id,
      key: this.vaultKey(v),
    });
    return {
      hasKeyset: () => this.keyset !== null,
      // No write guard here: the service has the last word, and its refusals count per item.
      existingVault: (vaultId) => targetOf(this.findVault(vaultId)),
      createVault: async (name) => targetOf(await this.createVault(name)),
      encryptPlain: (plain, key, itemId, vaultId) =>
        encryptPlain(this.withOverview(plain), key, itemId, vaultId),
      createItem: (body) => this.api.createItem(body),
      updateItem: (itemId, body, ifMatch) => this.api.updateItem(itemId, body, ifMatch),
      sync: () => this.refresh(),
    };
  }

  importItems = (
    parse: ParseResult,
    targets: ReadonlyMap<string, ImportTarget> | Record<string, ImportTarget>,
    skip: ReadonlySet<string>,
    onProgress?: (progress: ImportProgress) => void,
  ): Promise<ImportReport> => runImport(this.importDeps(), parse, targets, skip, onProgress);

  // ---- item operations -----------------------------------------------------------------

  createItem = async (
    category: string,
    vaultId: string,
    plain?: ItemPlaintext,
  ): Promise<DecryptedItem> => {
    const gen = this.generation;
    const vault = this.writableVault(vaultId);
    const key = this.vaultKey(vault);
    const record = this.withOverview(plain ?? newItemFromTemplate(category));
    const created = await this.api.createItem({
      vaultId,
      category,
      contentCt: await encryptPlain(record, key, 'new', vaultId),
    });
    const updated = await this.api.updateItem(
      created.id,
      { contentCt: await encryptPlain(record, key, created.id, vaultId), category },
      created.version,
    );
    const item = await decodeItem(updated, key);
    if (gen === this.generation) {
      this.foldItems([item], gen);
      this.setState({ justCreatedItemId: item.id });
      void this.refresh();
    }
    return item;
  };

  clearJustCreated = (itemId: string): void => {
    if (this.state.justCreatedItemId === itemId) this.setState({ justCreatedItemId: null });
  };

  updateItem = async (itemId: string, plain: ItemPlaintext): Promise<void> => {
    const gen = this.generation;
    const item = this.state.data.items.find((i) => i.id === itemId);
    if (!item) throw new Error('Item not found');
    const vault = this.writableVault(item.vaultId);
    const key = this.vaultKey(vault);
    const record = this.withOverview(plain);
    try {
      const rec = await this.api.updateItem(
        item.id,
        {
          contentCt: await encryptPlain(record, key, item.id, item.vaultId),
          category: record.templateId,
        },
        item.version,
      );
      this.foldItems([await decodeItem(rec, key)], gen);
    } catch (e) {
      if (!isConflictWithCopy(e)) throw e;
      await this.resolveConflict(item, record, key, gen);
    }
  };

  private async resolveConflict(
    item: DecryptedItem,
    record: ItemPlaintext,
    key: Uint8Array,
    gen: number,
  ): Promise<void> {
    const fresh = await this.api.getItem(item.id);
    const server = await decodeItem(fresh, key);
    this.platform.notifier.choice({
      message: 'This item changed on another device',
      description: 'Choose which version to keep.',
      durationMs: 15_000,
      actionLabel: 'Take server',
      cancelLabel: 'Keep mine',
      onAction: () => this.foldItems([server], gen),
      onCancel: () => {
        void (async () => {
          const current = this.state.data.items.find((i) => i.id === item.id);
          if (!current || gen !== this.generation) return;
          try {
            const rec = await this.api.updateItem(
              item.id,
              {
                contentCt: await encryptPlain(record, key, item.id, current.vaultId),
                category: record.templateId,
              },
              server.version,
            );
            this.foldItems([await decodeItem(rec, key)], gen);
          } catch {
            // The next sync shows whichever copy the service kept.
          }
        })();
      },
    });
  }

  toggleFavorite = async (itemId: string): Promise<void> => {
    const item = this.state.data.items.find((i) => i.id === itemId);
    if (!item) return;
    await this.updateItem(itemId, { ...item.plain, favorite: !item.plain.favorite });
  };

  archiveItem = async (itemId: string, archived: boolean): Promise<void> => {
    const item = this.state.data.items.find((i) => i.id === itemId);
    if (!item) return;
    const tags = (item.plain.tags ?? []).filter((t) => t !== ARCHIVE_TAG);
    if (archived) tags.push(ARCHIVE_TAG);
    await this.updateItem(itemId, { ...item.plain, tags });
  };

  trashItem = (itemId: string): Promise<void> =>
    this.trashOrRestore(itemId, (id) => this.api.deleteItem(id));

  restoreItem = (itemId: string): Promise<void> =>
    this.trashOrRestore(itemId, (id) => this.api.restoreItem(id));

  private async trashOrRestore(
    itemId: string,
    call: (id: string) => Promise<ItemRecord>,
  ): Promise<void> {
    const gen = this.generation;
    const item = this.state.data.items.find((i) => i.id === itemId);
    if (!item) return;
    const key = this.vaultKey(this.writableVault(item.vaultId));
    const rec = await call(itemId);
    this.foldItems([await decodeItem(rec, key)], gen);
  }

  // ---- vault and organisation operations ----------------------------------------------

  createVault = async (name: string): Promise<DecryptedVault> => {
    const keyset = this.requireKeyset();
    const gen = this.generation;
    const material = await createVaultMaterial(name, keyset.userKey);
    const created = await this.api.createVault({
      nameCt: material.nameCt,
      keyWrapped: material.keyWrapped,
      position: this.state.data.vaults.length,
    });
    const nameCt = await encryptVaultName(name, material.vaultKey, created.id);
    const updated = await this.api.updateVault(created.id, { nameCt });
    const vault = await decodePersonalVault(updated, keyset.userKey);
    wipe(material.vaultKey);
    if (gen === this.generation) {
      const data = this.state.data;
      this.commitData({
        ...data,
        vaults: sortVaults([...data.vaults.filter((v) => v.id !== vault.id), vault]),
      });
    }
    return vault;
  };

  renameVault = async (vaultId: string, name: string): Promise<void> => {
    const gen = this.generation;
    const vault = this.state.data.vaults.find((v) => v.id === vaultId);
    if (!vault || !vault.key) return;
    if (vault.source === 'shared' && !canManageVault(vault)) {
      this.platform.notifier.error('You do not have permission to rename this vault');
      return;
    }
    const nameCt = await encryptVaultName(name, vault.key, vault.id);
    const rec = await this.api.updateVault(vault.id, { nameCt });
    if (gen !== this.generation) return;
    const data = this.state.data;
    this.commitData({
      ...data,
      vaults: data.vaults.map((v) =>
        v.id === vaultId ? { ...v, name, nameCt: rec.nameCt, revision: rec.revision } : v,
      ),
    });
    if (vault.source === 'shared') void this.refresh();
  };

  createOrg = async (name: string, type: string): Promise<CreatedOrg> => {
    const gen = this.generation;
    const recovery = await buildOrgRecovery();
    const org = await this.api.createOrg({
      name,
      type,
      recoveryPublicKey: recovery.recoveryPublicKey,
    });
    if (gen === this.generation) {
      const data = this.state.data;
      if (!data.orgs.some((o) => o.id === org.id)) {
        const summary: OrgSummary = {
          id: org.id,
          name: org.name,
          type: org.type,
          role: 'owner',
          memberVaultCreation: org.memberVaultCreation,
          revision: 0,
          pendingDeliveries: 0,
        };
        this.commitData({ ...data, orgs: [...data.orgs, summary] });
      }
      void this.refresh();
    }
    return {
      orgId: org.id,
      orgName: org.name,
      recoveryPrivateKey: recovery.recoveryPrivateKey,
      recoveryPublicKey: recovery.recoveryPublicKey,
    };
  };

  createOrgVault = async (orgId: string, name: string): Promise<DecryptedVault> => {
    const keyset = this.requireKeyset();
    const gen = this.generation;
    const org = await this.api.getOrg(orgId);
    if (!org.recoveryPublicKey) throw new Error('Organisation has no recovery key');
    const material = await buildOrgVaultMaterial(
      name,
      keyset.encryptionKeyPair.publicKey,
      org.recoveryPublicKey,
    );
    const created = await this.api.createOrgVault(orgId, {
      nameCt: material.nameCt,
      keySealed: material.keySealed,
      recoveryKeySealed: material.recoveryKeySealed,
    });
    const nameCt = await encryptVaultName(name, material.vaultKey, created.id);
    const updated = await this.api.updateVault(created.id, { nameCt });
    const orgName = this.state.data.orgs.find((o) => o.id === orgId)?.name ?? org.name;
    const vault = await decodeSharedVault(
      { ...created, ...updated },
      { orgId, name: orgName },
      keyset,
      material.keySealed,
    );
    wipe(material.vaultKey);
    if (gen === this.generation) {
      const data = this.state.data;
      this.commitData({
        ...data,
        vaults: sortVaults([...data.vaults.filter((v) => v.id !== vault.id), vault]),
      });
      void this.refresh();
    }
    return vault;
  };
}

function wipeKeyset(ks: UserKeyset): void {
  wipe(ks.userKey);
  wipe(ks.encryptionKeyPair?.privateKey);
  wipe(ks.signingKeyPair?.privateKey);
}
