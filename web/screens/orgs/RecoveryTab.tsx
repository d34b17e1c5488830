import { useState } from 'react';
import { Check, LifeBuoy, ShieldAlert } from 'lucide-react';
import { api } from '../../api';
import { resealWithRecovery } from '../../sharing';
import { useVault, type OrgSummary } from '../../vault';
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Field, TextArea } from '../ui/Field';
import { useExclusive } from '../ui/useExclusive';
import { resealedMessage } from './orgRules';
import { TabHead } from './TabHead';

export const NOTHING_TO_RESEAL =
  'Nothing to reseal. Either the key does not match, or all members already have their keys.';
export const NOT_A_RECOVERY_KEY = 'That does not look like a valid recovery key.';

export function RecoveryTab({ org }: { org: OrgSummary }) {
  const { refresh } = useVault();
  const [text, setText] = useState('');
  const [done, setDone] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const { busy: working, exclusive } = useExclusive();

  async function reseal() {
    if (!text.trim()) return;
    await exclusive(async () => {
      setDone(null);
      setError(null);
      try {
        // The private key is used here in memory and dropped; it never goes to the service.
        const result = await resealWithRecovery(api, org.id, text.trim());
        // Off the screen as soon as it has done its work, not after the refresh below.
        setText('');
        if (result.deliveries.length === 0) {
          setDone(NOTHING_TO_RESEAL);
        } else {
          setDone(resealedMessage(result.delivered));
          await refresh().catch(() => undefined);
        }
      } catch {
        setError(NOT_A_RECOVERY_KEY);
      }
    });
  }

  return (
    <div className="console-tab">
      <TabHead
        title="Recovery"
        subtitle="Restore members who lost access by resealing vault keys from the Org Recovery Kit."
      />
      <div className="alert alert-warning" role="note">
        <ShieldAlert size={16} aria-hidden="true" />
        <div>
          The recovery private key is processed only in your browser. It is never sent to the
          server.
        </div>
      </div>
      <Field label="Recovery private key" htmlFor="recovery-key">
        <TextArea
          id="recovery-key"
          mono
          rows={3}
          className="recovery-key-input"
          placeholder="Paste the recovery private key from the Org Recovery Kit"
          value={text}
          onChange={(e) => setText(e.target.value)}
          spellCheck={false}
          autoComplete="off"
        />
      </Field>
      {done ? (
        <div className="status-box status-success" role="status">
          <Check size={16} aria-hidden="true" />
          <span>{done}</span>
        </div>
      ) : null}
      {error ? <Alert>{error}</Alert> : null}
      <div>
        <Button onClick={() => void reseal()} loading={working} disabled={!text.trim()}>
          {working ? null : <LifeBuoy size={16} aria-hidden="true" />}
          Reseal keys to members
        </Button>
      </div>
    </div>
  );
}
