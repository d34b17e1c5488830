// The client against the real quillox-server: every flow of an account's life over HTTP.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  decryptItemRecord,
  decryptKeyset,
  decryptVaultName,
  deserializeEnvelope,
  encryptItemRecord,
} from '../crypto';
import { startServer, type RunningServer } from '../testing/server';
import {
  ApiError,
  ConflictError,
  RecentSignInRequiredError,
  UnauthorizedError,
  accountDeletionOps,
  buildRegistration,
  registrationRequest,
  runAccountDeletion,
  signIn,
} from './index';
import {
  enableMfa,
  failure,
  freshCode,
  newClient as clientFor,
  registerAccount as registerAt,
  wrongCode,
  type Account,
} from '../testing/service-accounts';

let server: RunningServer;

beforeAll(async () => {
  server = await startServer();
});

afterAll(async () => {
  await server?.stop();
});

const newClient = () => clientFor(server.url);
const registerAccount = () => registerAt(server.url);

describe('account life against the service', () => {
  let ann: Account;

  it('registers, stores the session and names the first vault', async () => {
    const before = Date.now();
    ann = await registerAccount();
    const tokens = await ann.storage.getTokens();
    expect(tokens?.accessToken).toBeTruthy();
    expect(tokens?.refreshToken).toBeTruthy();
    expect(tokens!.accessExpiresAt).toBeGreaterThan(before);
    expect(ann.deviceId).toBeTruthy();

    const vaults = await ann.client.listVaults();
    expect(vaults.map((v) => v.id)).toEqual([ann.vaultId]);
    expect(vaults[0]).toMatchObject({ position: 0, keyWrapped: ann.reg.firstVault.keyWrapped });
    expect(await decryptVaultName(vaults[0].nameCt, ann.reg.firstVault.vaultKey, ann.vaultId)).toBe(
      'Personal',
    );
  });

  it('refuses a second account with the same email', async () => {
    const { client } = newClient();
    const again = await buildRegistration(` ${ann.email.toUpperCase()} `, 'other password');
    const err = await failure(client.register(registrationRequest(ann.email.toUpperCase(), again)));
    expect(err.status).toBe(409);
  });

  it('returns the account with its keyset', async () => {
    const account = await ann.client.account();
    expect(account).toMatchObject({
      email: ann.email,
      mfaEnabled: false,
      encryptedKeyset: ann.reg.encryptedKeyset,
    });
    const keyset = await decryptKeyset(deserializeEnvelope(account.encryptedKeyset), ann.reg.auk);
    expect(keyset.userKey).toEqual(ann.reg.keyset.userKey);
  });

  it('signs in on a second device, lists devices, and signs out', async () => {
    const second = newClient();
    const result = await signIn(second.client, {
      email: `  ${ann.email.toUpperCase()}\t`,
      masterPassword: ann.password,
      secretKey: ` ${ann.reg.secretKey.toLowerCase()} `,
    });
    expect(result.mfaRequired).toBe(false);
    if (result.mfaRequired) return;
    expect(result.auk).toEqual(ann.reg.auk);
    const tokens = await second.storage.getTokens();
    expect(tokens?.accessToken).toBe(result.session.accessToken);

    const devices = await second.client.listDevices();
    expect(devices).toHaveLength(2);
    expect(devices.every((d) => d.platform === 'web')).toBe(true);

    await second.client.logout();
    expect(await second.storage.getTokens()).toBeNull();
    // The service forgot that session too: its old token no longer opens anything.
    await second.storage.setTokens(tokens!);
    expect(await failure(second.client.account())).toBeInstanceOf(UnauthorizedError);
  });

  it('refuses a wrong master password and stores nothing', async () => {
    const other = newClient();
    const err = await failure(
      signIn(other.client, {
        email: ann.email,
        masterPassword: 'wrong',
        secretKey: ann.reg.secretKey,
      }),
    );
    expect(err).toBeInstanceOf(ApiError);
    expect(err.status).toBe(401);
    expect(await other.storage.getTokens()).toBeNull();
  });

  it('renames and revokes devices', async () => {
    const second = newClient();
    await signIn(second.client, {
      email: ann.email,
      masterPassword: ann.password,
      secretKey: ann.reg.secretKey,
    });
    const devices = await ann.client.listDevices();
    const other = devices.find((d) => d.id !== ann.deviceId && !d.revokedAt)!;
    await ann.client.renameDevice(other.id, 'Work laptop');
    expect((await ann.client.listDevices()).find((d) => d.id === other.id)?.name).toBe(
      'Work laptop',
    );

    expect(await ann.client.revokeDevice(other.id)).toMatchObject({ revokedSelf: false });
    expect(await failure(second.client.account())).toBeInstanceOf(UnauthorizedError);

    // A device revoking itself learns so from the answer.
    const third = newClient();
    await signIn(third.client, {
      email: ann.email,
      masterPassword: ann.password,
      secretKey: ann.reg.secretKey,
    });
    const mine = (await third.client.listDevices()).filter(
      (d) => !d.revokedAt && d.id !== ann.deviceId,
    );
    expect(mine).toHaveLength(1);
    expect(await third.client.revokeDevice(mine[0].id)).toMatchObject({ revokedSelf: true });
    expect(await failure(third.client.account())).toBeInstanceOf(UnauthorizedError);
  });

  it('keeps items with versions, and answers a stale version with the current copy', async () => {
    const { client, vaultId } = ann;
    const key = ann.reg.firstVault.vaultKey;
    const draft = { templateId: 'login', title: 'Mail' };
    const created = await client.createItem({
      vaultId,
      category: 'login',
      contentCt: await encryptItemRecord(draft, key, 'new', vaultId),
    });
    expect(created).toMatchObject({ vaultId, category: 'login' });
    const v1 = await client.updateItem(
      created.id,
      { contentCt: await encryptItemRecord(draft, key, created.id, vaultId), category: 'login' },
      created.version,
    );
    expect(v1.version).toBeGreaterThan(created.version);

    const edited = { ...draft, title: 'Mail (work)' };
    const stale = await failure(
      client.updateItem(
        created.id,
        { contentCt: await encryptItemRecord(edited, key, created.id, vaultId), category: 'login' },
        created.version,
      ),
    );
    expect(stale).toBeInstanceOf(ConflictError);
    expect(stale.currentVersion).toBe(v1.version);
    expect((stale.serverItem as { id: string }).id).toBe(created.id);

    const fetched = await client.getItem(created.id);
    expect(await decryptItemRecord(fetched.contentCt, key, created.id, vaultId)).toEqual(draft);
    expect((await client.listItems(vaultId)).map((i) => i.id)).toEqual([created.id]);

    const trashed = await client.deleteItem(created.id);
    expect(trashed.deletedAt).toBeTruthy();
    expect(await client.listItems(vaultId)).toEqual([]);
    expect((await client.listItems(vaultId, true)).map((i) => i.id)).toEqual([created.id]);
    const restored = await client.restoreItem(created.id);
    expect(restored.deletedAt ?? null).toBeNull();
    expect((await client.listItems()).map((i) => i.id)).toEqual([created.id]);
  });

  it('sends identifiers with "/" and spaces as one path segment', async () => {
    const err = await failure(ann.client.getItem('../vaults x'));
    expect(err.status).toBe(404);
    const err2 = await failure(ann.client.getItem(`${ann.vaultId}/restore`));
    expect(err2.status).toBe(404);
  });

  it('deletes a vault and lists it only when asked for deleted ones', async () => {
    const spare = await ann.client.createVault({
      nameCt: ann.reg.firstVault.nameCt,
      keyWrapped: ann.reg.firstVault.keyWrapped,
      position: 1,
    });
    await ann.client.deleteVault(spare.id);
    expect((await ann.client.listVaults()).map((v) => v.id)).toEqual([ann.vaultId]);
    const all = await ann.client.listVaults(true);
    expect(all.find((v) => v.id === spare.id)?.deletedAt).toBeTruthy();
  });

  it('syncs everything, then only what changed', async () => {
    const full = await ann.client.syncV2({ since: 0, orgCursors: {} });
    expect(full.revision).toBeGreaterThan(0);
    expect(full.vaults.map((v) => v.id)).toContain(ann.vaultId);
    expect(full.items).toHaveLength(1);
    expect(full.orgs).toEqual([]);

    const quiet = await ann.client.syncV2({ since: full.revision, orgCursors: {} });
    expect(quiet.revision).toBe(full.revision);
    expect(quiet.items).toEqual([]);
    expect(quiet.vaults).toEqual([]);

    const item = full.items[0];
    await ann.client.deleteItem(item.id);
    const delta = await ann.client.syncV2({ since: full.revision, orgCursors: {} });
    expect(delta.revision).toBeGreaterThan(full.revision);
    expect(delta.items.map((i) => [i.id, !!i.deletedAt])).toEqual([[item.id, true]]);
  });

  it('refreshes the session explicitly', async () => {
    const before = await ann.storage.getTokens();
    const session = await ann.client.refresh();
    const after = await ann.storage.getTokens();
    expect(after?.accessToken).toBe(session.accessToken);
    expect(after?.accessToken).not.toBe(before?.accessToken);
    expect((await ann.client.account()).email).toBe(ann.email);
  });

  it('turns two-factor on only from a recent full sign-in', async () => {
    // The session was continued with a refresh token above: not enough to change the factor.
    // One at a time: a second call already under way would reject with nobody listening yet.
    for (const refused of [() => ann.client.mfaSetup(), () => ann.client.mfaEnable('123456')]) {
      const e = await failure(refused());
      expect(e).toBeInstanceOf(RecentSignInRequiredError);
      expect(e).toMatchObject({ status: 403, code: 'recent_sign_in_required' });
    }
    expect((await ann.client.account()).mfaEnabled).toBe(false);
    // Unlocking again is a full sign-in; the same requests then go through.
    const creds = { email: ann.email, masterPassword: ann.password, secretKey: ann.reg.secretKey };
    expect((await signIn(ann.client, creds)).mfaRequired).toBe(false);
  });

  it('asks for a second factor once it is enabled, and accepts a real code', async () => {
    const secret = await enableMfa(ann);
    expect((await ann.client.account()).mfaEnabled).toBe(true);
    // Other refusals keep their own type.
    expect(await failure(ann.client.mfaSetup())).not.toBeInstanceOf(RecentSignInRequiredError);

    const other = newClient();
    await other.storage.setTokens({
      accessToken: 'previous',
      refreshToken: 'previous',
      accessExpiresAt: 1,
    });
    const creds = { email: ann.email, masterPassword: ann.password, secretKey: ann.reg.secretKey };
    expect(await signIn(other.client, creds)).toEqual({ mfaRequired: true });
    expect((await other.storage.getTokens())?.accessToken).toBe('previous');

    const wrong = await failure(
      signIn(other.client, {
        ...creds,
        code: await wrongCode(secret),
      }),
    );
    expect(wrong).toBeInstanceOf(ApiError);
    expect((await other.storage.getTokens())?.accessToken).toBe('previous');

    const ok = await signIn(other.client, { ...creds, code: ` ${await freshCode(secret)} ` });
    expect(ok.mfaRequired).toBe(false);
    expect((await other.storage.getTokens())?.accessToken).not.toBe('previous');
    expect((await other.client.account()).email).toBe(ann.email);
  });
});

describe('account extras against the service', () => {
  it('answers health, audit, the plain sync and key publishing', async () => {
    const dee = await registerAccount();
    await newClient().client.health();
    const audit = await dee.client.audit();
    expect(audit.entries.length).toBeGreaterThan(0);
    expect(audit.entries[0]).toMatchObject({ id: expect.any(String), event: expect.any(String) });
    expect(await dee.client.audit(1, 0)).toMatchObject({ entries: [expect.anything()] });
    expect(await dee.client.sync(0)).toBeTruthy();
    const { encPublicKey, signPublicKey } = await dee.client.account();
    await dee.client.publishPublicKeys(encPublicKey!, signPublicKey as string);
    expect((await dee.client.account()).encPublicKey).toBe(encPublicKey);
  });

  it('regenerates backup codes and turns the second factor off again', async () => {
    const eve = await registerAccount();
    let backup: string[] = [];
    const secret = await enableMfa(eve, (codes) => (backup = codes));
    expect(
      await failure(eve.client.mfaRegenerateBackupCodes(await wrongCode(secret))),
    ).toBeInstanceOf(ApiError);
    const fresh = (await eve.client.mfaRegenerateBackupCodes(await freshCode(secret))) as {
      backupCodes: string[];
    };
    expect(fresh.backupCodes).toHaveLength(backup.length);
    expect(fresh.backupCodes).not.toEqual(backup);
    // The old backup codes died with the regeneration; a new one turns the factor off.
    expect(await failure(eve.client.mfaDisable(backup[0]))).toBeInstanceOf(ApiError);
    await eve.client.mfaDisable(fresh.backupCodes[0]);
    expect((await eve.client.account()).mfaEnabled).toBe(false);
  });
});

describe('account deletion against the service', () => {
  it('explains each refusal, then deletes', async () => {
    const bob = await registerAccount();
    const secret = await enableMfa(bob);
    const ops = accountDeletionOps(bob.client);
    const input = { email: bob.email, masterPassword: bob.password, secretKey: bob.reg.secretKey };

    expect(await runAccountDeletion(ops, { ...input, masterPassword: 'wrong' })).toEqual({
      ok: false,
      reason: 'invalid_credentials',
      message: 'Master password or Secret Key is incorrect. Nothing was deleted.',
    });
    expect(await runAccountDeletion(ops, input)).toEqual({
      ok: false,
      reason: 'mfa_required',
      message: 'Enter the 6-digit code from your authenticator app to continue.',
    });
    expect(await runAccountDeletion(ops, { ...input, mfaCode: await wrongCode(secret) })).toEqual({
      ok: false,
      reason: 'invalid_mfa_code',
      message: 'That code is not correct. Try the current code. Nothing was deleted.',
    });
    expect((await bob.client.account()).email).toBe(bob.email);

    expect(await runAccountDeletion(ops, { ...input, mfaCode: await freshCode(secret) })).toEqual({
      ok: true,
    });
    const again = newClient();
    expect(
      await failure(
        signIn(again.client, {
          email: bob.email,
          masterPassword: bob.password,
          secretKey: bob.reg.secretKey,
        }),
      ),
    ).toBeInstanceOf(ApiError);
  });

  it('deletes an account without a second factor at once', async () => {
    const cy = await registerAccount();
    const out = await runAccountDeletion(accountDeletionOps(cy.client), {
      email: cy.email,
      masterPassword: cy.password,
      secretKey: cy.reg.secretKey,
    });
    expect(out).toEqual({ ok: true });
    expect(await failure(cy.client.account())).toBeInstanceOf(UnauthorizedError);
  });
});
