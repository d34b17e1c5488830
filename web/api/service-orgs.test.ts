// Organisations against the real service: invitations, members, teams, shared vaults with
// grants and key delivery, account reset, and what they mean for account deletion.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import {
  decryptKeyset,
  deserializeEnvelope,
  encryptVaultName,
  generateSharingKeyPair,
  shareUnwrapVaultKey,
  shareWrapVaultKey,
  fromBase64Url,
  generateVaultKey,
  toBase64Url,
} from '../crypto';
import { startServer, type RunningServer } from '../testing/server';
import {
  UnauthorizedError,
  accountDeletionOps,
  accountResetRequest,
  buildRegistration,
  runAccountDeletion,
  signIn,
  type OrgRecord,
} from './index';
import { failure, newClient, registerAccount, type Account } from '../testing/service-accounts';

let server: RunningServer;

beforeAll(async () => {
  server = await startServer();
});

afterAll(async () => {
  await server?.stop();
});

/** The link of the newest mail to this address in the service's outbox. */
function mailedLink(to: string, path: string): string {
  const dir = join(server.dataDir, 'outbox');
  const mails = readdirSync(dir)
    .map((f) => readFileSync(join(dir, f), 'utf8'))
    .filter((m) => m.includes(to) && m.includes(path));
  const m = new RegExp(`(https?://\\S+${path}#[A-Za-z0-9_-]+)`).exec(mails[mails.length - 1] ?? '');
  if (!m) throw new Error(`no mail to ${to} with a ${path} link`);
  return m[1];
}

describe('an organisation against the service', () => {
  let owner: Account;
  let member: Account;
  let memberId: string;
  let org: OrgRecord;
  let vaultId: string;
  const vaultKey = generateVaultKey();

  it('creates and updates an organisation', async () => {
    owner = await registerAccount(server.url);
    member = await registerAccount(server.url);
    const recovery = await generateSharingKeyPair();
    org = await owner.client.createOrg({
      name: 'Acme',
      type: 'company',
      recoveryPublicKey: toBase64Url(recovery.publicKey),
    });
    expect(org).toMatchObject({ name: 'Acme', type: 'company', memberVaultCreation: false });
    expect((await owner.client.listOrgs()).map((o) => o.id)).toEqual([org.id]);

    await owner.client.updateOrg(org.id, { name: 'Acme Inc', memberVaultCreation: true });
    expect(await owner.client.getOrg(org.id)).toMatchObject({
      name: 'Acme Inc',
      memberVaultCreation: true,
      recoveryPublicKey: toBase64Url(recovery.publicKey),
    });
  });

  it('invites a member who joins by the link', async () => {
    const { inviteUrl } = await owner.client.createInvitation(org.id, {
      email: member.email,
      role: 'member',
    });
    expect(inviteUrl.startsWith(`${server.url}/join#`)).toBe(true);
    const token = inviteUrl.slice(inviteUrl.indexOf('#') + 1);
    const pending = await owner.client.listInvitations(org.id);
    expect(
      pending.map((i) => [i.email, i.role, i.consumedAt ?? null, i.revokedAt ?? null]),
    ).toEqual([[member.email, 'member', null, null]]);

    // Anyone holding the link may read who invites whom, without signing in.
    const anonymous = newClient(server.url);
    expect(await anonymous.client.getInvitationMeta(token)).toMatchObject({
      email: member.email,
      inviterEmail: owner.email,
      orgName: 'Acme Inc',
      orgType: 'company',
      role: 'member',
    });

    await member.client.acceptInvitation(token);
    const members = await owner.client.listMembers(org.id);
    expect(members.map((m) => [m.email, m.role, m.status]).sort()).toEqual(
      [
        [member.email, 'member', 'active'],
        [owner.email, 'owner', 'active'],
      ].sort(),
    );
    memberId = members.find((m) => m.email === member.email)!.userId;
    expect(members.find((m) => m.userId === memberId)?.encPublicKey).toBeTruthy();
    expect(await failure(member.client.acceptInvitation('not-a-token'))).toMatchObject({
      status: 404,
    });
  });

  it('shares a vault: grant, pending key, delivery, and the member opens it after sync', async () => {
    const key = await vaultKey;
    const ownerPub = owner.reg.keyset.encryptionKeyPair.publicKey;
    const orgInfo = await owner.client.getOrg(org.id);
    const created = await owner.client.createOrgVault(org.id, {
      nameCt: await encryptVaultName('Shared', key, 'new'),
      keySealed: await shareWrapVaultKey(key, ownerPub),
      recoveryKeySealed: await shareWrapVaultKey(key, fromBase64Url(orgInfo.recoveryPublicKey!)),
    });
    vaultId = created.id;
    const listed = await owner.client.listOrgVaults(org.id);
    expect(listed.map((v) => v.id)).toEqual([vaultId]);
    expect(listed[0].recoveryKeySealed).toBeTruthy();

    await owner.client.upsertGrant(vaultId, { userId: memberId, permission: 'read' });
    const grants = await owner.client.listGrants(vaultId);
    const grant = grants.grants.find((g) => g.userId === memberId)!;
    expect(grant.permission).toBe('read');
    expect(grants.userKeys).toContainEqual({ userId: memberId, delivered: false });

    const waiting = await owner.client.listPendingKeys(org.id);
    expect(waiting).toEqual([{ vaultId, userId: memberId, encPublicKey: expect.any(String) }]);
    const sealed = await shareWrapVaultKey(key, fromBase64Url(waiting[0].encPublicKey));
    expect(
      await owner.client.deliverKeys(org.id, [{ vaultId, userId: memberId, keySealed: sealed }]),
    ).toEqual({
      delivered: 1,
    });
    expect((await owner.client.listGrants(vaultId)).userKeys).toContainEqual({
      userId: memberId,
      delivered: true,
    });
    expect(await owner.client.listPendingKeys(org.id)).toEqual([]);

    const sync = await member.client.syncV2({ since: 0, orgCursors: {} });
    const entry = sync.orgs.find((o) => o.orgId === org.id)!;
    expect(entry).toMatchObject({
      name: 'Acme Inc',
      type: 'company',
      role: 'member',
      memberVaultCreation: true,
    });
    expect(entry.accessibleVaultIds).toEqual([vaultId]);
    const shared = entry.vaults.find((v) => v.id === vaultId)!;
    expect(shared.permission).toBe('read');
    expect(
      await shareUnwrapVaultKey(shared.keySealed!, member.reg.keyset.encryptionKeyPair),
    ).toEqual(key);

    const later = await member.client.syncV2({
      since: sync.revision,
      orgCursors: { [org.id]: entry.revision },
    });
    expect(later.orgs.find((o) => o.orgId === org.id)?.vaults).toEqual([]);

    await owner.client.revokeGrant(vaultId, grant.id);
    expect((await owner.client.listGrants(vaultId)).grants.some((g) => g.userId === memberId)).toBe(
      false,
    );
  });

  it('manages teams and members', async () => {
    await owner.client.createTeam(org.id, { name: 'Ops' });
    let [team] = await owner.client.listTeams(org.id);
    expect(team).toMatchObject({ name: 'Ops', memberIds: [] });
    await owner.client.addTeamMember(org.id, team.id, memberId);
    await owner.client.updateTeam(org.id, team.id, { name: 'Operations' });
    [team] = await owner.client.listTeams(org.id);
    expect(team).toMatchObject({ name: 'Operations', memberIds: [memberId] });
    await owner.client.removeTeamMember(org.id, team.id, memberId);
    expect((await owner.client.listTeams(org.id))[0].memberIds).toEqual([]);
    await owner.client.deleteTeam(org.id, team.id);
    expect(await owner.client.listTeams(org.id)).toEqual([]);

    await owner.client.updateMember(org.id, memberId, { role: 'admin' });
    expect((await owner.client.listMembers(org.id)).find((m) => m.userId === memberId)?.role).toBe(
      'admin',
    );

    const audit = await owner.client.orgAudit(org.id, 100, 0);
    expect(audit.entries.length).toBeGreaterThan(0);
    expect(audit.entries.every((e) => /^(org|vault)_[a-z_]+$/.test(e.event))).toBe(true);
  });

  it('resets a member account by the mailed link', async () => {
    await owner.client.resetMember(org.id, memberId);
    const link = mailedLink(member.email, '/reset');
    const token = link.slice(link.indexOf('#') + 1);
    const anonymous = newClient(server.url);
    const meta = await anonymous.client.getAccountResetMeta(token);
    expect(meta.orgName).toBe('Acme Inc');
    expect(meta.email).not.toBe('');

    const reg = await buildRegistration(member.email, 'a brand new password');
    const session = await anonymous.client.accountReset(accountResetRequest(token, reg));
    expect(session.device?.id).toBeTruthy();
    expect((await anonymous.storage.getTokens())?.accessToken).toBe(session.accessToken);
    // The old session ended with the old keys; the new credentials open the new keyset.
    expect(await failure(member.client.account())).toBeInstanceOf(UnauthorizedError);
    const again = newClient(server.url);
    const result = await signIn(again.client, {
      email: member.email,
      masterPassword: 'a brand new password',
      secretKey: reg.secretKey,
    });
    if (result.mfaRequired) throw new Error('unexpected second factor');
    const account = await again.client.account();
    const keyset = await decryptKeyset(deserializeEnvelope(account.encryptedKeyset), result.auk);
    expect(keyset.userKey).toEqual(reg.keyset.userKey);
    // A used link is spent.
    expect(await failure(anonymous.client.getAccountResetMeta(token))).toMatchObject({
      status: 404,
    });
  });

  it('refuses to delete the account of its only owner, naming the organisation', async () => {
    const ops = accountDeletionOps(owner.client);
    const input = {
      email: owner.email,
      masterPassword: owner.password,
      secretKey: owner.reg.secretKey,
    };
    expect(await runAccountDeletion(ops, input)).toEqual({
      ok: false,
      reason: 'sole_owner',
      message:
        'You are the only owner of the organization "Acme Inc". Transfer ownership or remove its other members first. Nothing was deleted.',
    });

    await owner.client.removeMember(org.id, memberId);
    const invite = await owner.client.createInvitation(org.id, {
      email: 'later@example.com',
      role: 'admin',
    });
    expect(invite.inviteUrl).toContain('/join#');
    const [inv] = await owner.client.listInvitations(org.id);
    await owner.client.revokeInvitation(org.id, inv.id);
    expect((await owner.client.listInvitations(org.id))[0].revokedAt).toBeTruthy();
    await owner.client.deleteOrg(org.id);
    expect(await owner.client.listOrgs()).toEqual([]);
    expect(await runAccountDeletion(ops, input)).toEqual({ ok: true });
  });
});
