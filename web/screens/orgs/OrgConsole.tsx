import { useEffect, useState } from 'react';
import type { OrgSummary } from '../../vault';
import { Modal } from '../ui/Modal';
import { AuditTab } from './AuditTab';
import { dropEarly, noteConsoleTab } from './earlyLoads';
import { MembersTab } from './MembersTab';
import { RecoveryTab } from './RecoveryTab';
import { SettingsTab } from './SettingsTab';
import { TeamsTab } from './TeamsTab';
import { VaultsTab } from './VaultsTab';
import './orgs.css';

export type ConsoleTab = 'members' | 'teams' | 'vaults' | 'audit' | 'settings' | 'recovery';

const TABS: { id: ConsoleTab; label: string; admin: boolean }[] = [
  { id: 'members', label: 'Members', admin: false },
  { id: 'teams', label: 'Teams', admin: false },
  { id: 'vaults', label: 'Vaults & Access', admin: false },
  { id: 'audit', label: 'Audit', admin: true },
  { id: 'settings', label: 'Settings', admin: true },
  { id: 'recovery', label: 'Recovery', admin: true },
];

export function isAdminRole(role: string): boolean {
  return role === 'owner' || role === 'admin';
}

/** The tab to show: an admin-only tab falls back to Members once the admin view is gone. */
export function visibleTab(tab: ConsoleTab, admin: boolean): ConsoleTab {
  return !admin && TABS.find((t) => t.id === tab)?.admin ? 'members' : tab;
}

export interface OrgConsoleProps {
  open: boolean;
  org: OrgSummary | null;
  onClose: () => void;
}

/** One organisation's administration: members, teams, vaults, audit, settings and recovery. */
export function OrgConsole({ open, org, onClose }: OrgConsoleProps) {
  const [chosen, setChosen] = useState<ConsoleTab>('members');
  const admin = org ? isAdminRole(org.role) : false;
  const tab = visibleTab(chosen, admin);
  // Lowering the choice itself, so a later promotion does not bring the old tab back.
  if (tab !== chosen) setChosen(tab);
  const tabs = TABS.filter((t) => admin || !t.admin);
  const shown = open && org != null;
  // The tab has taken what the opening press started for it (its effects ran before these).
  useEffect(() => {
    if (shown) dropEarly();
  }, [shown]);
  useEffect(() => noteConsoleTab(tab === 'members'), [tab]);

  return (
    <Modal
      open={shown}
      onClose={onClose}
      size="lg"
      className="org-console"
      title={org?.name ?? ''}
      description="Organization administration"
    >
      {org ? (
        <div className="console-frame">
          <nav className="console-nav" aria-label="Console sections">
            {tabs.map((t) => (
              <button
                key={t.id}
                type="button"
                className={`console-nav-entry${tab === t.id ? ' is-active' : ''}`}
                aria-current={tab === t.id ? 'page' : undefined}
                onClick={() => setChosen(t.id)}
              >
                {t.label}
              </button>
            ))}
          </nav>
          {/* Focusable, so a long list (the audit log) scrolls from the keyboard too. */}
          <div
            className="console-content"
            role="region"
            aria-label={tabs.find((t) => t.id === tab)?.label}
            tabIndex={0}
          >
            {/* Keyed by organisation: each tab loads its lists when shown. */}
            {tab === 'members' ? (
              <MembersTab key={org.id} org={org} admin={admin} />
            ) : tab === 'teams' ? (
              <TeamsTab key={org.id} org={org} admin={admin} />
            ) : tab === 'vaults' ? (
              <VaultsTab key={org.id} org={org} />
            ) : tab === 'audit' ? (
              <AuditTab key={org.id} org={org} />
            ) : tab === 'settings' ? (
              <SettingsTab key={org.id} org={org} />
            ) : (
              <RecoveryTab key={org.id} org={org} />
            )}
          </div>
        </div>
      ) : null}
    </Modal>
  );
}
