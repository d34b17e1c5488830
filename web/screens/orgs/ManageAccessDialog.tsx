import { useCallback, useRef, useState } from 'react';
import { Check, Clock, Plus, Trash2, UserPlus, Users } from 'lucide-react';
import { api, type GrantRecord, type MemberRecord, type TeamRecord } from '../../api';
import { userGrantBody } from '../../sharing';
import { useVault } from '../../vault';
import { toast } from '../notifications';
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Modal } from '../ui/Modal';
import { Spinner } from '../ui/Spinner';
import { accessView, capitalize, memberCount, type AccessView, type Permission } from './orgRules';
import { PermissionSelector } from './PermissionSelector';
import { useLoaded } from './useLoaded';
import './orgs.css';

export const LOAD_ACCESS_FAILED = 'Could not load access for this vault.';

export interface ManageAccessDialogProps {
  open: boolean;
  vaultId: string | null;
  orgId: string | null;
  vaultName: string;
  onClose: () => void;
}

interface Lists {
  grants: GrantRecord[];
  userKeys: { userId: string; delivered: boolean }[];
  members: MemberRecord[];
  teams: TeamRecord[];
}

function Avatar({ text }: { text: string }) {
  return (
    <span className="org-avatar" aria-hidden="true">
      {(text.charAt(0) || '?').toUpperCase()}
    </span>
  );
}

/** Who may use one shared vault, and with which permission. */
export function ManageAccessDialog({
  open,
  vaultId,
  orgId,
  vaultName,
  onClose,
}: ManageAccessDialogProps) {
  return (
    <Modal
      open={open}
      onClose={onClose}
      size="lg"
      title="Manage access"
      description={`Who can use "${vaultName}".`}
    >
      {/* Mounted per opening: each opening loads the lists afresh. */}
      {vaultId && orgId ? <AccessLists vaultId={vaultId} orgId={orgId} /> : null}
    </Modal>
  );
}

function AccessLists({ vaultId, orgId }: { vaultId: string; orgId: string }) {
  const { vaults, refresh, email } = useVault();
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const [picks, setPicks] = useState<Record<string, Permission>>({});
  const vaultKey = vaults.find((v) => v.id === vaultId)?.key ?? null;

  const loaded = useLoaded(
    useCallback(async (): Promise<Lists> => {
      const [listing, members, teams] = await Promise.all([
        api.listGrants(vaultId),
        api.listMembers(orgId),
        api.listTeams(orgId),
      ]);
      return { grants: listing.grants, userKeys: listing.userKeys ?? [], members, teams };
    }, [vaultId, orgId]),
  );

  async function change(run: () => Promise<void>, failure: string) {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    try {
      await run();
    } catch {
      toast.error(failure);
    } finally {
      loaded.reload();
      void refresh().catch(() => undefined);
      running.current = false;
      setBusy(false);
    }
  }

  function addPerson(member: MemberRecord) {
    const permission = picks[`u:${member.userId}`] ?? 'read';
    void change(async () => {
      await api.upsertGrant(vaultId, await userGrantBody(vaultKey, member, permission));
    }, 'Could not add access');
  }

  function addTeam(team: TeamRecord) {
    const permission = picks[`t:${team.id}`] ?? 'read';
    void change(
      () => api.upsertGrant(vaultId, { teamId: team.id, permission }),
      'Could not add team access',
    );
  }

  function setPermission(row: AccessView['rows'][number], permission: Permission) {
    if (row.grant.permission === permission || running.current) return;
    void change(async () => {
      if (row.kind === 'team') {
        await api.upsertGrant(vaultId, { teamId: row.grant.teamId!, permission });
        return;
      }
      // Sealed again to the member's current key, which an account reset may have replaced.
      const member = row.member ?? { userId: row.grant.userId! };
      await api.upsertGrant(vaultId, await userGrantBody(vaultKey, member, permission));
    }, 'Could not change permission');
  }

  function revoke(grant: GrantRecord) {
    void change(() => api.revokeGrant(vaultId, grant.id), 'Could not revoke access');
  }

  const data = loaded.value;
  const view = data
    ? accessView(data.grants, data.userKeys, data.members, data.teams, email)
    : null;

  return (
    <>
      {loaded.failed ? (
        <Alert>{LOAD_ACCESS_FAILED}</Alert>
      ) : !view ? (
        <div className="org-loading" role="status" aria-label="Loading">
          <Spinner size={20} />
        </div>
      ) : (
        <div className="access-body" aria-busy={busy || undefined}>
          <section aria-labelledby="access-granted">
            <h3 id="access-granted" className="org-section-heading">
              People &amp; teams with access
            </h3>
            {view.rows.length === 0 ? (
              <p className="org-empty-line text-muted">
                No one else has access yet. Add a person or team below.
              </p>
            ) : (
              <ul className="org-rows">
                {view.rows.map((row) => (
                  <li key={row.grant.id} className="org-row">
                    {row.kind === 'user' ? (
                      <Avatar text={row.label} />
                    ) : (
                      <span className="org-avatar org-avatar-team" aria-hidden="true">
                        <Users size={15} />
                      </span>
                    )}
                    <div className="org-row-main">
                      <span className="org-row-title">
                        {row.label}
                        {row.self ? <span className="text-muted org-you">(you)</span> : null}
                      </span>
                      <span className="text-caption org-row-sub">
                        {row.kind === 'team' ? (
                          <span className="text-muted">Team</span>
                        ) : row.delivered ? (
                          <span className="text-success org-state">
                            <Check size={13} aria-hidden="true" /> Key delivered
                          </span>
                        ) : (
                          <span className="text-warning org-state">
                            <Clock size={13} aria-hidden="true" /> Awaiting key
                          </span>
                        )}
                      </span>
                    </div>
                    {row.self ? (
                      <span className="org-row-aside text-muted">
                        {capitalize(row.grant.permission)}
                      </span>
                    ) : (
                      <div className="org-row-controls">
                        <PermissionSelector
                          value={row.grant.permission}
                          disabled={busy}
                          onChange={(p) => setPermission(row, p)}
                          label={`Permission for ${row.label}`}
                        />
                        <button
                          type="button"
                          className="btn btn-ghost btn-sm org-icon-danger"
                          aria-label="Revoke access"
                          title="Revoke access"
                          disabled={busy}
                          onClick={() => revoke(row.grant)}
                        >
                          <Trash2 size={15} aria-hidden="true" />
                        </button>
                      </div>
                    )}
                  </li>
                ))}
              </ul>
            )}
          </section>

          <section aria-labelledby="access-add-person">
            <h3 id="access-add-person" className="org-section-heading">
              <UserPlus size={15} aria-hidden="true" /> Add a person
            </h3>
            {view.membersWithout.length === 0 ? (
              <p className="org-empty-line text-muted">
                Everyone in this organization already has access.
              </p>
            ) : (
              <ul className="org-rows">
                {view.membersWithout.map((m) => (
                  <li key={m.userId} className="org-row">
                    <Avatar text={m.email} />
                    <div className="org-row-main">
                      <span className="org-row-title">{m.email}</span>
                      {!m.encPublicKey ? (
                        <span className="text-caption text-muted">
                          Will receive access once they sign in
                        </span>
                      ) : null}
                    </div>
                    <div className="org-row-controls">
                      <PermissionSelector
                        value={picks[`u:${m.userId}`] ?? 'read'}
                        disabled={busy}
                        onChange={(p) => setPicks((s) => ({ ...s, [`u:${m.userId}`]: p }))}
                        label={`Permission for ${m.email}`}
                      />
                      <Button
                        size="sm"
                        variant="secondary"
                        disabled={busy}
                        onClick={() => addPerson(m)}
                        aria-label={`Add ${m.email}`}
                      >
                        <Plus size={14} aria-hidden="true" />
                        Add
                      </Button>
                    </div>
                  </li>
                ))}
              </ul>
            )}
          </section>

          {view.teams.length > 0 ? (
            <section aria-labelledby="access-add-team">
              <h3 id="access-add-team" className="org-section-heading">
                <Users size={15} aria-hidden="true" /> Add a team
              </h3>
              {view.teamsWithout.length === 0 ? (
                <p className="org-empty-line text-muted">Every team already has access.</p>
              ) : (
                <ul className="org-rows">
                  {view.teamsWithout.map((t) => (
                    <li key={t.id} className="org-row">
                      <span className="org-avatar org-avatar-team" aria-hidden="true">
                        <Users size={15} />
                      </span>
                      <div className="org-row-main">
                        <span className="org-row-title">{t.name}</span>
                        <span className="text-caption text-muted">
                          {memberCount(t.memberIds.length)}
                        </span>
                      </div>
                      <div className="org-row-controls">
                        <PermissionSelector
                          value={picks[`t:${t.id}`] ?? 'read'}
                          disabled={busy}
                          onChange={(p) => setPicks((s) => ({ ...s, [`t:${t.id}`]: p }))}
                          label={`Permission for ${t.name}`}
                        />
                        <Button
                          size="sm"
                          variant="secondary"
                          disabled={busy}
                          onClick={() => addTeam(t)}
                          aria-label={`Add ${t.name}`}
                        >
                          <Plus size={14} aria-hidden="true" />
                          Add
                        </Button>
                      </div>
                    </li>
                  ))}
                </ul>
              )}
            </section>
          ) : null}
        </div>
      )}
    </>
  );
}
