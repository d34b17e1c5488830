import { useState, type KeyboardEvent, type ReactNode } from 'react';
import {
  Archive,
  Building2,
  Clock,
  FolderLock,
  KeyRound,
  Layers,
  Lock,
  Plus,
  Settings,
  Settings2,
  ShieldAlert,
  Star,
  Tags,
  Trash2,
  Wand2,
} from 'lucide-react';
import { canManageVault, useVault, type OrgSummary } from '../../vault';
import { Monogram } from '../ui/Monogram';
import { VaultMark } from '../ui/VaultMark';
import { sameNav, sidebarCounts, SHARED_VAULT_LABEL, type Nav } from './navigation';

export interface SidebarProps {
  nav: Nav;
  onNav: (nav: Nav) => void;
  onNewItem: (vaultId?: string) => void;
  onOpenGenerator: () => void;
  onOpenSettings: () => void;
  onCreateOrg: () => void;
  onNewSharedVault: (org: { id: string; name: string }) => void;
  onOpenAdminConsole: (org: OrgSummary) => void;
  onManageAccess: (vaultId: string) => void;
}

function Count({ n }: { n: number }) {
  return n > 0 ? <span className="nav-count tabular">{n}</span> : null;
}

function NavEntry({
  active,
  icon,
  label,
  onClick,
  trailing,
}: {
  active: boolean;
  icon: ReactNode;
  label: string;
  onClick: () => void;
  trailing?: ReactNode;
}) {
  return (
    <button
      type="button"
      className={`nav-entry${active ? ' is-active' : ''}`}
      aria-current={active ? 'page' : undefined}
      onClick={onClick}
    >
      <span className="nav-icon">{icon}</span>
      <span className="nav-label">{label}</span>
      {trailing}
    </button>
  );
}

function PhaseBadge() {
  return <span className="nav-badge">P2</span>;
}

export function Sidebar(props: SidebarProps) {
  const { nav, onNav } = props;
  const { email, syncing, vaults, items, orgs, lock, createVault } = useVault();
  const counts = sidebarCounts(items);
  const [naming, setNaming] = useState(false);
  const [vaultName, setVaultName] = useState('');
  const [creating, setCreating] = useState(false);
  const here = (n: Nav) => sameNav(nav, n);
  const currentVault = nav.kind === 'vault' ? nav.vaultId : undefined;

  async function finishNaming() {
    const name = vaultName.trim();
    if (name === '') {
      setNaming(false);
      setVaultName('');
      return;
    }
    if (creating) return;
    setCreating(true);
    try {
      const vault = await createVault(name);
      setNaming(false);
      setVaultName('');
      onNav({ kind: 'vault', vaultId: vault.id });
    } catch {
      // The input stays open with the name, so the user can try again.
    } finally {
      setCreating(false);
    }
  }

  function onNameKey(e: KeyboardEvent<HTMLInputElement>) {
    if (e.key === 'Enter') {
      e.preventDefault();
      void finishNaming();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      setNaming(false);
      setVaultName('');
    }
  }

  const personal = vaults.filter((v) => v.source === 'personal');
  return (
    <nav className="sidebar" aria-label="Vault navigation">
      <div className="sidebar-head">
        <VaultMark size={30} />
        <div className="sidebar-who">
          <span className="sidebar-title">Personal</span>
          <span className="sidebar-email text-caption">{email}</span>
        </div>
        {syncing ? (
          <span className="sync-dot" title="Syncing" role="status" aria-label="Syncing" />
        ) : null}
      </div>

      <button
        type="button"
        className="btn btn-primary btn-sm btn-block sidebar-new"
        onClick={() => props.onNewItem(currentVault)}
      >
        <Plus size={16} aria-hidden="true" />
        New Item
      </button>

      <div className="sidebar-scroll">
        <div className="nav-group">
          <NavEntry
            active={here({ kind: 'all' })}
            icon={<Layers size={16} aria-hidden="true" />}
            label="All Items"
            onClick={() => onNav({ kind: 'all' })}
            trailing={<Count n={counts.all} />}
          />
          <NavEntry
            active={here({ kind: 'favorites' })}
            icon={<Star size={16} aria-hidden="true" />}
            label="Favorites"
            onClick={() => onNav({ kind: 'favorites' })}
            trailing={<Count n={counts.favorites} />}
          />
          <NavEntry
            active={here({ kind: 'watchtower' })}
            icon={<ShieldAlert size={16} aria-hidden="true" />}
            label="Watchtower"
            onClick={() => onNav({ kind: 'watchtower' })}
            trailing={<PhaseBadge />}
          />
        </div>

        <div className="nav-group">
          <h2 className="nav-heading">Vaults</h2>
          {personal.map((v) => (
            <NavEntry
              key={v.id}
              active={here({ kind: 'vault', vaultId: v.id })}
              icon={<Monogram title={v.name} size="xs" />}
              label={v.name}
              onClick={() => onNav({ kind: 'vault', vaultId: v.id })}
              trailing={<Count n={counts.byVault.get(v.id) ?? 0} />}
            />
          ))}
          {naming ? (
            <input
              className="input nav-input"
              aria-label="Vault name"
              placeholder="Vault name"
              value={vaultName}
              autoFocus
              onChange={(e) => setVaultName(e.target.value)}
              onKeyDown={onNameKey}
              onBlur={() => void finishNaming()}
            />
          ) : (
            <NavEntry
              active={false}
              icon={<Plus size={16} aria-hidden="true" />}
              label="New Vault"
              onClick={() => setNaming(true)}
            />
          )}
        </div>

        {orgs.map((org) => {
          const orgVaults = vaults.filter((v) => v.orgId === org.id);
          const mayCreate =
            org.role === 'owner' || org.role === 'admin' || org.memberVaultCreation === true;
          return (
            <div className="nav-group" key={org.id}>
              <div className="org-heading">
                <Building2 size={14} aria-hidden="true" />
                <h2 className="nav-heading org-name">{org.name}</h2>
                {org.pendingDeliveries > 0 ? (
                  <span className="nav-badge is-warning tabular" title="Pending key deliveries">
                    {org.pendingDeliveries}
                  </span>
                ) : null}
                <button
                  type="button"
                  className="hover-action"
                  aria-label={`Manage ${org.name}`}
                  onClick={() => props.onOpenAdminConsole(org)}
                >
                  <Settings size={14} aria-hidden="true" />
                </button>
              </div>
              {orgVaults.length === 0 ? (
                <p className="nav-empty text-caption">No shared vaults yet</p>
              ) : (
                orgVaults.map((v) => {
                  const label = v.awaitingKey ? SHARED_VAULT_LABEL : v.name;
                  return (
                    <div className="nav-row" key={v.id}>
                      <NavEntry
                        active={here({ kind: 'vault', vaultId: v.id })}
                        icon={
                          v.awaitingKey ? (
                            <Clock size={16} aria-hidden="true" />
                          ) : (
                            <FolderLock size={16} aria-hidden="true" />
                          )
                        }
                        label={label}
                        onClick={() => onNav({ kind: 'vault', vaultId: v.id })}
                        trailing={
                          v.awaitingKey ? (
                            <span className="nav-badge is-warning">Locked</span>
                          ) : (
                            <Count n={counts.byVault.get(v.id) ?? 0} />
                          )
                        }
                      />
                      {!v.awaitingKey && canManageVault(v) ? (
                        <button
                          type="button"
                          className="hover-action"
                          aria-label={`Manage access to ${label}`}
                          title="Manage access"
                          onClick={() => props.onManageAccess(v.id)}
                        >
                          <Settings2 size={14} aria-hidden="true" />
                        </button>
                      ) : null}
                    </div>
                  );
                })
              )}
              {mayCreate ? (
                <NavEntry
                  active={false}
                  icon={<Plus size={16} aria-hidden="true" />}
                  label="New shared vault"
                  onClick={() => props.onNewSharedVault({ id: org.id, name: org.name })}
                />
              ) : null}
            </div>
          );
        })}

        <div className="nav-group">
          <NavEntry
            active={false}
            icon={<Building2 size={16} aria-hidden="true" />}
            label="New organization"
            onClick={props.onCreateOrg}
          />
        </div>

        <div className="nav-group">
          <h2 className="nav-heading">Library</h2>
          <NavEntry
            active={here({ kind: 'tags' })}
            icon={<Tags size={16} aria-hidden="true" />}
            label="Tags"
            onClick={() => onNav({ kind: 'tags' })}
            trailing={<PhaseBadge />}
          />
          <NavEntry
            active={here({ kind: 'archive' })}
            icon={<Archive size={16} aria-hidden="true" />}
            label="Archive"
            onClick={() => onNav({ kind: 'archive' })}
            trailing={<Count n={counts.archive} />}
          />
          <NavEntry
            active={here({ kind: 'trash' })}
            icon={<Trash2 size={16} aria-hidden="true" />}
            label="Recently Deleted"
            onClick={() => onNav({ kind: 'trash' })}
            trailing={<Count n={counts.trash} />}
          />
        </div>
      </div>

      <div className="sidebar-foot">
        <NavEntry
          active={false}
          icon={<Wand2 size={16} aria-hidden="true" />}
          label="Password Generator"
          onClick={props.onOpenGenerator}
        />
        <NavEntry
          active={false}
          icon={<Settings size={16} aria-hidden="true" />}
          label="Settings"
          onClick={props.onOpenSettings}
        />
        <NavEntry
          active={false}
          icon={<Lock size={16} aria-hidden="true" />}
          label="Lock now"
          onClick={() => void lock()}
        />
        <div className="sidebar-zk text-caption">
          <KeyRound size={12} aria-hidden="true" />
          <span>Zero-knowledge</span>
          <kbd className="kbd">⌘K</kbd>
        </div>
      </div>
    </nav>
  );
}
