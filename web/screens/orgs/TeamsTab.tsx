import { useCallback, useState, type FormEvent } from 'react';
import { Check, Plus, Trash2, Users } from 'lucide-react';
import { api, type MemberRecord, type TeamRecord } from '../../api';
import type { OrgSummary } from '../../vault';
import { toast } from '../notifications';
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Input } from '../ui/Field';
import { Spinner } from '../ui/Spinner';
import { useExclusive } from '../ui/useExclusive';
import { memberCount } from './orgRules';
import { TabHead } from './TabHead';
import { useLoaded } from './useLoaded';

export function TeamsTab({ org, admin }: { org: OrgSummary; admin: boolean }) {
  const [name, setName] = useState('');
  const { busy, exclusive } = useExclusive();

  const loaded = useLoaded(
    useCallback(async () => {
      const [teams, members] = await Promise.all([api.listTeams(org.id), api.listMembers(org.id)]);
      return { teams, members };
    }, [org.id]),
  );
  const failed = loaded.failed;
  const teams: TeamRecord[] | null = failed ? [] : (loaded.value?.teams ?? null);
  const members: MemberRecord[] = loaded.value?.members ?? [];

  async function act(run: () => Promise<void>, failure: string) {
    await exclusive(async () => {
      try {
        await run();
      } catch {
        toast.error(failure);
      } finally {
        loaded.reload();
      }
    });
  }

  function addTeam(e?: FormEvent) {
    e?.preventDefault();
    const trimmed = name.trim();
    if (!trimmed) return;
    void act(async () => {
      await api.createTeam(org.id, { name: trimmed });
      setName('');
    }, 'Could not create team');
  }

  return (
    <div className="console-tab">
      <TabHead title="Teams" subtitle="Grant vault access to a whole team at once." />
      {admin ? (
        <form className="team-add" onSubmit={addTeam} noValidate>
          <Input
            aria-label="New team name"
            placeholder="New team name"
            value={name}
            onChange={(e) => setName(e.target.value)}
            autoComplete="off"
          />
          <Button type="submit" variant="secondary" disabled={!name.trim() || busy}>
            <Plus size={14} aria-hidden="true" />
            Add
          </Button>
        </form>
      ) : null}
      {failed ? <Alert>Could not load teams.</Alert> : null}
      {teams === null ? (
        <div className="org-loading" role="status" aria-label="Loading">
          <Spinner size={20} />
        </div>
      ) : teams.length === 0 && !failed ? (
        <div className="org-empty">
          <Users size={22} aria-hidden="true" />
          <p className="org-strong">No teams yet</p>
          <p className="text-caption text-muted">Create a team to grant vault access to a group.</p>
        </div>
      ) : (
        <ul className="team-cards">
          {teams.map((t) => (
            <li key={t.id} className="team-card">
              <div className="team-card-head">
                <Users size={16} aria-hidden="true" />
                <h4 className="org-strong team-name">{t.name}</h4>
                {admin ? (
                  <button
                    type="button"
                    className="btn btn-ghost btn-sm org-icon-danger"
                    aria-label="Delete team"
                    title="Delete team"
                    disabled={busy}
                    onClick={() =>
                      void act(() => api.deleteTeam(org.id, t.id), 'Could not delete team')
                    }
                  >
                    <Trash2 size={15} aria-hidden="true" />
                  </button>
                ) : (
                  <span className="text-caption text-muted">{memberCount(t.memberIds.length)}</span>
                )}
              </div>
              {admin ? (
                <div className="team-chips" role="group" aria-label={`Members of ${t.name}`}>
                  {members.map((m) => {
                    const inTeam = t.memberIds.includes(m.userId);
                    return (
                      <button
                        key={m.userId}
                        type="button"
                        className={`team-chip${inTeam ? ' is-on' : ''}`}
                        aria-pressed={inTeam}
                        disabled={busy}
                        onClick={() =>
                          void act(
                            () =>
                              inTeam
                                ? api.removeTeamMember(org.id, t.id, m.userId)
                                : api.addTeamMember(org.id, t.id, m.userId),
                            'Could not update team membership',
                          )
                        }
                      >
                        {inTeam ? <Check size={12} aria-hidden="true" /> : null}
                        {m.email}
                      </button>
                    );
                  })}
                </div>
              ) : null}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
