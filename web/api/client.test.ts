import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  AccountDeleteError,
  ApiError,
  ConflictError,
  MemoryTokenStorage,
  MfaRequiredError,
  VaultApiClient,
  accountDeletionMessage,
  classifyAccountDeleteFailure,
  deviceLabel,
  runAccountDeletion,
  type AccountDeletionOps,
} from './index';
import { recordingTransport } from '../testing/fake-transport';

const BASE = 'https://vault.example';

async function setup(options: { prefix?: string; session?: boolean } = {}) {
  const t = recordingTransport();
  const storage = new MemoryTokenStorage();
  if (options.session !== false) {
    await storage.setTokens({ accessToken: 'acc', refreshToken: 'ref', accessExpiresAt: 1 });
  }
  const client = new VaultApiClient({
    baseUrl: `${BASE}/`,
    storage,
    fetch: t.fetch,
    apiPrefix: options.prefix,
  });
  return { t, storage, client };
}

const session = { accessToken: 'A2', refreshToken: 'R2', expiresIn: 900 };

afterEach(() => {
  vi.useRealTimers();
});

describe('paths and queries', () => {
  const weird = 'a/b c?é';
  const enc = 'a%2Fb%20c%3F%C3%A9';
  type Call = [
    label: string,
    call: (c: VaultApiClient) => Promise<unknown>,
    method: string,
    path: string,
  ];
  const calls: Call[] = [
    ['getItem', (c) => c.getItem(weird), 'GET', `/items/${enc}`],
    ['updateVault', (c) => c.updateVault(weird, { nameCt: 'x' }), 'PATCH', `/vaults/${enc}`],
    ['deleteVault', (c) => c.deleteVault(weird), 'DELETE', `/vaults/${enc}`],
    ['restoreItem', (c) => c.restoreItem(weird), 'POST', `/items/${enc}/restore`],
    ['deleteItem', (c) => c.deleteItem(weird), 'DELETE', `/items/${enc}`],
    ['renameDevice', (c) => c.renameDevice(weird, 'n'), 'PATCH', `/devices/${enc}`],
    ['revokeDevice', (c) => c.revokeDevice(weird), 'DELETE', `/devices/${enc}`],
    ['getAccountResetMeta', (c) => c.getAccountResetMeta(weird), 'GET', `/account-resets/${enc}`],
    ['getInvitationMeta', (c) => c.getInvitationMeta(weird), 'GET', `/invitations/${enc}`],
    [
      'removeTeamMember',
      (c) => c.removeTeamMember('o/1', 't 2', "u!~*'()-_."),
      'DELETE',
      "/orgs/o%2F1/teams/t%202/members/u!~*'()-_.",
    ],
    [
      'updateMember',
      (c) => c.updateMember('o', 'u', { role: 'admin' }),
      'PATCH',
      '/orgs/o/members/u',
    ],
    ['resetMember', (c) => c.resetMember('o', 'u'), 'POST', '/orgs/o/members/u/reset'],
    ['revokeInvitation', (c) => c.revokeInvitation('o', 'i'), 'DELETE', '/orgs/o/invitations/i'],
    ['revokeGrant', (c) => c.revokeGrant('v', 'g'), 'DELETE', '/vaults/v/grants/g'],
    [
      'upsertGrant',
      (c) => c.upsertGrant('v', { teamId: 't', permission: 'read' }),
      'PUT',
      '/vaults/v/grants',
    ],
    ['deliverKeys', (c) => c.deliverKeys('o', []), 'POST', '/orgs/o/key-deliveries'],
    ['audit defaults', (c) => c.audit(), 'GET', '/audit?limit=50&offset=0'],
    ['orgAudit', (c) => c.orgAudit('o', 100, 0), 'GET', '/orgs/o/audit?limit=100&offset=0'],
    ['sync', (c) => c.sync(12), 'GET', '/sync?since=12'],
    ['sync default', (c) => c.sync(), 'GET', '/sync?since=0'],
    ['listVaults default', (c) => c.listVaults(), 'GET', '/vaults'],
    ['listVaults deleted', (c) => c.listVaults(true), 'GET', '/vaults?includeDeleted=true'],
    ['listItems plain', (c) => c.listItems(), 'GET', '/items'],
    ['listItems vault', (c) => c.listItems('v 1&x=y'), 'GET', '/items?vaultId=v+1%26x%3Dy'],
    ['listItems deleted', (c) => c.listItems(undefined, true), 'GET', '/items?includeDeleted=true'],
    [
      'listItems both',
      (c) => c.listItems('v1', true),
      'GET',
      '/items?vaultId=v1&includeDeleted=true',
    ],
    ['health', (c) => c.health(), 'GET', '/health'],
    ['mfaSetup', (c) => c.mfaSetup(), 'POST', '/mfa/setup'],
    [
      'mfaRegenerateBackupCodes',
      (c) => c.mfaRegenerateBackupCodes('1'),
      'POST',
      '/mfa/backup-codes/regenerate',
    ],
  ];

  it.each(calls)('%s', async (_label, call, method, path) => {
    const { t, client } = await setup();
    await call(client);
    expect(t.last().method).toBe(method);
    expect(t.last().url).toBe(`${BASE}/v1${path}`);
  });

  it('uses a custom prefix without its trailing slash', async () => {
    const { t, client } = await setup({ prefix: '/api/v2//' });
    expect(client.path('/x')).toBe('/api/v2/x');
    await client.account();
    expect(t.last().url).toBe(`${BASE}/api/v2/account`);
  });
});

describe('bodies, headers and named members', () => {
  it('sends If-Match with the version, 0 included', async () => {
    const { t, client } = await setup();
    await client.updateItem('i', { contentCt: 'c', category: 'login' }, 0);
    expect(t.last().headers['If-Match']).toBe('0');
    expect(JSON.parse(t.last().body!)).toEqual({ contentCt: 'c', category: 'login' });
  });

  it.each([
    ['restoreItem', (c: VaultApiClient) => c.restoreItem('i')],
    ['resetMember', (c: VaultApiClient) => c.resetMember('o', 'u')],
    ['mfaSetup', (c: VaultApiClient) => c.mfaSetup()],
    ['logout', (c: VaultApiClient) => c.logout()],
  ])('%s is a bodiless POST', async (_label, call) => {
    const { t, client } = await setup();
    await call(client);
    expect(t.last().body).toBeUndefined();
    expect(t.last().headers).not.toHaveProperty('Content-Type');
    expect(t.last().headers.Authorization).toBe('Bearer acc');
  });

  it.each([
    ['prelogin', (c: VaultApiClient) => c.prelogin('a@b.c')],
    [
      'login',
      (c: VaultApiClient) =>
        c.login({ email: 'a', authKey: 'k', deviceName: 'd', platform: 'web' }),
    ],
    ['mfaVerify', (c: VaultApiClient) => c.mfaVerify('t', '123456')],
    ['refresh', (c: VaultApiClient) => c.refresh('r')],
    ['getInvitationMeta', (c: VaultApiClient) => c.getInvitationMeta('t')],
    ['getAccountResetMeta', (c: VaultApiClient) => c.getAccountResetMeta('t')],
    ['health', (c: VaultApiClient) => c.health()],
  ])('%s is sent without the bearer token', async (_label, call) => {
    const { t, client } = await setup();
    t.answer({ body: { ...session } });
    await call(client);
    expect(t.last().headers).not.toHaveProperty('Authorization');
  });

  it.each([
    ['listDevices', 'devices', (c: VaultApiClient) => c.listDevices()],
    ['listVaults', 'vaults', (c: VaultApiClient) => c.listVaults()],
    ['listItems', 'items', (c: VaultApiClient) => c.listItems()],
    ['listOrgs', 'orgs', (c: VaultApiClient) => c.listOrgs()],
    ['listMembers', 'members', (c: VaultApiClient) => c.listMembers('o')],
    ['listInvitations', 'invitations', (c: VaultApiClient) => c.listInvitations('o')],
    ['listTeams', 'teams', (c: VaultApiClient) => c.listTeams('o')],
    ['listOrgVaults', 'vaults', (c: VaultApiClient) => c.listOrgVaults('o')],
    ['listPendingKeys', 'pending', (c: VaultApiClient) => c.listPendingKeys('o')],
  ])('%s returns the %s member', async (_label, name, call) => {
    const { t, client } = await setup();
    t.answer({ body: { [name]: [{ id: 1 }], other: true } });
    expect(await call(client)).toEqual([{ id: 1 }]);
  });

  it('returns the whole grant listing', async () => {
    const { t, client } = await setup();
    const listing = { grants: [{ id: 'g', userId: 'u', permission: 'read' }], userKeys: [] };
    t.answer({ body: listing });
    expect(await client.listGrants('v')).toEqual(listing);
  });

  it('sends the key deliveries wrapped in an object', async () => {
    const { t, client } = await setup();
    const deliveries = [{ vaultId: 'v', userId: 'u', keySealed: 'k' }];
    t.answer({ body: { delivered: 1 } });
    expect(await client.deliverKeys('o', deliveries)).toEqual({ delivered: 1 });
    expect(JSON.parse(t.last().body!)).toEqual({ deliveries });
  });

  it('surfaces a 409 on update as ConflictError with the service copy', async () => {
    const { t, client } = await setup();
    t.answer({
      status: 409,
      body: { error: 'version_conflict', serverItem: { id: 'i', version: 4 } },
    });
    const err = await client
      .updateItem('i', { contentCt: 'c', category: 'login' }, 3)
      .catch((e) => e);
    expect(err).toBeInstanceOf(ConflictError);
    expect(err.currentVersion).toBe(4);
  });
});

describe('session handling', () => {
  it('stores the session of register, login, mfaVerify, refresh and accountReset', async () => {
    const now = 1_800_000_000_000;
    vi.useFakeTimers({ now, toFake: ['Date'] });
    const { t, client, storage } = await setup({ session: false });
    const calls = [
      () => client.register({} as never),
      () => client.login({} as never),
      () => client.mfaVerify('m', '1'),
      () => client.refresh('r'),
      () => client.accountReset({} as never),
    ];
    for (const [i, call] of calls.entries()) {
      t.answer({ body: { accessToken: `a${i}`, refreshToken: `r${i}`, expiresIn: 60 + i } });
      await call();
      expect(await storage.getTokens()).toEqual({
        accessToken: `a${i}`,
        refreshToken: `r${i}`,
        accessExpiresAt: now + 1000 * (60 + i),
      });
    }
  });

  it('raises MfaRequiredError from a login that asks for a second factor and stores nothing', async () => {
    const { t, client, storage } = await setup();
    const before = await storage.getTokens();
    t.answer({ body: { mfaToken: 'mfa-1' } });
    const err = await client
      .login({ email: 'a', authKey: 'k', deviceName: 'd', platform: 'web' })
      .catch((e) => e);
    expect(err).toBeInstanceOf(MfaRequiredError);
    expect(err).toMatchObject({
      mfaToken: 'mfa-1',
      status: 200,
      code: 'mfa_required',
      message: 'MFA required',
    });
    expect(err.body).toBeUndefined();
    expect(await storage.getTokens()).toEqual(before);
  });

  it('refreshes with the stored token when none is given', async () => {
    const { t, client } = await setup();
    t.answer({ body: session });
    await client.refresh();
    expect(JSON.parse(t.last().body!)).toEqual({ refreshToken: 'ref' });
    expect(await client.currentRefreshToken()).toBe('R2');
  });

  it('refuses to refresh without any refresh token, before sending anything', async () => {
    const { t, client } = await setup({ session: false });
    await expect(client.refresh()).rejects.toThrow('No refresh token available');
    expect(t.requests).toHaveLength(0);
    const bare = new VaultApiClient({ baseUrl: BASE, fetch: t.fetch });
    expect(await bare.currentRefreshToken()).toBeNull();
    await expect(bare.refresh()).rejects.toThrow('No refresh token available');
  });

  it('logout clears the session even when the service cannot be reached, and still reports it', async () => {
    const storage = new MemoryTokenStorage();
    await storage.setTokens({ accessToken: 'a', refreshToken: 'r', accessExpiresAt: 1 });
    const failure = new TypeError('fetch failed');
    const client = new VaultApiClient({
      baseUrl: BASE,
      storage,
      fetch: async () => {
        throw failure;
      },
    });
    await expect(client.logout()).rejects.toBe(failure);
    expect(await storage.getTokens()).toBeNull();
  });

  it('logout clears the session after a refusal too', async () => {
    const { t, client, storage } = await setup();
    t.answer({ status: 401, body: { error: 'unauthorized' } });
    await expect(client.logout()).rejects.toBeInstanceOf(ApiError);
    expect(await storage.getTokens()).toBeNull();
  });
});

describe('account deletion request', () => {
  it.each([
    ['without a code', undefined, { authKey: 'K' }],
    ['with an empty code', '', { authKey: 'K' }],
    ['with a code', '123456', { authKey: 'K', mfaCode: '123456' }],
  ])('sends the body %s', async (_label, mfaCode, body) => {
    const { t, client } = await setup();
    t.answer({ status: 204 });
    await client.deleteAccount({ authKey: 'K', mfaCode });
    expect(t.last().url).toBe(`${BASE}/v1/account/delete`);
    expect(t.last().headers.Authorization).toBe('Bearer acc');
    expect(JSON.parse(t.last().body!)).toEqual(body);
  });

  it('classifies a refusal into an AccountDeleteError with status, message, detail and body', async () => {
    const { t, client } = await setup();
    const body = { error: 'invalid_credentials', message: 'Wrong credentials' };
    t.answer({ status: 401, body });
    const err = await client.deleteAccount({ authKey: 'K' }).catch((e) => e);
    expect(err).toBeInstanceOf(AccountDeleteError);
    expect(err).toMatchObject({
      name: 'AccountDeleteError',
      reason: 'invalid_credentials',
      code: 'invalid_credentials',
      status: 401,
      message: 'Wrong credentials',
      detail: 'Wrong credentials',
      body,
    });
  });

  it('turns a connection failure into reason network with status 0', async () => {
    const client = new VaultApiClient({
      baseUrl: BASE,
      fetch: async () => {
        throw new TypeError('fetch failed');
      },
    });
    const err = await client.deleteAccount({ authKey: 'K' }).catch((e) => e);
    expect(err).toMatchObject({
      reason: 'network',
      status: 0,
      message: 'Could not reach the server',
    });
  });

  it('gives up after the time-out, aborting the request, even if the transport ignores the abort', async () => {
    let signal: AbortSignal | undefined;
    const client = new VaultApiClient({
      baseUrl: BASE,
      fetch: (_url, init) => {
        signal = init.signal;
        return new Promise(() => {});
      },
    });
    const err = await client.deleteAccount({ authKey: 'K' }, { timeoutMs: 30 }).catch((e) => e);
    expect(err).toMatchObject({ reason: 'network', status: 0 });
    expect(signal?.aborted).toBe(true);
  });

  it('cancels the time-out once the request is over', async () => {
    const { t, client } = await setup();
    const spy = vi.spyOn(globalThis, 'clearTimeout');
    t.answer({ status: 204 });
    await client.deleteAccount({ authKey: 'K' });
    expect(spy).toHaveBeenCalled();
    spy.mockRestore();
  });
});

describe('classifying a refused deletion', () => {
  const ONE_ORG =
    'You are the only owner of the organization "Acme". Transfer ownership or remove its other members first. Nothing was deleted.';
  const TWO_ORGS =
    'You are the only owner of the organizations "Acme", "Beta Labs". Transfer ownership or remove their other members first. Nothing was deleted.';
  const cases: [string, number, unknown, string, string | undefined][] = [
    [
      '409 naming invalid_credentials is still sole_owner',
      409,
      { error: 'invalid_credentials' },
      'sole_owner',
      undefined,
    ],
    [
      '401 with error invalid_credentials',
      401,
      { error: 'invalid_credentials' },
      'invalid_credentials',
      undefined,
    ],
    [
      '403 with mfa_required inside a sentence',
      403,
      { message: 'A second factor is needed (mfa_required).' },
      'mfa_required',
      'A second factor is needed (mfa_required).',
    ],
    [
      'priority: invalid_mfa_code beats mfa_required',
      400,
      { code: 'mfa_required', error: 'invalid_mfa_code' },
      'invalid_mfa_code',
      undefined,
    ],
    [
      'nested detail members are candidates',
      400,
      { detail: { code: 'invalid_credentials' } },
      'invalid_credentials',
      undefined,
    ],
    ['a string body', 400, 'invalid_mfa_code', 'invalid_mfa_code', undefined],
    ['401 without a known code', 401, { error: 'token_expired' }, 'unauthorized', 'token_expired'],
    ['409 without a code', 409, undefined, 'sole_owner', undefined],
    ['500 without a code', 500, { message: '  Database down ' }, 'unknown', 'Database down'],
    [
      'sole owner of one org',
      409,
      { error: 'sole_owner', detail: { orgs: [' Acme '] } },
      'sole_owner',
      ONE_ORG,
    ],
    [
      'sole owner of two orgs, blanks skipped',
      409,
      { error: 'sole_owner', detail: { orgs: ['Acme', '  ', 3, 'Beta Labs'] } },
      'sole_owner',
      TWO_ORGS,
    ],
    [
      'orgs all blank falls back to messages',
      409,
      { error: 'sole_owner', message: 'Owner of X', detail: { orgs: [' '] } },
      'sole_owner',
      'Owner of X',
    ],
    [
      'detail order: inner message first',
      409,
      { message: 'outer', detail: { message: 'inner', error: 'ie' }, error: 'oe' },
      'sole_owner',
      'inner',
    ],
    [
      'detail order: inner error last',
      409,
      { detail: { error: 'only inner error' } },
      'sole_owner',
      'only inner error',
    ],
    [
      'known codes are not details',
      400,
      { message: ' sole_owner ', detail: 'mfa_required', error: 'Real reason' },
      'mfa_required',
      'Real reason',
    ],
  ];

  it.each(cases)('%s', (_label, status, body, reason, detail) => {
    expect(classifyAccountDeleteFailure(status, body)).toEqual(
      detail === undefined ? { reason } : { reason, detail },
    );
  });

  it.each([
    [
      'invalid_credentials',
      undefined,
      'Master password or Secret Key is incorrect. Nothing was deleted.',
    ],
    ['mfa_required', 'ignored', 'Enter the 6-digit code from your authenticator app to continue.'],
    [
      'invalid_mfa_code',
      undefined,
      'That code is not correct. Try the current code. Nothing was deleted.',
    ],
    [
      'sole_owner',
      undefined,
      'You own an organization alone. Transfer ownership or remove its other members first.',
    ],
    ['sole_owner', 'Custom detail.', 'Custom detail.'],
    [
      'unauthorized',
      undefined,
      'Your session expired. Lock the vault, unlock again, then retry. Nothing was deleted.',
    ],
    ['network', undefined, 'Cannot reach Quillox. Check your connection. Nothing was deleted.'],
    ['unknown', 'x', 'Something went wrong on our side. Nothing was deleted. Try again shortly.'],
  ])('message for %s (detail %s)', (reason, detail, message) => {
    expect(accountDeletionMessage(reason, detail)).toBe(message);
  });
});

describe('runAccountDeletion', () => {
  const kdfParams = {
    algorithm: 'argon2id',
    memory: 65536,
    iterations: 3,
    parallelism: 1,
    salt: 'AAAAAAAAAAAAAAAAAAAAAA==',
  };
  function ops(overrides: Partial<AccountDeletionOps> = {}) {
    const seen: unknown[] = [];
    const o: AccountDeletionOps = {
      prelogin: async (email) => {
        seen.push(['prelogin', email]);
        return { kdfParams };
      },
      deriveAuthKey: async (...args) => {
        seen.push(['derive', ...args]);
        return 'AUTH';
      },
      deleteAccount: async (input) => {
        seen.push(['delete', input]);
      },
      ...overrides,
    };
    return { o, seen };
  }

  it('normalises the inputs and succeeds', async () => {
    const { o, seen } = ops();
    const out = await runAccountDeletion(o, {
      email: ' Ann@X.io ',
      masterPassword: ' pw ',
      secretKey: ' qx-abc ',
      mfaCode: ' 123456 ',
    });
    expect(out).toEqual({ ok: true });
    expect(seen).toEqual([
      ['prelogin', 'ann@x.io'],
      ['derive', 'ann@x.io', ' pw ', 'qx-abc', kdfParams],
      ['delete', { authKey: 'AUTH', mfaCode: '123456' }],
    ]);
  });

  it('sends no code when the code is blank', async () => {
    const { o, seen } = ops();
    await runAccountDeletion(o, {
      email: 'a@b.c',
      masterPassword: 'p',
      secretKey: 's',
      mfaCode: '   ',
    });
    expect(seen[2]).toEqual(['delete', { authKey: 'AUTH' }]);
  });

  it.each([
    [
      'a classified refusal',
      {
        deleteAccount: async () => {
          throw new AccountDeleteError({
            reason: 'sole_owner',
            status: 409,
            detail: 'Only owner.',
          });
        },
      },
      'sole_owner',
      'Only owner.',
    ],
    [
      'an unreachable prelogin',
      {
        prelogin: async () => {
          throw new TypeError('fetch failed');
        },
      },
      'network',
      'Cannot reach Quillox. Check your connection. Nothing was deleted.',
    ],
    [
      'a KDF floor failure',
      {
        deriveAuthKey: async () => {
          throw new Error('KDF params below safe floor');
        },
      },
      'network',
      'Cannot reach Quillox. Check your connection. Nothing was deleted.',
    ],
  ] as [string, Partial<AccountDeletionOps>, string, string][])(
    'reports %s as an outcome',
    async (_label, overrides, reason, message) => {
      const { o } = ops(overrides);
      expect(
        await runAccountDeletion(o, { email: 'a@b.c', masterPassword: 'p', secretKey: 's' }),
      ).toEqual({ ok: false, reason, message });
    },
  );
});

describe('deviceLabel', () => {
  it.each([
    ['', 'Web'],
    [
      'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36 Edg/120.0',
      'Edge on Windows',
    ],
    [
      'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36',
      'Chrome on Linux',
    ],
    [
      'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0; rv:121.0) Gecko/20100101 Firefox/121.0',
      'Firefox on macOS',
    ],
    [
      'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15',
      'Safari on Linux',
    ],
    ['curl/8.0', 'Browser'],
    ['Mozilla/5.0 (FreeBSD) Firefox/120.0', 'Firefox'],
  ])('%s → %s', (ua, label) => {
    expect(deviceLabel(ua)).toBe(label);
  });
});
