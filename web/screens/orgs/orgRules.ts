// The pure rules of the organisation screens: how names, counts and keys are shown, and what
// the access dialog derives from the service's lists.
import type { GrantRecord, MemberRecord, TeamRecord } from '../../api';

/** First letter upper case, the rest as it is ("admin" → "Admin"). */
export function capitalize(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

/** Every word's first letter upper case ("write" → "Write", "read only" → "Read Only"). */
export function titleCase(text: string): string {
  return text
    .split(' ')
    .map((w) => capitalize(w))
    .join(' ');
}

/** "1 member", "0 members", "3 members". */
export function memberCount(n: number): string {
  return `${n} ${n === 1 ? 'member' : 'members'}`;
}

/** Something, an at sign, something, a full stop, something. */
export function plausibleEmail(text: string): boolean {
  return /.+@.+\..+/.test(text.trim());
}

/**
 * An audit event as people read it: organisation events lose their prefix, vault events keep
 * the word in front, and every word starts upper case.
 */
export function readableEvent(event: string): string {
  let text = event;
  if (text.startsWith('org_')) text = text.slice(4);
  else if (text.startsWith('vault_')) text = `vault ${text.slice(6)}`;
  return text
    .replace(/_/g, ' ')
    .split(' ')
    .map((w) => capitalize(w))
    .join(' ');
}

/** The audit time in the user's locale; the raw text when it is not a date. */
export function auditTime(createdAt: string, locale?: string): string {
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return createdAt;
  try {
    return date.toLocaleString(locale, {
      month: 'short',
      day: 'numeric',
      hour: 'numeric',
      minute: '2-digit',
    });
  } catch {
    return createdAt;
  }
}

/** The first 32 key characters in groups of four, enough to compare against a printed kit. */
export function recoveryKeyPreview(key: string): string {
  const clean = key.replace(/[^A-Za-z0-9_-]/g, '');
  const groups = clean.match(/.{1,4}/g) ?? [];
  return groups.slice(0, 8).join(' ');
}

/** "Resealed 1 key to members." / "Resealed 3 keys to members." */
export function resealedMessage(n: number): string {
  return `Resealed ${n} ${n === 1 ? 'key' : 'keys'} to members.`;
}

export type Permission = 'read' | 'write' | 'manage';

export const PERMISSIONS: readonly { value: Permission; label: string }[] = [
  { value: 'read', label: 'Read' },
  { value: 'write', label: 'Write' },
  { value: 'manage', label: 'Manage' },
];

export interface AccessRow {
  grant: GrantRecord;
  kind: 'user' | 'team';
  /** The member's email or the team's name; the raw id when it no longer matches one. */
  label: string;
  member: MemberRecord | null;
  team: TeamRecord | null;
  /** Whether the user's sealed vault key reached them (user grants only). */
  delivered: boolean;
  self: boolean;
}

export interface AccessView {
  rows: AccessRow[];
  membersWithout: MemberRecord[];
  teamsWithout: TeamRecord[];
  teams: TeamRecord[];
  members: MemberRecord[];
}

/** What the access dialog shows, from the three lists it loads and the signed-in email. */
export function accessView(
  grants: GrantRecord[],
  userKeys: { userId: string; delivered: boolean }[],
  members: MemberRecord[],
  teams: TeamRecord[],
  signedInEmail: string | null,
): AccessView {
  const memberById = new Map(members.map((m) => [m.userId, m]));
  const teamById = new Map(teams.map((t) => [t.id, t]));
  const delivered = new Set(userKeys.filter((k) => k.delivered).map((k) => k.userId));
  const own = signedInEmail?.trim().toLowerCase() ?? null;
  const grantedUsers = new Set<string>();
  const grantedTeams = new Set<string>();
  const rows: AccessRow[] = [];
  for (const grant of grants) {
    if (grant.userId) {
      grantedUsers.add(grant.userId);
      const member = memberById.get(grant.userId) ?? null;
      rows.push({
        grant,
        kind: 'user',
        label: member?.email ?? grant.userId,
        member,
        team: null,
        delivered: delivered.has(grant.userId),
        self: member != null && own != null && member.email.toLowerCase() === own,
      });
    } else if (grant.teamId) {
      grantedTeams.add(grant.teamId);
      const team = teamById.get(grant.teamId) ?? null;
      rows.push({
        grant,
        kind: 'team',
        label: team?.name ?? grant.teamId,
        member: null,
        team,
        delivered: false,
        self: false,
      });
    }
  }
  return {
    rows,
    membersWithout: members.filter((m) => !grantedUsers.has(m.userId)),
    teamsWithout: teams.filter((t) => !grantedTeams.has(t.id)),
    teams,
    members,
  };
}
