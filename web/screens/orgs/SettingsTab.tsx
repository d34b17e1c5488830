import { useEffect, useState, type FormEvent } from 'react';
import { api } from '../../api';
import { useVault, type OrgSummary } from '../../vault';
import { toast } from '../notifications';
import { Button } from '../ui/Button';
import { Field, Input } from '../ui/Field';
import { useExclusive } from '../ui/useExclusive';
import { recoveryKeyPreview } from './orgRules';
import { TabHead } from './TabHead';

export function SettingsTab({ org }: { org: OrgSummary }) {
  const { refresh } = useVault();
  // What the service last said; the form compares against it.
  const [current, setCurrent] = useState({ name: org.name, flag: org.memberVaultCreation });
  const [name, setName] = useState(org.name);
  const [flag, setFlag] = useState(org.memberVaultCreation);
  const [recoveryKey, setRecoveryKey] = useState<string | null>(null);
  const { busy: saving, exclusive } = useExclusive();

  useEffect(() => {
    let live = true;
    api
      .getOrg(org.id)
      .then((o) => {
        if (!live) return;
        setCurrent({ name: o.name, flag: o.memberVaultCreation });
        setName(o.name);
        setFlag(o.memberVaultCreation);
        setRecoveryKey(o.recoveryPublicKey ?? '');
      })
      .catch(() => undefined);
    return () => {
      live = false;
    };
  }, [org.id]);

  const trimmed = name.trim();
  const changed = trimmed !== current.name || flag !== current.flag;

  async function save(e?: FormEvent) {
    e?.preventDefault();
    if (!changed) return;
    // A blanked name keeps the current one; the flag is saved either way.
    const next = { name: trimmed || current.name, memberVaultCreation: flag };
    await exclusive(async () => {
      try {
        await api.updateOrg(org.id, next);
        setCurrent({ name: next.name, flag });
        setName(next.name);
        await refresh().catch(() => undefined);
        toast.success('Settings saved');
      } catch {
        toast.error('Could not save settings');
      }
    });
  }

  return (
    <div className="console-tab">
      <TabHead
        title="Settings"
        subtitle="Organization name, member permissions, and recovery key."
      />
      <form className="org-form" onSubmit={(e) => void save(e)} noValidate>
        <Field label="Name" htmlFor="org-settings-name">
          <Input
            id="org-settings-name"
            maxLength={200}
            value={name}
            onChange={(e) => setName(e.target.value)}
            autoComplete="off"
          />
        </Field>
        <label className="org-check-card">
          <input type="checkbox" checked={flag} onChange={(e) => setFlag(e.target.checked)} />
          <span>
            <span className="org-strong">Members can create shared vaults</span>
            <span className="text-caption text-muted">
              When off, only admins may create vaults in this org.
            </span>
          </span>
        </label>
        <div className="org-key-box">
          <span className="text-label">Recovery public key</span>
          <code className="mono org-key-preview">
            {recoveryKey === null ? '…' : recoveryKeyPreview(recoveryKey)}
          </code>
          <span className="text-caption text-muted">
            Vault keys are sealed to this key for recovery. The private key lives only in the Org
            Recovery Kit.
          </span>
        </div>
        <div className="modal-actions">
          <Button type="submit" loading={saving} disabled={!changed}>
            Save changes
          </Button>
        </div>
      </form>
    </div>
  );
}
