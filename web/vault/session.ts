// The ways into a vault: sign-in, registration, account reset, biometric unlock and the
// start-up restore, plus what belongs to the account as a whole (revealing the Secret Key,
// deletion). The request sequences are the api's own flows; this file opens the vault with
// what they return.
import {
  accountDeletionOps,
  accountResetRequest,
  buildRegistration,
  deriveLoginKeys,
  registrationRequest,
  runAccountDeletion,
  signIn,
  type AccountDeletionOutcome,
  type AccountRecord,
} from '../api';
import {
  decryptKeyset,
  deserializeEnvelope,
  encryptVaultName,
  fromBase64Url,
  keysetPublicKeys,
  normalizeEmail,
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
} from '../desktop';
import { deliverPendingKeys } from '../sharing';
import { decodePersonalVault } from './codec';
import { emptyVaultData } from './model';
import type { SessionCache } from './sessionCache';
import { wipe, type VaultCore } from './state';
import { decodeFirstScreen } from './stagedOpen';
import { planMerge, type MergePlan } from './sync';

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

export interface RegistrationResult {
  email: string;
  secretKey: string;
  signInAddress: string;
}

export interface DeleteAccountInput {
  masterPassword: string;
  secretKey: string;
  mfaCode?: string;
}

/** The biometric gate of this page (the host's on the desktop, WebAuthn in a browser). */
export const pageBiometric: BiometricFacade = {
  biometricAvailable: () => biometricAvailable(),
  hasBiometric: async () => hasBiometric(),
  biometricEmail: async () => biometricEmail(),
  enableBiometric: (email, auk, refreshToken) => enableBiometric(email, auk, refreshToken),
  biometricAuk: () => biometricAuk(),
  updateStoredRefreshToken: (auk, refreshToken) => updateStoredRefreshToken(auk, refreshToken),
  disableBiometric: async () => disableBiometric(),
  sessionExpired: () => new BiometricSessionExpired(),
};

export interface SessionDeps {
  biometric: BiometricFacade;
  device: DeviceMemory;
  cache: SessionCache;
  /** The address people sign in at, printed in the Emergency Kit. */
  signInAddress: () => string;
}

function wipeKeyset(ks: UserKeyset): void {
  wipe(ks.userKey);
  wipe(ks.encryptionKeyPair?.privateKey);
  wipe(ks.signingKeyPair?.privateKey);
}

async function openKeyset(account: AccountRecord, auk: Uint8Array): Promise<UserKeyset> {
  return decryptKeyset(deserializeEnvelope(account.encryptedKeyset), auk);
}

export class VaultSession {
  private restoreRan = false;

  constructor(
    private readonly core: VaultCore,
    private readonly deps: SessionDeps,
  ) {}

  /** Whether this page offers biometric unlock at all. */
  probeBiometric(): Promise<boolean> {
    return this.deps.biometric.biometricAvailable();
  }

  /** Removes the browser's session cache (locking). */
  forgetCache(): void {
    this.deps.cache.remove();
  }

  // ---- start-up restore (plain browser only) -------------------------------------------

  /** Reopens the vault from the session cache, once per engine. */
  async restore(): Promise<void> {
    if (this.restoreRan) return;
    this.restoreRan = true;
    const core = this.core;
    // An engine opened before its first start (a sign-in that beat the provider) has nothing to restore.
    if (core.getState().lockState !== 'restoring') return;
    const cache = this.deps.cache.read();
    if (!cache) {
      core.setState({ lockState: 'locked' });
      return;
    }
    const gen = core.newGeneration();
    const current = () => core.isActive() && gen === core.generation();
    const auk = fromBase64Url(cache.auk);
    try {
      await core.tokens.setTokens({
        accessToken: cache.accessToken,
        refreshToken: cache.refreshToken,
        accessExpiresAt: cache.accessExpiresAt,
      });
      const account = await core.api.account();
      const keyset = await openKeyset(account, auk);
      if (!current()) return;
      core.holdKeys(keyset, auk);
      core.setState({
        email: account.email,
        mfaEnabled: !!account.mfaEnabled,
        currentDeviceId: cache.deviceId ?? null,
        syncing: true,
      });
      const plan = await this.openFirstScreen(keyset);
      if (!current()) return;
      core.setState({
        data: plan.data(),
        syncing: false,
        lockState: 'unlocked',
        opening: !plan.done,
      });
      await core.finishOpen(plan, gen);
      await this.afterOpen(auk);
    } catch {
      if (!current()) return;
      core.forgetKeys();
      try {
        await core.tokens.clear();
      } catch {
        // Nothing to clear or storage unavailable: the state is locked either way.
      }
      this.deps.cache.remove();
      core.setState({ syncing: false, data: emptyVaultData(), lockState: 'locked' });
    }
  }

  // ---- opening a session ---------------------------------------------------------------

  async unlock(
    email: string,
    password: string,
    secretKey: string,
    code?: string,
  ): Promise<{ mfaRequired?: true }> {
    const signedIn = await signIn(this.core.api, {
      email,
      masterPassword: password,
      secretKey,
      code,
    });
    if (signedIn.mfaRequired) return { mfaRequired: true };
    try {
      await this.openSession(signedIn.auk, signedIn.session.device?.id ?? null);
      return {};
    } catch (e) {
      wipe(signedIn.auk);
      throw e;
    }
  }

  private async openSession(auk: Uint8Array, deviceId: string | null): Promise<void> {
    const core = this.core;
    const gen = core.newGeneration();
    const account = await core.api.account();
    const keyset = await openKeyset(account, auk);
    if (gen !== core.generation()) throw new Error('Vault is locked');
    core.holdKeys(keyset, auk);
    // The devices list marks this device by it, and offers it "Sign out" rather than "Revoke".
    core.setState({
      email: account.email,
      mfaEnabled: !!account.mfaEnabled,
      currentDeviceId: deviceId,
    });
    if (!account.encPublicKey) {
      try {
        const pub = keysetPublicKeys(keyset);
        await core.api.publishPublicKeys(pub.encPublicKey, pub.signPublicKey);
      } catch {
        // Published again at the next unlock; members simply wait for keys until then.
      }
    }
    await this.fullSyncAndOpen(gen, keyset, auk);
  }

  /** Steps shared by every way in: full sync, unlocked, session cache, biometric token, key delivery. */
  private async fullSyncAndOpen(gen: number, keyset: UserKeyset, auk: Uint8Array) {
    const core = this.core;
    core.setState({ syncing: true });
    let plan: MergePlan;
    try {
      plan = await this.openFirstScreen(keyset);
    } catch (e) {
      if (gen === core.generation()) {
        core.forgetKeys();
        core.setState({ syncing: false });
      }
      throw e;
    }
    if (gen !== core.generation()) throw new Error('Vault is locked');
    core.setState({
      data: plan.data(),
      syncing: false,
      lockState: 'unlocked',
      opening: !plan.done,
    });
    await this.cacheSession(auk);
    await core.finishOpen(plan, gen);
    await this.afterOpen(auk);
  }

  /**
   * The full sync of an open, with every vault decoded and the items the list shows first
   * decrypted; the rest is left in the plan for `finishOpen`.
   */
  private async openFirstScreen(keyset: UserKeyset): Promise<MergePlan> {
    const res = await this.core.api.syncV2({ since: 0, orgCursors: {} });
    const plan = await planMerge(emptyVaultData(), res, keyset);
    await decodeFirstScreen(plan, this.core.firstItems());
    return plan;
  }

  private async afterOpen(auk: Uint8Array): Promise<void> {
    try {
      if (await this.deps.biometric.hasBiometric()) {
        const tokens = await this.core.tokens.getTokens();
        if (tokens) await this.deps.biometric.updateStoredRefreshToken(auk, tokens.refreshToken);
      }
    } catch {
      // The enrolment keeps its older token; a later unlock refreshes it.
    }
    void this.keyDeliveryPass();
  }

  private async cacheSession(auk: Uint8Array): Promise<void> {
    // Inside the host the tokens live in the keyring; reading them would cost a host call.
    if (!this.deps.cache.inUse()) return;
    const gen = this.core.generation();
    try {
      const tokens = await this.core.tokens.getTokens();
      // A lock while the tokens were read must not leave a cache behind.
      if (!tokens || gen !== this.core.generation()) return;
      this.deps.cache.write(auk, tokens, this.core.getState().currentDeviceId);
    } catch {
      // Without the cache a reload asks for the password again.
    }
  }

  async register(email: string, password: string): Promise<RegistrationResult> {
    const core = this.core;
    const norm = normalizeEmail(email);
    const reg = await buildRegistration(norm, password);
    const session = await core.api.register(registrationRequest(norm, reg));
    const deviceId = session.device?.id ?? null;
    const first = reg.firstVault;
    const created = await core.api.createVault({
      nameCt: first.nameCt,
      keyWrapped: first.keyWrapped,
      position: 0,
    });
    const nameCt = await encryptVaultName(first.name, first.vaultKey, created.id);
    const updated = await core.api.updateVault(created.id, { nameCt });
    const vault = await decodePersonalVault(updated, reg.keyset.userKey);
    core.newGeneration();
    core.holdKeys(reg.keyset, reg.auk);
    core.setState({
      currentDeviceId: deviceId,
      email: norm,
      mfaEnabled: false,
      data: { vaults: [vault], items: [], revision: vault.revision, orgs: [] },
      opening: false,
      lockState: 'unlocked',
    });
    await this.cacheSession(reg.auk);
    return { email: norm, secretKey: reg.secretKey, signInAddress: this.deps.signInAddress() };
  }

  async completeAccountReset(
    email: string,
    password: string,
    token: string,
  ): Promise<RegistrationResult> {
    const core = this.core;
    const norm = normalizeEmail(email);
    const reg = await buildRegistration(norm, password);
    const session = await core.api.accountReset(accountResetRequest(token, reg));
    wipe(reg.firstVault?.vaultKey);
    const gen = core.newGeneration();
    core.setState({ currentDeviceId: session.device?.id ?? null });
    core.holdKeys(reg.keyset, reg.auk);
    try {
      await this.deps.biometric.disableBiometric();
    } catch {
      // An enrolment for the old keys cannot open anything any more.
    }
    core.setState({ email: norm, mfaEnabled: false });
    await this.fullSyncAndOpen(gen, reg.keyset, reg.auk);
    return { email: norm, secretKey: reg.secretKey, signInAddress: this.deps.signInAddress() };
  }

  // ---- biometric unlock ----------------------------------------------------------------

  async biometricUnlock(): Promise<void> {
    const { auk, refreshToken } = await this.deps.biometric.biometricAuk();
    let deviceId: string | null;
    try {
      // The one place a refresh token is exchanged: the session behind the biometric gate.
      deviceId = (await this.core.api.refresh(refreshToken))?.device?.id ?? null;
    } catch {
      wipe(auk);
      throw this.deps.biometric.sessionExpired();
    }
    await this.openSession(auk, deviceId);
  }

  async enableBiometricUnlock(): Promise<void> {
    const email = this.core.getState().email;
    const auk = this.core.auk();
    if (!auk || !email) throw new Error('Unlock your vault before enabling biometric unlock');
    const tokens = await this.core.tokens.getTokens();
    if (!tokens) throw new Error('No active session; unlock again and retry');
    await this.deps.biometric.enableBiometric(email, auk, tokens.refreshToken);
  }

  async disableBiometricUnlock(): Promise<void> {
    try {
      await this.deps.biometric.disableBiometric();
    } catch {
      // Never fails: the enrolment is gone as far as this page can tell.
    }
  }

  // ---- the account ---------------------------------------------------------------------

  async savedSecretKey(): Promise<string | null> {
    try {
      return await this.deps.device.rememberedSecretKey();
    } catch {
      return null;
    }
  }

  async revealSecretKey(password: string): Promise<string> {
    const email = this.core.getState().email;
    if (!email) throw new Error('Vault is locked');
    const secretKey = await this.savedSecretKey();
    if (!secretKey)
      throw new Error('This device has no Secret Key saved. Find it in your Emergency Kit.');
    const { kdfParams } = await this.core.api.prelogin(email);
    const keys = await deriveLoginKeys(email, password, secretKey, kdfParams);
    const account = await this.core.api.account();
    try {
      wipeKeyset(await openKeyset(account, keys.auk));
    } catch {
      throw new Error('Incorrect master password');
    } finally {
      wipe(keys.auk);
    }
    return secretKey;
  }

  async deleteAccount(input: DeleteAccountInput): Promise<AccountDeletionOutcome> {
    const email = this.core.getState().email;
    if (!email) return { ok: false, reason: 'unauthorized', message: 'Vault is locked' };
    const outcome = await runAccountDeletion(accountDeletionOps(this.core.api), {
      email,
      masterPassword: input.masterPassword,
      secretKey: input.secretKey,
      mfaCode: input.mfaCode,
    });
    if (outcome.ok) {
      await this.core.lock();
      const same = (v: string | null) =>
        v !== null && v.trim().toLowerCase() === email.trim().toLowerCase();
      try {
        if (same(await this.deps.biometric.biometricEmail()))
          await this.deps.biometric.disableBiometric();
      } catch {
        // Best effort: the enrolment can no longer open anything.
      }
      try {
        if (same(await this.deps.device.rememberedEmail())) await this.deps.device.forgetDevice();
      } catch {
        // Device memory never raises; keep going regardless.
      }
      this.core.setState({ accountDeleted: true });
    }
    return outcome;
  }

  // ---- key delivery --------------------------------------------------------------------

  /** Delivers vault keys this client holds to members waiting for them, then syncs if any went out. */
  async keyDeliveryPass(): Promise<number> {
    const core = this.core;
    const gen = core.generation();
    const orgs = core.getState().data.orgs;
    if (orgs.length === 0) return 0;
    try {
      const count = await deliverPendingKeys(core.api, orgs, (vaultId) => {
        if (gen !== core.generation()) return null;
        return core.getState().data.vaults.find((v) => v.id === vaultId)?.key ?? null;
      });
      if (count > 0 && gen === core.generation()) await core.sync();
      return count;
    } catch {
      return 0;
    }
  }
}
