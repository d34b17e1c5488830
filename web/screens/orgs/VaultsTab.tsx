import { FolderLock } from 'lucide-react';
import { useVault, type OrgSummary } from '../../vault';
import { SHARED_VAULT_LABEL } from '../shell/navigation';
import { titleCase } from './orgRules';
import { TabHead } from './TabHead';

export function VaultsTab({ org }: { org: OrgSummary }) {
  const { vaults } = useVault();
  const own = vaults.filter((v) => v.orgId === org.id);
  return (
    <div className="console-tab">
      <TabHead
        title="Vaults & Access"
        subtitle="Shared vaults in this organization. Open one to manage who can use it."
      />
      {own.length === 0 ? (
        <div className="org-empty">
          <FolderLock size={22} aria-hidden="true" />
          <p className="org-strong">No shared vaults yet</p>
          <p className="text-caption text-muted">
            Create one from the sidebar under this organization.
          </p>
        </div>
      ) : (
        <ul className="org-rows">
          {own.map((v) => (
            <li key={v.id} className="org-row">
              <span className="org-tile" aria-hidden="true">
                <FolderLock size={16} />
              </span>
              <div className="org-row-main">
                <span className="org-row-title">{v.awaitingKey ? SHARED_VAULT_LABEL : v.name}</span>
                <span className="text-caption text-muted">
                  {v.awaitingKey
                    ? 'Awaiting key delivery'
                    : titleCase(`Your access: ${v.permission ?? 'read'}`)}
                </span>
              </div>
            </li>
          ))}
        </ul>
      )}
      <p className="text-caption text-muted console-foot">
        Use “Manage access” on a shared vault (from its detail view or the sidebar) to add people
        and teams.
      </p>
    </div>
  );
}
