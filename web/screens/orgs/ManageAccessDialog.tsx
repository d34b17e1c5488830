import { memo, useCallback, useEffect, useMemo, useState, type ReactNode } from 'react';
import { Check, Clock, Plus, Trash2, UserPlus, Users } from 'lucide-react';
import { api, type GrantRecord, type MemberRecord, type TeamRecord } from '../../api';
import { userGrantBody } from '../../sharing';
import { useVault } from '../../vault';
import { toast } from '../notifications';
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Modal } from '../ui/Modal';
import { Spinner } from '../ui/Spinner';
import { useExclusive } from '../ui/useExclusive';
import { useGrowingCount } from '../ui/useGrowingCount';
import { dropEarly, early, takeEarly } from './earlyLoads';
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

/**
 * One person or team in the dialog: its avatar (the person's initial or a team icon), its name
 * with an optional line under it, and what can be done with it at the right.
 */
function AccessRow({
  team,
  name,
  you,
  sub,
  children,
}: {
  team?: boolean;
  name: string;
  /** marks the signed-in user's own row */
  you?: boolean;
  sub?: ReactNode;
  children: ReactNode;
}) {
  return (
    <li className="org-row">
      {team ? (
        <span className="org-avatar org-avatar-team" aria-hidden="true">
          <Users size={15} />
        </span>
      ) : (
        <span className="org-avatar" aria-hidden="true">
          {(name.charAt(0) || '?').toUpperCase()}
        </span>
      )}
      <div className="org-row-main">
        <span className="org-row-title">
          {name}
          {you ? <span className="text-muted org-you">(you)</span> : null}
        </span>
        {sub ? <span className="text-caption org-row-sub">{sub}</span> : null}
      </div>
      {children}
    </li>
  );
}

/** A permission to choose and "Add", for someone or some team without access yet. */
function AddControls({
  name,
  value,
  onPick,
  onAdd,
}: {
  name: string;
  value: Permission;
  onPick: (permission: Permission) => void;
  onAdd: () => void;
}) {
  return (
    <div className="org-row-controls">
      <PermissionSelector value={value} onChange={onPick} label={`Permission for ${name}`} />
      <Button size="sm" variant="secondary" onClick={onAdd} aria-label={`Add ${name}`}>
        <Plus size={14} aria-hidden="true" />
        Add
      </Button>
    </div>
  );
}

type Row = AccessView['rows'][number];

// The rows below are memoised with handlers that stay the same for the dialog's life: a change,
// its busy state (one fieldset) and the reload after it render only the rows whose data changed,
// not every row of an organisation of hundreds.

const GrantedRow = memo(
  function GrantedRow({
    row,
    onPermission,
    onRevoke,
  }: {
    row: Row;
    onPermission: (row: Row, permission: Permission) => void;
    onRevoke: (grant: GrantRecord) => void;
  }) {
    return (
      <AccessRow
        team={row.kind === 'team'}
        name={row.label}
        sub={
          row.kind === 'team' ? (
            <span className="text-muted">Team</span>
          ) : row.delivered ? (
            <span className="text-success org-state">
              <Check size={13} aria-hidden="true" /> Key delivered
            </span>
          ) : (
            <span className="text-warning org-state">
              <Clock size={13} aria-hidden="true" /> Awaiting key
            </span>
          )
        }
        you={row.self}
      >
        {row.self ? (
          <span className="org-row-aside text-muted">{capitalize(row.grant.permission)}</span>
        ) : (
          <div className="org-row-controls">
            <PermissionSelector
              value={row.grant.permission}
              onChange={(p) => onPermission(row, p)}
              label={`Permission for ${row.label}`}
            />
            <button
              type="button"
              className="btn btn-ghost btn-sm org-icon-danger"
              aria-label="Revoke access"
              title="Revoke access"
              onClick={() => onRevoke(row.grant)}
            >
              <Trash2 size={15} aria-hidden="true" />
            </button>
          </div>
        )}
      </AccessRow>
    );
  },
  (a, b) =>
    a.onPermission === b.onPermission &&
    a.onRevoke === b.onRevoke &&
    a.row.grant.id === b.row.grant.id &&
    a.row.grant.permission === b.row.grant.permission &&
    a.row.grant.userId === b.row.grant.userId &&
    a.row.grant.teamId === b.row.grant.teamId &&
    a.row.kind === b.row.kind &&
    a.row.label === b.row.label &&
    a.row.delivered === b.row.delivered &&
    a.row.self === b.row.self &&
    a.row.member?.encPublicKey === b.row.member?.encPublicKey,
);

const PersonRow = memo(
  function PersonRow({
    member,
    value,
    onPick,
    onAdd,
  }: {
    member: MemberRecord;
    value: Permission;
    onPick: (key: string, permission: Permission) => void;
    onAdd: (member: MemberRecord, permission: Permission) => void;
  }) {
    return (
      <AccessRow
        name={member.email}
        sub={
          member.encPublicKey ? null : (
            <span className="text-muted">Will receive access once they sign in</span>
          )
        }
      >
        <AddControls
          name={member.email}
          value={value}
          onPick={(p) => onPick(`u:${member.userId}`, p)}
          onAdd={() => onAdd(member, value)}
        />
      </AccessRow>
    );
  },
  (a, b) =>
    a.value === b.value &&
    a.onPick === b.onPick &&
    a.onAdd === b.onAdd &&
    a.member.userId === b.member.userId &&
    a.member.email === b.member.email &&
    a.member.encPublicKey === b.member.encPublicKey,
);

const TeamRow = memo(
  function TeamRow({
    team,
    value,
    onPick,
    onAdd,
  }: {
    team: TeamRecord;
    value: Permission;
    onPick: (key: string, permission: Permission) => void;
    onAdd: (team: TeamRecord, permission: Permission) => void;
  }) {
    return (
      <AccessRow
        team
        name={team.name}
        sub={<span className="text-muted">{memberCount(team.memberIds.length)}</span>}
      >
        <AddControls
          name={team.name}
          value={value}
          onPick={(p) => onPick(`t:${team.id}`, p)}
          onAdd={() => onAdd(team, value)}
        />
      </AccessRow>
    );
  },
  (a, b) =>
    a.value === b.value &&
    a.onPick === b.onPick &&
    a.onAdd === b.onAdd &&
    a.team.id === b.team.id &&
    a.team.name === b.team.name &&
    a.team.memberIds.length === b.team.memberIds.length,
);

/** Who may use one shared vault, and with which permission. */
export function ManageAccessDialog({
  open,
  vaultId,
  orgId,
  vaultName,
  onClose,
}: ManageAccessDialogProps) {
  // The lists have taken what the opening press started for them (their effects ran first).
  useEffect(() => {
    if (open) dropEarly();
  }, [open]);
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
  const { busy, exclusive } = useExclusive();
  const [picks, setPicks] = useState<Record<string, Permission>>({});
  const vaultKey = vaults.find((v) => v.id === vaultId)?.key ?? null;

  const loaded = useLoaded(
    useCallback(async (): Promise<Lists> => {
      const [listing, members, teams] = await Promise.all([
        takeEarly(early.grants(vaultId), () => api.listGrants(vaultId)),
        takeEarly(early.members(orgId), () => api.listMembers(orgId)),
        takeEarly(early.teams(orgId), () => api.listTeams(orgId)),
      ]);
      return { grants: listing.grants, userKeys: listing.userKeys ?? [], members, teams };
    }, [vaultId, orgId]),
  );
  const reload = loaded.reload;

  // One change at a time: presses while one runs are ignored.
  const change = useCallback(
    (run: () => Promise<void>, failure: string) =>
      exclusive(async () => {
        try {
          await run();
        } catch {
          toast.error(failure);
        } finally {
          reload();
          void refresh().catch(() => undefined);
        }
      }),
    [exclusive, reload, refresh],
  );

  const pick = useCallback(
    (key: string, permission: Permission) => setPicks((s) => ({ ...s, [key]: permission })),
    [],
  );

  const addPerson = useCallback(
    (member: MemberRecord, permission: Permission) =>
      void change(async () => {
        await api.upsertGrant(vaultId, await userGrantBody(vaultKey, member, permission));
      }, 'Could not add access'),
    [change, vaultId, vaultKey],
  );

  const addTeam = useCallback(
    (team: TeamRecord, permission: Permission) =>
      void change(
        () => api.upsertGrant(vaultId, { teamId: team.id, permission }),
        'Could not add team access',
      ),
    [change, vaultId],
  );

  const setPermission = useCallback(
    (row: Row, permission: Permission) => {
      if (row.grant.permission === permission) return;
      void change(async () => {
        if (row.kind === 'team') {
          await api.upsertGrant(vaultId, { teamId: row.grant.teamId!, permission });
          return;
        }
        // Sealed again to the member's current key, which an account reset may have replaced.
        const member = row.member ?? { userId: row.grant.userId! };
        await api.upsertGrant(vaultId, await userGrantBody(vaultKey, member, permission));
      }, 'Could not change permission');
    },
    [change, vaultId, vaultKey],
  );

  const revoke = useCallback(
    (grant: GrantRecord) =>
      void change(() => api.revokeGrant(vaultId, grant.id), 'Could not revoke access'),
    [change, vaultId],
  );

  const data = loaded.value;
  const view = useMemo(
    () => (data ? accessView(data.grants, data.userKeys, data.members, data.teams, email) : null),
    [data, email],
  );
  // Organisations of hundreds: the first screenful at once, shared by the lists from the top
  // (a list under a long one starts empty), and the rest of each list after it is painted.
  const grantedCount = view?.rows.length ?? 0;
  const peopleCount = view?.membersWithout.length ?? 0;
  const grantedShown = useGrowingCount(grantedCount);
  const peopleShown = useGrowingCount(peopleCount, grantedCount);
  const teamsShown = useGrowingCount(view?.teamsWithout.length ?? 0, grantedCount + peopleCount);

  return (
    <>
      {loaded.failed ? (
        <Alert>{LOAD_ACCESS_FAILED}</Alert>
      ) : !view ? (
        <div className="org-loading" role="status" aria-label="Loading">
          <Spinner size={20} />
        </div>
      ) : (
        // Every control inactive as one while a change runs.
        <fieldset
          className="org-fieldset access-body"
          disabled={busy}
          aria-busy={busy || undefined}
        >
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
                {view.rows.slice(0, grantedShown).map((row) => (
                  <GrantedRow
                    key={row.grant.id}
                    row={row}
                    onPermission={setPermission}
                    onRevoke={revoke}
                  />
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
                {view.membersWithout.slice(0, peopleShown).map((m) => (
                  <PersonRow
                    key={m.userId}
                    member={m}
                    value={picks[`u:${m.userId}`] ?? 'read'}
                    onPick={pick}
                    onAdd={addPerson}
                  />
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
                  {view.teamsWithout.slice(0, teamsShown).map((t) => (
                    <TeamRow
                      key={t.id}
                      team={t}
                      value={picks[`t:${t.id}`] ?? 'read'}
                      onPick={pick}
                      onAdd={addTeam}
                    />
                  ))}
                </ul>
              )}
            </section>
          ) : null}
        </fieldset>
      )}
    </>
  );
}
