import { useCallback, useRef, useState } from 'react';
import { Mail, Pause, Play, Plus, Trash2, X } from 'lucide-react';
import { api, type InvitationRecord, type MemberRecord } from '../../api';
import type { OrgSummary } from '../../vault';
import { toast } from '../notifications';
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Spinner } from '../ui/Spinner';
import { useGrowingCount } from '../ui/useGrowingCount';
import { InviteMemberDialog } from './InviteMemberDialog';
import { capitalize } from './orgRules';
import { TabHead } from './TabHead';
import { useLoaded } from './useLoaded';

const ROLE_OPTIONS = [
  { value: 'admin', label: 'Admin' },
  { value: 'member', label: 'Member' },
  { value: 'owner', label: 'Owner' },
];

export function MembersTab({ org, admin }: { org: OrgSummary; admin: boolean }) {
  const [busy, setBusy] = useState(false);
  const [inviteOpen, setInviteOpen] = useState(false);
  const running = useRef(false);
  const owner = org.role === 'owner';

  const loaded = useLoaded(
    useCallback(async () => {
      const members = await api.listMembers(org.id);
      // Without the invitations the members still show; the section is simply absent.
      const invitations: InvitationRecord[] = admin
        ? await api.listInvitations(org.id).catch(() => [])
        : [];
      return { members, invitations };
    }, [org.id, admin]),
  );
  const failed = loaded.failed;
  const members: MemberRecord[] | null = failed ? [] : (loaded.value?.members ?? null);
  const invitations = loaded.value?.invitations ?? [];
  const shown = useGrowingCount(members?.length ?? 0);

  // One action at a time: a second press while one runs is ignored.
  async function act(run: () => Promise<void>, failure: string, success?: string) {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await run();
      if (success) toast.success(success);
    } catch {
      toast.error(failure);
    } finally {
      loaded.reload();
      running.current = false;
      setBusy(false);
    }
  }

  const pending = invitations.filter((i) => !i.consumedAt && !i.revokedAt);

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
        <ul className="org-rows" aria-label="Members">
          {members.slice(0, shown).map((m) => {
            const suspended = m.status === 'suspended';
            return (
              <li key={m.userId} className="org-row">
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
                      disabled={!owner || busy}
                      onChange={(e) => {
                        const role = e.target.value;
                        if (role === m.role) return;
                        void act(
                          () => api.updateMember(org.id, m.userId, { role }),
                          'Could not change role',
                        );
                      }}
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
                      disabled={busy}
                      onClick={() =>
                        void act(
                          () =>
                            api.updateMember(org.id, m.userId, {
                              status: suspended ? 'active' : 'suspended',
                            }),
                          'Could not update member',
                        )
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
                      disabled={busy || suspended}
                      onClick={() =>
                        void act(
                          () => api.resetMember(org.id, m.userId),
                          'Could not initiate reset',
                          'Reset link emailed to the member',
                        )
                      }
                    >
                      <Mail size={15} aria-hidden="true" />
                    </button>
                    <button
                      type="button"
                      className="btn btn-ghost btn-sm org-icon-danger"
                      aria-label="Remove"
                      title="Remove"
                      disabled={busy}
                      onClick={() =>
                        void act(
                          () => api.removeMember(org.id, m.userId),
                          'Could not remove member',
                          'Member removed',
                        )
                      }
                    >
                      <Trash2 size={15} aria-hidden="true" />
                    </button>
                  </div>
                )}
              </li>
            );
          })}
        </ul>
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
                    void act(() => api.revokeInvitation(org.id, i.id), 'Could not revoke')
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
          onInvited={loaded.reload}
        />
      ) : null}
    </div>
  );
}
