// Handing shared vault keys to members who wait for them: automatically from any client that
// holds the key, or by an administrator from the organisation's recovery copy.
import { openWithRecovery, parseRecoveryPrivateKey, sealVaultKeyTo } from './orgKeys';

export interface PendingKey {
  vaultId: string;
  userId: string;
  encPublicKey: string;
}

export interface KeyDelivery {
  vaultId: string;
  userId: string;
  keySealed: string;
}

export interface DeliveryOrg {
  id: string;
  role: string;
  pendingDeliveries: number;
}

export interface KeyDeliveryApi {
  listPendingKeys(orgId: string): Promise<PendingKey[]>;
  deliverKeys(
    orgId: string,
    deliveries: KeyDelivery[],
  ): Promise<{ delivered?: number } | undefined | null>;
}

export interface RecoveryApi extends KeyDeliveryApi {
  listOrgVaults(orgId: string): Promise<Array<{ id: string; recoveryKeySealed?: string | null }>>;
  listMembers(orgId: string): Promise<Array<{ userId: string; encPublicKey?: string | null }>>;
}

/**
 * Seals every pending key this client holds to its waiting member. Returns how many keys the
 * service accepted; failures are swallowed per organisation so one refusal does not stop the rest.
 */
export async function deliverPendingKeys(
  api: KeyDeliveryApi,
  orgs: readonly DeliveryOrg[],
  vaultKeyOf: (vaultId: string) => Uint8Array | null | undefined,
): Promise<number> {
  let total = 0;
  for (const org of orgs) {
    if (org.role === 'member' && org.pendingDeliveries === 0) continue;
    try {
      const pending = await api.listPendingKeys(org.id);
      if (!pending || pending.length === 0) continue;
      const deliveries: KeyDelivery[] = [];
      for (const p of pending) {
        const key = vaultKeyOf(p.vaultId);
        if (!key) continue;
        deliveries.push({
          vaultId: p.vaultId,
          userId: p.userId,
          keySealed: await sealVaultKeyTo(key, p.encPublicKey),
        });
      }
      if (deliveries.length === 0) continue;
      const answer = await api.deliverKeys(org.id, deliveries);
      total += typeof answer?.delivered === 'number' ? answer.delivered : deliveries.length;
    } catch {
      // Background work: the next unlock tries again.
    }
  }
  return total;
}

export interface ResealResult {
  /** the deliveries that were sent (empty when nothing could be opened or nothing was pending) */
  deliveries: KeyDelivery[];
  delivered: number;
}

/**
 * Re-seals pending keys from the organisation's recovery copy. The recovery private key is
 * used in memory for this call only. A well-formed key of another organisation opens nothing
 * and gives an empty result rather than an error.
 */
export async function resealWithRecovery(
  api: RecoveryApi,
  orgId: string,
  recoveryPrivateKeyText: string,
  afterDelivery?: () => void | Promise<void>,
): Promise<ResealResult> {
  const pair = await parseRecoveryPrivateKey(recoveryPrivateKeyText);
  try {
    const [vaults, members, pending] = await Promise.all([
      api.listOrgVaults(orgId),
      api.listMembers(orgId),
      api.listPendingKeys(orgId),
    ]);
    const sealedByVault = new Map(vaults.map((v) => [v.id, v.recoveryKeySealed]));
    const memberKeys = new Map<string, string>();
    for (const m of members) if (m.encPublicKey) memberKeys.set(m.userId, m.encPublicKey);
    const deliveries: KeyDelivery[] = [];
    for (const p of pending) {
      const sealed = sealedByVault.get(p.vaultId);
      if (!sealed) continue;
      const recipient = memberKeys.get(p.userId) ?? p.encPublicKey;
      try {
        const vaultKey = await openWithRecovery(sealed, pair);
        deliveries.push({
          vaultId: p.vaultId,
          userId: p.userId,
          keySealed: await sealVaultKeyTo(vaultKey, recipient),
        });
        vaultKey.fill(0);
      } catch {
        // Not this organisation's key, or the member's key is unusable: skip the entry.
      }
    }
    if (deliveries.length === 0) return { deliveries, delivered: 0 };
    const answer = await api.deliverKeys(orgId, deliveries);
    if (afterDelivery) await afterDelivery();
    return {
      deliveries,
      delivered: typeof answer?.delivered === 'number' ? answer.delivered : deliveries.length,
    };
  } finally {
    pair.privateKey.fill(0);
  }
}

export interface UserGrantBody {
  userId: string;
  permission: string;
  keySealed?: string;
}

/**
 * The grant for one member. It carries the vault key sealed to the member when this client
 * holds the key and the member has published an encryption key; otherwise the member waits
 * for a key delivery. (Team grants never carry a key.)
 */
export async function userGrantBody(
  vaultKey: Uint8Array | null | undefined,
  member: { userId: string; encPublicKey?: string | null },
  permission: string,
): Promise<UserGrantBody> {
  const body: UserGrantBody = { userId: member.userId, permission };
  if (vaultKey && member.encPublicKey)
    body.keySealed = await sealVaultKeyTo(vaultKey, member.encPublicKey);
  return body;
}
