// The decrypted state held while a vault is unlocked, and the pure rules about it.
import { ARCHIVE_TAG, type ItemPlaintext } from './catalog';

export type Permission = 'read' | 'write' | 'manage';

export interface DecryptedVault {
  id: string;
  name: string;
  position: number;
  revision: number;
  key: Uint8Array | null;
  nameCt: string;
  keyWrapped: string | null;
  source: 'personal' | 'shared';
  orgId: string | null;
  orgName: string | null;
  permission: Permission | null;
  awaitingKey: boolean;
}

export interface DecryptedItem {
  id: string;
  vaultId: string;
  category: string;
  version: number;
  revision: number;
  createdAt: string;
  updatedAt: string;
  deletedAt: string | null;
  plain: ItemPlaintext;
}

export interface OrgSummary {
  id: string;
  name: string;
  type: string;
  role: string;
  memberVaultCreation: boolean;
  revision: number;
  pendingDeliveries: number;
}

export interface VaultData {
  vaults: DecryptedVault[];
  items: DecryptedItem[];
  revision: number;
  orgs: OrgSummary[];
}

export const EMPTY_VAULT_DATA: VaultData = Object.freeze({
  vaults: [],
  items: [],
  revision: 0,
  orgs: [],
}) as VaultData;

export function emptyVaultData(): VaultData {
  return { vaults: [], items: [], revision: 0, orgs: [] };
}

export type ItemState = 'trashed' | 'archived' | 'active';

export function itemState(item: Pick<DecryptedItem, 'deletedAt' | 'plain'>): ItemState {
  if (item.deletedAt) return 'trashed';
  if ((item.plain?.tags ?? []).includes(ARCHIVE_TAG)) return 'archived';
  return 'active';
}

type VaultAccess = Pick<DecryptedVault, 'source' | 'awaitingKey' | 'permission'>;

export function canWriteVault(vault: VaultAccess): boolean {
  if (vault.source === 'personal') return true;
  return !vault.awaitingKey && (vault.permission === 'write' || vault.permission === 'manage');
}

export function canManageVault(vault: VaultAccess): boolean {
  if (vault.source === 'personal') return true;
  return !vault.awaitingKey && vault.permission === 'manage';
}

export { AUTO_LOCK_OPTIONS, DEFAULT_AUTO_LOCK_MINUTES, autoLockLabel } from './autoLockOptions';
