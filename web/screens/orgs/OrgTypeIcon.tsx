import { Building2, Landmark, Users } from 'lucide-react';

/** People for a family, a building for a company, a civic building for a government. */
export function OrgTypeIcon({ type, size = 18 }: { type: string; size?: number }) {
  const Icon = type === 'company' ? Building2 : type === 'government' ? Landmark : Users;
  return <Icon size={size} aria-hidden="true" />;
}

export const ORG_TYPES = [
  { value: 'family', label: 'Family', hint: 'Any member can create shared vaults.' },
  { value: 'company', label: 'Company', hint: 'Admins manage teams, vaults, and access.' },
  { value: 'government', label: 'Government', hint: 'Full roles, teams, and org audit.' },
] as const;

export type OrgType = (typeof ORG_TYPES)[number]['value'];
