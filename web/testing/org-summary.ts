import type { OrgSummary } from '../vault';

/** The organisation "Acme" as the sidebar knows it, seen by a member of the given role. */
export const orgSummary = (role: string): OrgSummary => ({
  id: 'o1',
  name: 'Acme',
  type: 'company',
  role,
  memberVaultCreation: false,
  revision: 1,
  pendingDeliveries: 0,
});
