// Records that travel between the client and the service.
import type { WireKdfParams } from '../crypto';

export type { WireKdfParams };

export interface DeviceRecord {
  id: string;
  name: string;
  platform: string;
  lastSeenAt?: string | null;
  revokedAt?: string | null;
  [extra: string]: unknown;
}

export interface SessionResponse {
  accessToken: string;
  refreshToken: string;
  expiresIn: number;
  /** Present after registration and account reset. */
  device?: DeviceRecord;
  [extra: string]: unknown;
}

export interface PreloginResponse {
  kdfParams: WireKdfParams;
}

export interface DeviceDescription {
  deviceName: string;
  platform: string;
}

export interface RegisterRequest extends DeviceDescription {
  email: string;
  kdfParams: WireKdfParams;
  authKey: string;
  encryptedKeyset: string;
  keysetFormat: number;
  encPublicKey: string;
  signPublicKey: string;
}

export interface LoginRequest extends DeviceDescription {
  email: string;
  authKey: string;
}

export interface AccountResetRequest extends DeviceDescription {
  token: string;
  kdfParams: WireKdfParams;
  authKey: string;
  encryptedKeyset: string;
  keysetFormat: number;
  encPublicKey: string;
  signPublicKey: string;
}

export interface AccountResetMeta {
  email: string;
  orgName: string;
  [extra: string]: unknown;
}

export interface AccountRecord {
  email: string;
  mfaEnabled: boolean;
  encryptedKeyset: string;
  encPublicKey?: string;
  signPublicKey?: string;
  [extra: string]: unknown;
}

export interface DeleteAccountInput {
  authKey: string;
  mfaCode?: string;
}

export interface MfaSetupResponse {
  secret: string;
  qrDataUri: string;
}

export interface AuditEntry {
  id: string;
  event: string;
  createdAt: string;
  [extra: string]: unknown;
}

export interface AuditListing {
  entries: AuditEntry[];
  [extra: string]: unknown;
}

export type VaultPermission = 'read' | 'write' | 'manage';

export interface VaultRecord {
  id: string;
  position: number;
  revision: number;
  nameCt: string;
  keyWrapped?: string | null;
  keySealed?: string | null;
  recoveryKeySealed?: string;
  permission?: VaultPermission | string;
  deletedAt?: string | null;
  [extra: string]: unknown;
}

export interface ItemRecord {
  id: string;
  vaultId: string;
  category?: string;
  contentCt: string;
  version: number;
  revision: number;
  createdAt: string;
  updatedAt: string;
  deletedAt?: string | null;
  [extra: string]: unknown;
}

export interface CreateVaultRequest {
  nameCt: string;
  keyWrapped: string;
  position: number;
}

export interface CreateItemRequest {
  vaultId: string;
  category: string;
  contentCt: string;
}

export interface UpdateItemRequest {
  contentCt: string;
  category: string;
}

export interface SyncRequest {
  since: number;
  orgCursors: Record<string, number>;
}

export type OrgType = 'family' | 'company' | 'government';
export type OrgRole = 'owner' | 'admin' | 'member';

export interface SyncOrgEntry {
  orgId: string;
  name: string;
  type: OrgType | string;
  role: OrgRole | string;
  memberVaultCreation: boolean;
  revision: number;
  pendingDeliveries: number;
  vaults: VaultRecord[];
  items: ItemRecord[];
  accessibleVaultIds: string[];
  [extra: string]: unknown;
}

export interface SyncResponse {
  revision: number;
  vaults: VaultRecord[];
  items: ItemRecord[];
  orgs: SyncOrgEntry[];
  [extra: string]: unknown;
}

export interface OrgRecord {
  id: string;
  name: string;
  type: OrgType | string;
  memberVaultCreation: boolean;
  recoveryPublicKey?: string;
  [extra: string]: unknown;
}

export interface CreateOrgRequest {
  name: string;
  type: OrgType | string;
  recoveryPublicKey: string;
}

export interface UpdateOrgRequest {
  name?: string;
  memberVaultCreation?: boolean;
}

export interface MemberRecord {
  userId: string;
  email: string;
  role: OrgRole | string;
  status: 'active' | 'suspended' | string;
  encPublicKey?: string;
  [extra: string]: unknown;
}

export type UpdateMemberRequest =
  { role: OrgRole | string } | { status: 'active' | 'suspended' | string };

export interface InvitationRecord {
  id: string;
  email: string;
  role: OrgRole | string;
  consumedAt?: string | null;
  revokedAt?: string | null;
  [extra: string]: unknown;
}

export interface CreateInvitationRequest {
  email: string;
  role: 'member' | 'admin';
}

export interface InvitationMeta {
  email: string;
  inviterEmail: string;
  orgName: string;
  orgType: OrgType | string;
  role: OrgRole | string;
  [extra: string]: unknown;
}

export interface TeamRecord {
  id: string;
  name: string;
  memberIds: string[];
  [extra: string]: unknown;
}

export interface CreateOrgVaultRequest {
  nameCt: string;
  keySealed: string;
  recoveryKeySealed: string;
}

export interface GrantRecord {
  id: string;
  userId?: string;
  teamId?: string;
  permission: VaultPermission | string;
  [extra: string]: unknown;
}

export interface GrantListing {
  grants: GrantRecord[];
  userKeys: { userId: string; delivered: boolean }[];
  [extra: string]: unknown;
}

export type UpsertGrantRequest =
  | { userId: string; permission: VaultPermission | string; keySealed?: string }
  | { teamId: string; permission: VaultPermission | string };

export interface PendingKeyRecord {
  vaultId: string;
  userId: string;
  encPublicKey: string;
}

export interface KeyDeliveryRecord {
  vaultId: string;
  userId: string;
  keySealed: string;
}
