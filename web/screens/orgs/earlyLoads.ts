import { api } from '../../api';
import type { OrgSummary } from '../../vault';

// Requests started by the press that opens the console or the access dialog, before React has
// rendered what the press opened: the service answers while the page builds the dialog, and
// the tab or the dialog takes the answer as it mounts instead of asking again. What the opening
// does not take is dropped once it has committed, so every later showing, reload or change
// asks the service afresh, as a tab does when nothing was started early.

const started = new Map<string, Promise<unknown>>();

/** Keys of the lists a press may start early: one request each. */
export const early = {
  members: (orgId: string) => `members ${orgId}`,
  invitations: (orgId: string) => `invitations ${orgId}`,
  teams: (orgId: string) => `teams ${orgId}`,
  grants: (vaultId: string) => `grants ${vaultId}`,
};

function start<T>(key: string, load: () => Promise<T>): void {
  const answer = load();
  // A failure belongs to whoever takes the answer; one nobody takes is no error of the page.
  answer.catch(() => undefined);
  started.set(key, answer);
}

/**
 * The answer of the request started early under `key`, taken once; without one (a reload, a
 * change, a showing no press started) `load` asks now.
 */
export function takeEarly<T>(key: string, load: () => Promise<T>): Promise<T> {
  const answer = started.get(key) as Promise<T> | undefined;
  started.delete(key);
  return answer ?? load();
}

/** Drops what the opening that just committed did not take. */
export function dropEarly(): void {
  started.clear();
}

// The console reopens on the tab it showed last: only the Members tab is started early.
let membersNext = true;

/** Told by the console which tab it shows, so that the next press knows what it will open. */
export function noteConsoleTab(members: boolean): void {
  membersNext = members;
}

/** At the press that opens the console: the Members tab's lists, when that tab will show. */
export function startConsoleLoads(org: OrgSummary): void {
  dropEarly();
  if (!membersNext) return;
  start(early.members(org.id), () => api.listMembers(org.id));
  // Invitations are listed in the admin view only.
  if (org.role === 'owner' || org.role === 'admin')
    start(early.invitations(org.id), () => api.listInvitations(org.id));
}

/** At the press that opens the access dialog of a shared vault: its three lists. */
export function startAccessLoads(vaultId: string, orgId: string): void {
  dropEarly();
  start(early.grants(vaultId), () => api.listGrants(vaultId));
  start(early.members(orgId), () => api.listMembers(orgId));
  start(early.teams(orgId), () => api.listTeams(orgId));
}
