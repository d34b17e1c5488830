import { memo, useCallback, useState } from 'react';
import { Mail, Pause, Play, Plus, Trash2, X } from 'lucide-react';
import { api, type InvitationRecord, type MemberRecord } from '../../api';
import type { OrgSummary } from '../../vault';
import { toast } from '../notifications';
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Spinner } from '../ui/Spinner';
import { useExclusive } from '../ui/useExclusive';
import { useGrowingCount } from '../ui/useGrowingCount';
import { InviteMemberDialog } from './InviteMemberDialog';
import { early, takeEarly } from './earlyLoads';
import { capitalize } from './orgRules';
import { TabHead } from './TabHead';
import { useLoaded } from './useLoaded';

const ROLE_OPTIONS = [
  { value: 'admin', label: 'Admin' },
  { value: 'member', label: 'Member' },
  { value: 'owner', label: 'Owner' },
];

export function MembersTab({ org, admin }: { org: OrgSummary; admin: boolean }) {
  const { busy, exclusive } = useExclusive();
  const [inviteOpen, setInviteOpen] = useState(false);
  // The role chosen for one member while the service is asked; the list itself keeps the
  // confirmed role, so a refusal puts the row back exactly as it was.
  const [shownRole, setShownRole] = useState<{ userId: string; role: string } | null>(null);
  const owner = org.role === 'owner';

  // Two loads: the members show as soon as they arrive, whatever the invitations take. Without
  // the invitations (a member's view, or a failure) the members still show, the section is absent.
  const membersLoad = useLoaded(
    useCallback(() => takeEarly(early.members(org.id), () => api.listMembers(org.id)), [org.id]),
  );
  const invitationsLoad = useLoaded(
    useCallback(
      async (): Promise<InvitationRecord[]> =>
        admin
          ? takeEarly(early.invitations(org.id), () => api.listInvitations(org.id)).catch(
              (): InvitationRecord[] => [],
            )
          : [],
      [org.id, admin],
    ),
  );
  const failed = membersLoad.failed;
  const members: MemberRecord[] | null = failed ? [] : membersLoad.value;
  const invitations = invitationsLoad.value ?? [];
  const shown = useGrowingCount(members?.length ?? 0);

  // One action at a time: a second press while one runs is ignored. What the service confirmed
  // shows at once and the lists load again behind it; after a failure they only load again.
  const { reload: reloadMembers, patch: patchMembers } = membersLoad;
  const { reload: reloadInvitations, patch: patchInvitations } = invitationsLoad;
  const reload = useCallback(() => {
    reloadMembers();
    reloadInvitations();
  }, [reloadMembers, reloadInvitations]);
  const act = useCallback(
    (run: () => Promise<void>, failure: string, after: AfterAction = {}) =>
      exclusive(async () => {
        if (after.shownRole) setShownRole(after.shownRole);
        let confirmed = false;
        try {
          await run();
          confirmed = true;
          if (after.success) toast.success(after.success);
        } catch {
          toast.error(failure);
        } finally {
          // Cleared in the same render as the confirmed list: the row never flickers back.
          setShownRole(null);
          const { members: toMembers, invitations: toInvitations } = confirmed ? after : {};
          if (toMembers) patchMembers(toMembers);
          else reloadMembers();
          if (toInvitations) patchInvitations(toInvitations);
          else reloadInvitations();
        }
      }),
    [exclusive, reloadMembers, reloadInvitations, patchMembers, patchInvitations],
  );

  const pending = invitations.filter((i) => !i.consumedAt && !i.revokedAt);

  // Stable for the rows' whole life, so that a row renders again only when its member does.
  const onAction = useCallback(
    (m: MemberRecord, action: MemberAction) => {
      const userId = m.userId;
      switch (action.kind) {
        case 'role': {
          const role = action.role;
          if (role === m.role) return;
          return void act(
            () => api.updateMember(org.id, userId, { role }),
            'Could not change role',
            {
              // Shown while the request runs, except a promotion to owner: that takes the
              // row's controls away, which waits for the service to agree.
              shownRole: role === 'owner' ? undefined : { userId, role },
              members: withMember(userId, (x) => ({ ...x, role })),
            },
          );
        }
        case 'status': {
          const status = action.status;
          return void act(
            () => api.updateMember(org.id, userId, { status }),
            'Could not update member',
            { members: withMember(userId, (x) => ({ ...x, status })) },
          );
        }
        case 'reset':
          return void act(() => api.resetMember(org.id, userId), 'Could not initiate reset', {
            success: 'Reset link emailed to the member',
          });
        case 'remove':
          return void act(() => api.removeMember(org.id, userId), 'Could not remove member', {
            success: 'Member removed',
            members: (list) => list.filter((x) => x.userId !== userId),
          });
      }
    },
    [org.id, act],
  );

  return (
    <div className="console-tab">
      <TabHead
        title="Members"
        subtitle="People in this organization. Roles and status are enforced by the server."
        action={
          admin ? (
            <Button size="sm" variant="secondary" onClick={() => setInviteOpen(true)}>
              <Plus size={14} aria-hidden="true" />
              Invite
            </Button>
          ) : null
        }
      />
      {failed ? <Alert>Could not load members.</Alert> : null}
      {members === null ? (
        <div className="org-loading" role="status" aria-label="Loading">
          <Spinner size={20} />
        </div>
      ) : (
        // Disabled as one while an action runs: the rows themselves do not render again.
        <fieldset className="org-fieldset" disabled={busy}>
          <ul className="org-rows" aria-label="Members">
            {members.slice(0, shown).map((m) => (
              <MemberRow
                key={m.userId}
                member={shownRole?.userId === m.userId ? { ...m, role: shownRole.role } : m}
                admin={admin}
                owner={owner}
                onAction={onAction}
              />
            ))}
          </ul>
        </fieldset>
      )}
      {admin && invitations.length > 0 ? (
        <section aria-labelledby="pending-invitations">
          <h4 id="pending-invitations" className="org-section-heading">
            Pending invitations
          </h4>
          <ul className="org-rows">
            {pending.map((i) => (
              <li key={i.id} className="org-row org-row-dashed">
                <div className="org-row-main">
                  <span className="org-row-title">{i.email}</span>
                  <span className="text-caption text-muted">Invited as {capitalize(i.role)}</span>
                </div>
                <button
                  type="button"
                  className="btn btn-ghost btn-sm org-icon-danger"
                  aria-label="Revoke invitation"
                  title="Revoke invitation"
                  disabled={busy}
                  onClick={() =>
                    void act(() => api.revokeInvitation(org.id, i.id), 'Could not revoke', {
                      invitations: (list) =>
                        list.map((x) =>
                          x.id === i.id ? { ...x, revokedAt: new Date().toISOString() } : x,
                        ),
                    })
                  }
                >
                  <X size={15} aria-hidden="true" />
                </button>
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {admin ? (
        <InviteMemberDialog
          open={inviteOpen}
          orgId={org.id}
          onClose={() => setInviteOpen(false)}
          onInvited={reload}
        />
      ) : null}
    </div>
  );
}

interface AfterAction {
  /** Success notification. */
  success?: string;
  /** The members as the service has them once it confirmed the action. */
  members?: (list: MemberRecord[]) => MemberRecord[];
  /** The invitations as the service has them once it confirmed the action. */
  invitations?: (list: InvitationRecord[]) => InvitationRecord[];
  /** A role to show on the member's row while the request runs. */
  shownRole?: { userId: string; role: string };
}

const withMember =
  (userId: string, edit: (m: MemberRecord) => MemberRecord) =>
  (list: MemberRecord[]): MemberRecord[] =>
    list.map((x) => (x.userId === userId ? edit(x) : x));

type MemberAction =
  | { kind: 'role'; role: string }
  | { kind: 'status'; status: 'active' | 'suspended' }
  | { kind: 'reset' }
  | { kind: 'remove' };

const MemberRow = memo(
  function MemberRow({
    member: m,
    admin,
    owner,
    onAction,
  }: {
    member: MemberRecord;
    admin: boolean;
    owner: boolean;
    onAction: (m: MemberRecord, action: MemberAction) => void;
  }) {
    const suspended = m.status === 'suspended';
    return (
      <li className="org-row">
        <span className="org-avatar" aria-hidden="true">
          {(m.email.charAt(0) || '?').toUpperCase()}
        </span>
        <div className="org-row-main">
          <span className="org-row-title">
            {m.email}
            {suspended ? <span className="org-tag">Suspended</span> : null}
          </span>
          <span className="text-caption text-muted">{capitalize(m.role)}</span>
        </div>
        {!admin ? null : m.role === 'owner' ? (
          <span className="org-row-aside text-muted">Owner</span>
        ) : (
          <div className="org-row-controls">
            <select
              className="input input-sm org-role-select"
              aria-label="Role"
              title="Role"
              value={m.role}
              disabled={!owner}
              onChange={(e) => onAction(m, { kind: 'role', role: e.target.value })}
            >
              {ROLE_OPTIONS.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
            <button
              type="button"
              className="btn btn-ghost btn-sm"
              aria-label={suspended ? 'Reactivate' : 'Suspend'}
              title={suspended ? 'Reactivate' : 'Suspend'}
              onClick={() =>
                onAction(m, { kind: 'status', status: suspended ? 'active' : 'suspended' })
              }
            >
              {suspended ? (
                <Play size={15} aria-hidden="true" />
              ) : (
                <Pause size={15} aria-hidden="true" />
              )}
            </button>
            <button
              type="button"
              className="btn btn-ghost btn-sm"
              aria-label="Email reset link"
              title="Email reset link"
              disabled={suspended}
              onClick={() => onAction(m, { kind: 'reset' })}
            >
              <Mail size={15} aria-hidden="true" />
            </button>
            <button
              type="button"
              className="btn btn-ghost btn-sm org-icon-danger"
              aria-label="Remove"
              title="Remove"
              onClick={() => onAction(m, { kind: 'remove' })}
            >
              <Trash2 size={15} aria-hidden="true" />
            </button>
          </div>
        )}
      </li>
    );
  },
  // A reload brings new objects for the same members: only a changed one renders again.
  (a, b) =>
    a.admin === b.admin &&
    a.owner === b.owner &&
    a.onAction === b.onAction &&
    a.member.userId === b.member.userId &&
    a.member.email === b.member.email &&
    a.member.role === b.member.role &&
    a.member.status === b.member.status,
);
