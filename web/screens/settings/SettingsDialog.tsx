import { useState } from 'react';
import { Download, MonitorSmartphone, ShieldCheck, UserRound, type LucideIcon } from 'lucide-react';
import { Modal } from '../ui/Modal';
import { AccountTab } from './AccountTab';
import { DevicesTab } from './DevicesTab';
import { ImportTab } from './ImportTab';
import { SecurityTab } from './SecurityTab';
import './settings.css';

export type SettingsTab = 'account' | 'devices' | 'security' | 'import';

const TABS: { id: SettingsTab; label: string; icon: LucideIcon }[] = [
  { id: 'account', label: 'Account', icon: UserRound },
  { id: 'devices', label: 'Devices', icon: MonitorSmartphone },
  { id: 'security', label: 'Security', icon: ShieldCheck },
  { id: 'import', label: 'Import data', icon: Download },
];

/**
 * Account, devices, security and import. The chosen tab is state of this component, which the
 * unlocked shell keeps mounted, so it survives closing and reopening until the vault locks; the
 * tabs' own contents unmount with the dialog, so a revealed Secret Key does not.
 */
export function SettingsDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const [tab, setTab] = useState<SettingsTab>('account');

  // The tabs stand in a column, or two by two on a narrow screen: both arrow pairs move along.
  function onKeyDown(e: React.KeyboardEvent<HTMLDivElement>) {
    const at = TABS.findIndex((t) => t.id === tab);
    const to: Record<string, number> = {
      ArrowDown: at + 1,
      ArrowRight: at + 1,
      ArrowUp: at + TABS.length - 1,
      ArrowLeft: at + TABS.length - 1,
      Home: 0,
      End: TABS.length - 1,
    };
    if (!(e.key in to)) return;
    e.preventDefault();
    const next = TABS[to[e.key] % TABS.length];
    setTab(next.id);
    document.getElementById(`settings-tab-${next.id}`)?.focus();
  }

  return (
    <Modal open={open} onClose={onClose} title="Settings" size="lg" className="settings-modal">
      <div className="settings-frame">
        <div
          className="settings-nav"
          role="tablist"
          aria-label="Settings sections"
          aria-orientation="vertical"
          onKeyDown={onKeyDown}
        >
          {TABS.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              id={`settings-tab-${id}`}
              type="button"
              role="tab"
              aria-selected={tab === id}
              aria-controls="settings-panel"
              tabIndex={tab === id ? 0 : -1}
              className="settings-nav-entry"
              onClick={() => setTab(id)}
            >
              <Icon size={16} aria-hidden="true" />
              {label}
            </button>
          ))}
        </div>
        <div
          className="settings-content"
          id="settings-panel"
          role="tabpanel"
          aria-labelledby={`settings-tab-${tab}`}
          tabIndex={0}
        >
          {tab === 'account' ? <AccountTab /> : null}
          {tab === 'devices' ? <DevicesTab /> : null}
          {tab === 'security' ? <SecurityTab /> : null}
          {tab === 'import' ? <ImportTab /> : null}
        </div>
      </div>
    </Modal>
  );
}

/** The heading and one-line subtitle every tab opens with. */
export function TabHeading({ title, subtitle }: { title: string; subtitle: string }) {
  return (
    <div className="settings-heading">
      <h3 className="text-h3">{title}</h3>
      <p className="text-muted">{subtitle}</p>
    </div>
  );
}
