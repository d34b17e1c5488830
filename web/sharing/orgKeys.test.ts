import { beforeAll, describe, expect, it } from 'vitest';
import {
  decryptVaultName,
  fromBase64Url,
  generateUserKeyset,
  generateVaultKey,
  type UserKeyset,
} from '../crypto';
import {
  buildOrgRecovery,
  buildOrgVaultMaterial,
  deliverPendingKeys,
  openOrgVaultKey,
  openWithRecovery,
  parseRecoveryPrivateKey,
  resealWithRecovery,
  sealVaultKeyTo,
  type KeyDelivery,
  type PendingKey,
  type RecoveryApi,
  userGrantBody,
} from './index';
import { toBase64Url } from '../crypto';

let owner: UserKeyset;
let member: UserKeyset;
beforeAll(async () => {
  owner = await generateUserKeyset();
  member = await generateUserKeyset();
});

describe('organisation recovery and vault material', () => {
  it('builds a recovery pair whose public key is recomputed from the private one', async () => {
    const r = await buildOrgRecovery();
    expect(r.recoveryPublicKey).toHaveLength(43);
    expect(r.recoveryPrivateKey).toHaveLength(43);
    expect(fromBase64Url(r.recoveryPublicKey)).toHaveLength(32);
    const pair = await parseRecoveryPrivateKey(`  ${r.recoveryPrivateKey}\n`);
    expect(toBase64Url(pair.publicKey)).toBe(r.recoveryPublicKey);
  });

  it('seals a new vault key to its creator and to the recovery key', async () => {
    const r = await buildOrgRecovery();
    const m = await buildOrgVaultMaterial(
      'Engineering',
      owner.encryptionKeyPair.publicKey,
      r.recoveryPublicKey,
    );
    expect(m.keySealed).toHaveLength(107);
    expect(m.recoveryKeySealed).toHaveLength(107);
    expect(await openOrgVaultKey(m.keySealed, owner)).toEqual(m.vaultKey);
    expect(
      await openWithRecovery(
        m.recoveryKeySealed,
        await parseRecoveryPrivateKey(r.recoveryPrivateKey),
      ),
    ).toEqual(m.vaultKey);
    expect(await decryptVaultName(m.nameCt, m.vaultKey, 'assigned-later')).toBe('Engineering');
    await expect(openOrgVaultKey(m.keySealed, member)).rejects.toThrow(
      'incorrect key pair for the given ciphertext',
    );
  });

  it('seals to a member key given as text', async () => {
    const key = await generateVaultKey();
    const sealed = await sealVaultKeyTo(key, toBase64Url(member.encryptionKeyPair.publicKey));
    expect(await openOrgVaultKey(sealed, member)).toEqual(key);
  });

  it.each([
    ['too short', 'AAAA'],
    ['not base64url', 'not a key!'],
  ])('refuses a recovery key that is %s', async (_n, text) => {
    await expect(parseRecoveryPrivateKey(text)).rejects.toThrow();
  });
});

function recordingApi(
  pendingByOrg: Record<string, PendingKey[] | Error>,
  extra: Partial<RecoveryApi> = {},
) {
  const calls: string[] = [];
  const sent: Record<string, KeyDelivery[]> = {};
  const api: RecoveryApi = {
    async listPendingKeys(orgId) {
      calls.push(`pending ${orgId}`);
      const p = pendingByOrg[orgId];
      if (p instanceof Error) throw p;
      return p ?? [];
    },
    async deliverKeys(orgId, deliveries) {
      calls.push(`deliver ${orgId}`);
      sent[orgId] = deliveries;
      return orgId === 'o-nocount' ? {} : { delivered: deliveries.length };
    },
    listOrgVaults: async () => [],
    listMembers: async () => [],
    ...extra,
  };
  return { api, calls, sent };
}

describe('automatic key delivery', () => {
  it('lists pending keys only where the role or the counter asks for it, and seals what it holds', async () => {
    const key = await generateVaultKey();
    const memberPub = toBase64Url(member.encryptionKeyPair.publicKey);
    const { api, calls, sent } = recordingApi({
      admin: [
        { vaultId: 'v1', userId: 'u2', encPublicKey: memberPub },
        { vaultId: 'unknown', userId: 'u3', encPublicKey: memberPub },
      ],
      'member-pending': [{ vaultId: 'v1', userId: 'u4', encPublicKey: memberPub }],
      failing: new Error('forbidden'),
      'o-nocount': [{ vaultId: 'v1', userId: 'u5', encPublicKey: memberPub }],
      'only-unknown': [{ vaultId: 'unknown', userId: 'u6', encPublicKey: memberPub }],
    });
    const total = await deliverPendingKeys(
      api,
      [
        { id: 'member-idle', role: 'member', pendingDeliveries: 0 },
        { id: 'failing', role: 'owner', pendingDeliveries: 0 },
        { id: 'admin', role: 'admin', pendingDeliveries: 0 },
        { id: 'member-pending', role: 'member', pendingDeliveries: 1 },
        { id: 'o-nocount', role: 'owner', pendingDeliveries: 0 },
        { id: 'only-unknown', role: 'owner', pendingDeliveries: 0 },
      ],
      (id) => (id === 'v1' ? key : null),
    );
    expect(calls).toEqual([
      'pending failing',
      'pending admin',
      'deliver admin',
      'pending member-pending',
      'deliver member-pending',
      'pending o-nocount',
      'deliver o-nocount',
      'pending only-unknown',
    ]);
    expect(total).toBe(3);
    expect(sent.admin.map((d) => [d.vaultId, d.userId])).toEqual([['v1', 'u2']]);
    expect(await openOrgVaultKey(sent.admin[0].keySealed, member)).toEqual(key);
  });
});

describe('recovery reseal', () => {
  it('prefers the member list key, skips vaults without a recovery copy, and opens nothing with a foreign key', async () => {
    const r = await buildOrgRecovery();
    const m = await buildOrgVaultMaterial(
      'Ops',
      owner.encryptionKeyPair.publicKey,
      r.recoveryPublicKey,
    );
    const stale = await generateUserKeyset();
    const pending: PendingKey[] = [
      {
        vaultId: 'v1',
        userId: 'u-member',
        encPublicKey: toBase64Url(stale.encryptionKeyPair.publicKey),
      },
      {
        vaultId: 'v-no-copy',
        userId: 'u-member',
        encPublicKey: toBase64Url(member.encryptionKeyPair.publicKey),
      },
    ];
    const { api, sent } = recordingApi(
      { o1: pending },
      {
        listOrgVaults: async () => [
          { id: 'v1', recoveryKeySealed: m.recoveryKeySealed },
          { id: 'v-no-copy' },
        ],
        listMembers: async () => [
          { userId: 'u-member', encPublicKey: toBase64Url(member.encryptionKeyPair.publicKey) },
        ],
      },
    );
    let synced = 0;
    const result = await resealWithRecovery(api, 'o1', r.recoveryPrivateKey, () => {
      synced++;
    });
    expect(result.delivered).toBe(1);
    expect(synced).toBe(1);
    expect(sent.o1.map((d) => d.vaultId)).toEqual(['v1']);
    expect(await openOrgVaultKey(sent.o1[0].keySealed, member)).toEqual(m.vaultKey);

    const foreign = await buildOrgRecovery();
    const again = recordingApi(
      { o1: pending },
      { listOrgVaults: async () => [{ id: 'v1', recoveryKeySealed: m.recoveryKeySealed }] },
    );
    const none = await resealWithRecovery(again.api, 'o1', foreign.recoveryPrivateKey, () => {
      synced++;
    });
    expect(none).toEqual({ deliveries: [], delivered: 0 });
    expect(again.calls).not.toContain('deliver o1');
    expect(synced).toBe(1);
  });
});

describe('member grants', () => {
  it('seal the key only when it is held and the member has a public key', async () => {
    const key = await generateVaultKey();
    const pub = toBase64Url(member.encryptionKeyPair.publicKey);
    const withKey = await userGrantBody(key, { userId: 'u1', encPublicKey: pub }, 'write');
    expect(Object.keys(withKey)).toEqual(['userId', 'permission', 'keySealed']);
    expect(await openOrgVaultKey(withKey.keySealed!, member)).toEqual(key);
    expect(await userGrantBody(null, { userId: 'u1', encPublicKey: pub }, 'read')).toEqual({
      userId: 'u1',
      permission: 'read',
    });
    expect(await userGrantBody(key, { userId: 'u2' }, 'manage')).toEqual({
      userId: 'u2',
      permission: 'manage',
    });
  });
});
