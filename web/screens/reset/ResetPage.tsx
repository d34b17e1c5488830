import { useState, type FormEvent } from 'react';
import { ArrowRight, KeyRound, Mail, ShieldCheck, TriangleAlert } from 'lucide-react';
import { api } from '../../api';
import { rememberSecretKey } from '../../desktop';
import { useVault, type RegistrationResult } from '../../vault';
import { Invalid } from '../join/JoinPage';
import { matchesMaskedEmail } from '../join/pageRules';
import { useLinkPage } from '../join/useLinkPage';
import { EmergencyKit } from '../kit/EmergencyKit';
import { SendShell } from '../send-shell';
import { Alert } from '../ui/Alert';
import { AuthField } from '../ui/AuthField';
import { Button } from '../ui/Button';
import { Input } from '../ui/Field';
import { Spinner } from '../ui/Spinner';
import { NewPasswordFields, newPasswordReady } from '../ui/NewPasswordFields';
import { useExclusive } from '../ui/useExclusive';
import '../join/join.css';

export const ADDRESS_MISMATCH = 'That email does not match the invited address on this reset link.';
export const RESET_FAILED = 'Could not reset your account. The link may have expired or been used.';

type PageState = 'loading' | 'invalid' | 'warn' | 'kit';

/** Setting new credentials for an account an administrator reset. */
export function ResetPage() {
  const { completeAccountReset } = useVault();
  const link = useLinkPage((t) => api.getAccountResetMeta(t));
  const { token, meta, live } = link;
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [acknowledged, setAcknowledged] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { busy, exclusive } = useExclusive();
  const [kit, setKit] = useState<RegistrationResult | null>(null);
  const state: PageState = link.invalid ? 'invalid' : !meta ? 'loading' : kit ? 'kit' : 'warn';

  const masked = meta?.email ?? '';
  const matches = matchesMaskedEmail(email, masked);
  const mismatch = email.trim() !== '' && !matches;
  const canReset = !busy && acknowledged && matches && newPasswordReady(password, confirmation);

  async function submit(e?: FormEvent) {
    e?.preventDefault();
    await exclusive(async () => {
      if (!matches) {
        setError(ADDRESS_MISMATCH);
        return;
      }
      if (!canReset) return;
      setError(null);
      try {
        const result = await completeAccountReset(email.trim().toLowerCase(), password, token);
        await rememberSecretKey(result.email, result.secretKey);
        if (live.current) setKit(result);
      } catch {
        if (live.current) setError(RESET_FAILED);
      }
    });
  }

  if (state === 'kit' && kit)
    return <EmergencyKit kit={kit} onContinue={() => window.location.assign('/')} />;

  return (
    <SendShell
      badge="Account reset"
      footer="Your master password and Secret Key never leave this device."
    >
      <div className="card send-card join-card">
        {state === 'loading' ? (
          <div className="receive-loading" role="status">
            <Spinner size={22} />
            <p>Loading your reset link…</p>
          </div>
        ) : state === 'invalid' || !meta ? (
          <Invalid
            heading="This reset link is not valid"
            text="The link may have expired or already been used. Ask an admin to send a new reset link."
          />
        ) : (
          <form className="send-stack" onSubmit={(e) => void submit(e)} noValidate>
            <div className="send-head">
              <span className="send-tile" aria-hidden="true">
                <KeyRound size={20} />
              </span>
              <div>
                <h1 className="text-h1">Reset your account</h1>
                <p>
                  Set new credentials for {meta.orgName}. You will get a brand-new Secret Key and
                  Emergency Kit.
                </p>
              </div>
            </div>
            <AuthField
              label="Your email"
              htmlFor="reset-email"
              hint={`Confirm the address this link was sent to (${masked}).`}
              hintId="reset-email-hint"
            >
              <div className="input-adorned">
                <Mail size={16} aria-hidden="true" className="input-adorn-left" />
                <Input
                  id="reset-email"
                  type="email"
                  className="input-with-left"
                  autoComplete="username"
                  placeholder="you@example.com"
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                  invalid={mismatch}
                  aria-describedby="reset-email-hint"
                  autoFocus
                />
              </div>
            </AuthField>
            <div className="alert alert-warning reset-warning" role="note">
              <TriangleAlert size={16} aria-hidden="true" />
              <div>
                <p className="reset-warning-title">Your personal vaults will be lost</p>
                <p>
                  A reset replaces the keys that decrypt your data. Any PERSONAL vaults on this
                  account become permanently undecryptable: not even we can recover them, because we
                  never had the keys. Shared organization vaults come back once an admin re-delivers
                  their keys. Continue only if you have lost your master password or Secret Key and
                  accept this.
                </p>
                <label className="reset-ack">
                  <input
                    type="checkbox"
                    checked={acknowledged}
                    onChange={(e) => setAcknowledged(e.target.checked)}
                  />
                  I understand my personal vaults will be permanently lost.
                </label>
              </div>
            </div>
            <NewPasswordFields
              ids={{ password: 'reset-password', confirmation: 'reset-confirm' }}
              labels={{
                password: 'New master password',
                confirmation: 'Confirm new master password',
              }}
              password={password}
              confirmation={confirmation}
              onPassword={setPassword}
              onConfirmation={setConfirmation}
              disabled={!acknowledged}
            />
            {error ? <Alert className="fade-in">{error}</Alert> : null}
            <Button type="submit" size="lg" block loading={busy} disabled={!canReset}>
              {busy ? 'Resetting' : 'Reset account'}
              {busy ? null : <ArrowRight size={16} aria-hidden="true" />}
            </Button>
            <p className="join-note text-caption text-muted">
              <ShieldCheck size={14} aria-hidden="true" />
              Your new keys are generated on this device. We only see ciphertext.
            </p>
          </form>
        )}
      </div>
    </SendShell>
  );
}
