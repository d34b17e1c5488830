// One method per service endpoint. Paths are built by plain concatenation of the version
// prefix, literal segments and percent-encoded identifiers.
import {
  AccountDeleteError,
  ApiError,
  MfaRequiredError,
  RECENT_SIGN_IN_REQUIRED,
  RecentSignInRequiredError,
} from './errors';
import { HttpClient, stripTrailingSlashes, type ClientOptions, type RequestOptions } from './http';
import type { StoredTokens, TokenStorage } from './tokens';
import { classifyAccountDeleteFailure } from './deletion';
import type {
  AccountRecord,
  AccountResetMeta,
  AccountResetRequest,
  AuditListing,
  CreateInvitationRequest,
  CreateItemRequest,
  CreateOrgRequest,
  CreateOrgVaultRequest,
  CreateVaultRequest,
  DeleteAccountInput,
  DeviceRecord,
  GrantListing,
  InvitationMeta,
  InvitationRecord,
  ItemRecord,
  KeyDeliveryRecord,
  LoginRequest,
  MemberRecord,
  MfaSetupResponse,
  OrgRecord,
  PendingKeyRecord,
  PreloginResponse,
  RegisterRequest,
  SessionResponse,
  SyncRequest,
  SyncResponse,
  TeamRecord,
  UpdateItemRequest,
  UpdateMemberRequest,
  UpdateOrgRequest,
  UpsertGrantRequest,
  VaultRecord,
} from './wire';

/** Percent-encodes an identifier so that it stays one path segment ("/" and spaces included). */
export function encodeSegment(id: string): string {
  return encodeURIComponent(id);
}

const seg = encodeSegment;
const NO_AUTH: RequestOptions = { auth: false };
export const ACCOUNT_DELETE_TIMEOUT_MS = 30_000;

export interface DeleteAccountOptions {
  timeoutMs?: number;
}

function member<T>(response: unknown, name: string): T {
  return (response as Record<string, unknown> | undefined)?.[name] as T;
}

/** Turns the service's "sign in again first" refusal into its own error type. */
async function needingRecentSignIn<T>(request: Promise<T>): Promise<T> {
  try {
    return await request;
  } catch (e) {
    if (
      e instanceof ApiError &&
      e.status === 403 &&
      typeof e.body === 'object' &&
      e.body !== null &&
      (e.body as Record<string, unknown>).error === RECENT_SIGN_IN_REQUIRED
    )
      throw new RecentSignInRequiredError(e.message, e.body);
    throw e;
  }
}

export class VaultApiClient {
  readonly http: HttpClient;
  readonly storage?: TokenStorage;
  readonly apiPrefix: string;

  constructor(options: ClientOptions) {
    this.http = new HttpClient(options);
    this.storage = options.storage;
    this.apiPrefix = stripTrailingSlashes(options.apiPrefix ?? '/v1');
  }

  path(p: string): string {
    return this.apiPrefix + p;
  }

  /** Stores the session that an authentication endpoint returned. */
  async persist(
    response: Pick<SessionResponse, 'accessToken' | 'refreshToken' | 'expiresIn'>,
  ): Promise<void> {
    if (!this.storage) return;
    const tokens: StoredTokens = {
      accessToken: response.accessToken,
      refreshToken: response.refreshToken,
      accessExpiresAt: Date.now() + 1000 * response.expiresIn,
    };
    await this.storage.setTokens(tokens);
  }

  async currentRefreshToken(): Promise<string | null> {
    if (!this.storage) return null;
    const tokens = await this.storage.getTokens();
    return tokens?.refreshToken || null;
  }

  private get<T>(p: string, options?: RequestOptions): Promise<T> {
    return this.http.get<T>(this.path(p), options);
  }
  private del<T>(p: string, options?: RequestOptions): Promise<T> {
    return this.http.delete<T>(this.path(p), options);
  }
  private post<T>(p: string, body?: unknown, options?: RequestOptions): Promise<T> {
    return this.http.post<T>(this.path(p), body, options);
  }
  private put<T>(p: string, body?: unknown, options?: RequestOptions): Promise<T> {
    return this.http.put<T>(this.path(p), body, options);
  }
  private patch<T>(p: string, body?: unknown, options?: RequestOptions): Promise<T> {
    return this.http.patch<T>(this.path(p), body, options);
  }

  // --- authentication and account -------------------------------------------------------

  prelogin(email: string): Promise<PreloginResponse> {
    return this.post('/auth/prelogin', { email }, NO_AUTH);
  }

  async register(body: RegisterRequest): Promise<SessionResponse> {
    const response = await this.post<SessionResponse>('/auth/register', body, NO_AUTH);
    await this.persist(response);
    return response;
  }

  /** Raises MfaRequiredError (storing nothing) when the service asks for a second factor. */
  async login(body: LoginRequest): Promise<SessionResponse> {
    const response = await this.post<SessionResponse & { mfaToken?: unknown }>(
      '/auth/login',
      body,
      NO_AUTH,
    );
    if (response && typeof response.mfaToken === 'string')
      throw new MfaRequiredError(response.mfaToken);
    await this.persist(response);
    return response;
  }

  async mfaVerify(mfaToken: string, code: string): Promise<SessionResponse> {
    const response = await this.post<SessionResponse>(
      '/auth/mfa/verify',
      { mfaToken, code },
      NO_AUTH,
    );
    await this.persist(response);
    return response;
  }

  async refresh(refreshToken?: string): Promise<SessionResponse> {
    const token = refreshToken || (await this.currentRefreshToken());
    if (!token) throw new Error('No refresh token available');
    const response = await this.post<SessionResponse>(
      '/auth/refresh',
      { refreshToken: token },
      NO_AUTH,
    );
    await this.persist(response);
    return response;
  }

  /** The local session ends whether or not the service could be told. */
  async logout(): Promise<void> {
    try {
      await this.post<unknown>('/auth/logout');
    } finally {
      await this.storage?.clear();
    }
  }

  getAccountResetMeta(token: string): Promise<AccountResetMeta> {
    return this.get(`/account-resets/${seg(token)}`, NO_AUTH);
  }

  async accountReset(body: AccountResetRequest): Promise<SessionResponse> {
    const response = await this.post<SessionResponse>('/auth/account-reset', body, NO_AUTH);
    await this.persist(response);
    return response;
  }

  account(): Promise<AccountRecord> {
    return this.get('/account');
  }

  async publishPublicKeys(encPublicKey: string, signPublicKey: string): Promise<void> {
    await this.post('/account/public-keys', { encPublicKey, signPublicKey });
  }

  /**
   * Every failure becomes an AccountDeleteError: service answers are classified, and anything
   * that never got an answer (no connection, the time-out) counts as "network".
   */
  async deleteAccount(
    input: DeleteAccountInput,
    options: DeleteAccountOptions = {},
  ): Promise<void> {
    const body: DeleteAccountInput = { authKey: input.authKey };
    if (input.mfaCode) body.mfaCode = input.mfaCode;
    const controller = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    // The race makes the time-out hold even for a transport that ignores the abort signal.
    const timedOut = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        controller.abort();
        reject(new Error('The account deletion request timed out'));
      }, options.timeoutMs ?? ACCOUNT_DELETE_TIMEOUT_MS);
    });
    try {
      await Promise.race([
        this.post('/account/delete', body, { signal: controller.signal }),
        timedOut,
      ]);
    } catch (error) {
      if (error instanceof AccountDeleteError) throw error;
      if (error instanceof ApiError) {
        const { reason, detail } = classifyAccountDeleteFailure(error.status, error.body);
        throw new AccountDeleteError({
          reason,
          status: error.status,
          message: error.message,
          detail,
          body: error.body,
        });
      }
      throw new AccountDeleteError({
        reason: 'network',
        status: 0,
        message: 'Could not reach the server',
      });
    } finally {
      clearTimeout(timer);
    }
  }

  mfaSetup(): Promise<MfaSetupResponse> {
    return needingRecentSignIn(this.post('/mfa/setup'));
  }

  mfaEnable(code: string): Promise<{ backupCodes: string[] }> {
    return needingRecentSignIn(this.post('/mfa/enable', { code }));
  }

  async mfaDisable(code: string): Promise<void> {
    await this.post('/mfa/disable', { code });
  }

  async mfaRegenerateBackupCodes(code: string): Promise<unknown> {
    return this.post('/mfa/backup-codes/regenerate', { code });
  }

  audit(limit = 50, offset = 0): Promise<AuditListing> {
    return this.get(`/audit?limit=${limit}&offset=${offset}`);
  }

  async health(): Promise<unknown> {
    return this.get('/health', NO_AUTH);
  }

  // --- devices ----------------------------------------------------------------------------

  async listDevices(): Promise<DeviceRecord[]> {
    return member(await this.get('/devices'), 'devices');
  }

  async renameDevice(id: string, name: string): Promise<void> {
    await this.patch(`/devices/${seg(id)}`, { name });
  }

  revokeDevice(id: string): Promise<{ revokedSelf: boolean }> {
    return this.del(`/devices/${seg(id)}`);
  }

  // --- vaults, items and sync -------------------------------------------------------------

  async listVaults(includeDeleted = false): Promise<VaultRecord[]> {
    return member(
      await this.get(includeDeleted ? '/vaults?includeDeleted=true' : '/vaults'),
      'vaults',
    );
  }

  createVault(body: CreateVaultRequest): Promise<VaultRecord> {
    return this.post('/vaults', body);
  }

  updateVault(
    id: string,
    patch: Partial<Pick<VaultRecord, 'nameCt'>> & Record<string, unknown>,
  ): Promise<VaultRecord> {
    return this.patch(`/vaults/${seg(id)}`, patch);
  }

  async deleteVault(id: string): Promise<void> {
    await this.del(`/vaults/${seg(id)}`);
  }

  async listItems(vaultId?: string, includeDeleted = false): Promise<ItemRecord[]> {
    const query = new URLSearchParams();
    if (vaultId !== undefined) query.append('vaultId', vaultId);
    if (includeDeleted) query.append('includeDeleted', 'true');
    const q = query.toString();
    return member(await this.get(q ? `/items?${q}` : '/items'), 'items');
  }

  getItem(id: string): Promise<ItemRecord> {
    return this.get(`/items/${seg(id)}`);
  }

  createItem(body: CreateItemRequest): Promise<ItemRecord> {
    return this.post('/items', body);
  }

  /** A stale version raises ConflictError carrying the service's copy. */
  updateItem(id: string, body: UpdateItemRequest, version: number): Promise<ItemRecord> {
    return this.put(`/items/${seg(id)}`, body, { ifMatch: version });
  }

  deleteItem(id: string): Promise<ItemRecord> {
    return this.del(`/items/${seg(id)}`);
  }

  restoreItem(id: string): Promise<ItemRecord> {
    return this.post(`/items/${seg(id)}/restore`);
  }

  sync(since = 0): Promise<unknown> {
    return this.get(`/sync?since=${since}`);
  }

  syncV2(body: SyncRequest): Promise<SyncResponse> {
    return this.post('/sync', body);
  }

  // --- organisations, members, invitations and teams --------------------------------------

  createOrg(body: CreateOrgRequest): Promise<OrgRecord> {
    return this.post('/orgs', body);
  }

  async listOrgs(): Promise<OrgRecord[]> {
    return member(await this.get('/orgs'), 'orgs');
  }

  getOrg(orgId: string): Promise<OrgRecord> {
    return this.get(`/orgs/${seg(orgId)}`);
  }

  async updateOrg(orgId: string, patch: UpdateOrgRequest): Promise<void> {
    await this.patch(`/orgs/${seg(orgId)}`, patch);
  }

  async deleteOrg(orgId: string): Promise<void> {
    await this.del(`/orgs/${seg(orgId)}`);
  }

  orgAudit(orgId: string, limit = 50, offset = 0): Promise<AuditListing> {
    return this.get(`/orgs/${seg(orgId)}/audit?limit=${limit}&offset=${offset}`);
  }

  async listMembers(orgId: string): Promise<MemberRecord[]> {
    return member(await this.get(`/orgs/${seg(orgId)}/members`), 'members');
  }

  async updateMember(orgId: string, userId: string, patch: UpdateMemberRequest): Promise<void> {
    await this.patch(`/orgs/${seg(orgId)}/members/${seg(userId)}`, patch);
  }

  async removeMember(orgId: string, userId: string): Promise<void> {
    await this.del(`/orgs/${seg(orgId)}/members/${seg(userId)}`);
  }

  async resetMember(orgId: string, userId: string): Promise<void> {
    await this.post(`/orgs/${seg(orgId)}/members/${seg(userId)}/reset`);
  }

  createInvitation(orgId: string, body: CreateInvitationRequest): Promise<{ inviteUrl: string }> {
    return this.post(`/orgs/${seg(orgId)}/invitations`, body);
  }

  async listInvitations(orgId: string): Promise<InvitationRecord[]> {
    return member(await this.get(`/orgs/${seg(orgId)}/invitations`), 'invitations');
  }

  async revokeInvitation(orgId: string, invitationId: string): Promise<void> {
    await this.del(`/orgs/${seg(orgId)}/invitations/${seg(invitationId)}`);
  }

  getInvitationMeta(token: string): Promise<InvitationMeta> {
    return this.get(`/invitations/${seg(token)}`, NO_AUTH);
  }

  async acceptInvitation(token: string): Promise<void> {
    await this.post('/invitations/accept', { token });
  }

  async createTeam(orgId: string, body: { name: string }): Promise<void> {
    await this.post(`/orgs/${seg(orgId)}/teams`, body);
  }

  async listTeams(orgId: string): Promise<TeamRecord[]> {
    return member(await this.get(`/orgs/${seg(orgId)}/teams`), 'teams');
  }

  async updateTeam(orgId: string, teamId: string, patch: Record<string, unknown>): Promise<void> {
    await this.patch(`/orgs/${seg(orgId)}/teams/${seg(teamId)}`, patch);
  }

  async deleteTeam(orgId: string, teamId: string): Promise<void> {
    await this.del(`/orgs/${seg(orgId)}/teams/${seg(teamId)}`);
  }

  async addTeamMember(orgId: string, teamId: string, userId: string): Promise<void> {
    await this.post(`/orgs/${seg(orgId)}/teams/${seg(teamId)}/members`, { userId });
  }

  async removeTeamMember(orgId: string, teamId: string, userId: string): Promise<void> {
    await this.del(`/orgs/${seg(orgId)}/teams/${seg(teamId)}/members/${seg(userId)}`);
  }

  // --- organisation vaults, access grants and key delivery --------------------------------

  createOrgVault(orgId: string, body: CreateOrgVaultRequest): Promise<VaultRecord> {
    return this.post(`/orgs/${seg(orgId)}/vaults`, body);
  }

  async listOrgVaults(orgId: string): Promise<VaultRecord[]> {
    return member(await this.get(`/orgs/${seg(orgId)}/vaults`), 'vaults');
  }

  listGrants(vaultId: string): Promise<GrantListing> {
    return this.get(`/vaults/${seg(vaultId)}/grants`);
  }

  async upsertGrant(vaultId: string, body: UpsertGrantRequest): Promise<void> {
    await this.put(`/vaults/${seg(vaultId)}/grants`, body);
  }

  async revokeGrant(vaultId: string, grantId: string): Promise<void> {
    await this.del(`/vaults/${seg(vaultId)}/grants/${seg(grantId)}`);
  }

  async listPendingKeys(orgId: string): Promise<PendingKeyRecord[]> {
    return member(await this.get(`/orgs/${seg(orgId)}/pending-keys`), 'pending');
  }

  deliverKeys(orgId: string, deliveries: KeyDeliveryRecord[]): Promise<{ delivered: number }> {
    return this.post(`/orgs/${seg(orgId)}/key-deliveries`, { deliveries });
  }
}
