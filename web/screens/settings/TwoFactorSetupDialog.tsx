import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Check, Copy, ShieldCheck } from 'lucide-react';
import { api as serviceApi } from '../../api';
import { useVault } from '../../vault';
import { toast } from '../notifications';
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Field, Input } from '../ui/Field';
import { Modal } from '../ui/Modal';
import { Spinner } from '../ui/Spinner';

export type TwoFactorApi = Pick<typeof serviceApi, 'mfaSetup' | 'mfaEnable'>;

/** Digits only, at most six: what an authenticator shows. */
export function filterSixDigits(text: string): string {
  return text.replace(/\D/g, '').slice(0, 6);
}

type Step =
  | { kind: 'loading' }
  | { kind: 'scan'; secret: string; qrDataUri: string }
  | { kind: 'backup'; codes: string[] };

export function TwoFactorSetupDialog({
  open,
  onClose,
  client = serviceApi,
}: {
  open: boolean;
  onClose: () => void;
  client?: TwoFactorApi;
}) {
  // The steps mount with the dialog's contents, so every opening starts a new setup.
  return (
    <Modal open={open} onClose={onClose} title="Two-factor authentication" size="sm">
      <TwoFactorSetupSteps onClose={onClose} client={client} />
    </Modal>
  );
}

function TwoFactorSetupSteps({ onClose, client }: { onClose: () => void; client: TwoFactorApi }) {
  const { setMfaEnabled, copyToClipboard } = useVault();
  const [step, setStep] = useState<Step>({ kind: 'loading' });
  const [code, setCode] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState('');
  const [secretCopied, setSecretCopied] = useState(false);
  const codeRef = useRef<HTMLInputElement>(null);
  const onCloseRef = useRef(onClose);
  useEffect(() => {
    onCloseRef.current = onClose;
  }, [onClose]);

  useEffect(() => {
    let live = true;
    client.mfaSetup().then(
      ({ secret, qrDataUri }) => {
        if (live) setStep({ kind: 'scan', secret, qrDataUri });
      },
      () => {
        if (!live) return;
        toast.error('Could not start 2FA setup');
        onCloseRef.current();
      },
    );
    return () => {
      live = false;
    };
  }, [client]);

  useEffect(() => {
    if (step.kind === 'scan') codeRef.current?.focus();
  }, [step.kind]);

  async function enable(e: FormEvent) {
    e.preventDefault();
    if (code.length !== 6 || working) return;
    setWorking(true);
    setError('');
    try {
      const { backupCodes } = await client.mfaEnable(code.trim());
      setMfaEnabled(true);
      setStep({ kind: 'backup', codes: backupCodes });
    } catch {
      setError('That code did not verify. Enter the current 6-digit code.');
    } finally {
      setWorking(false);
    }
  }

  return (
    <>
      {step.kind === 'loading' ? (
        <div className="settings-loading">
          <Spinner size={20} />
          <span className="sr-only">Starting setup</span>
        </div>
      ) : step.kind === 'scan' ? (
        <form className="settings-mfa" onSubmit={(e) => void enable(e)}>
          <p>Scan this code with your authenticator app, then enter the 6-digit code it shows.</p>
          <div className="settings-qr">
            <img src={step.qrDataUri} alt="Two-factor QR code" width={168} height={168} />
          </div>
          <button
            type="button"
            className="settings-mfa-secret mono"
            aria-label={`Copy secret ${step.secret}`}
            data-testid="mfa-secret"
            onClick={() => {
              void copyToClipboard(step.secret, 'Secret copied').then(() => setSecretCopied(true));
            }}
          >
            <span>{step.secret}</span>
            {secretCopied ? (
              <Check size={14} aria-hidden="true" className="text-success" />
            ) : (
              <Copy size={14} aria-hidden="true" />
            )}
          </button>
          <Field label="Enter the 6-digit code" htmlFor="mfa-setup-code">
            <Input
              ref={codeRef}
              id="mfa-setup-code"
              mono
              inputMode="numeric"
              autoComplete="one-time-code"
              maxLength={6}
              placeholder="123456"
              value={code}
              onChange={(e) => setCode(filterSixDigits(e.currentTarget.value))}
            />
          </Field>
          {error ? <Alert tone="danger">{error}</Alert> : null}
          <Button type="submit" block disabled={code.length !== 6} loading={working}>
            {working ? null : <ShieldCheck size={16} aria-hidden="true" />}
            Enable two-factor
          </Button>
        </form>
      ) : (
        <div className="settings-mfa">
          <div className="settings-mfa-done">
            <span className="settings-tile settings-tile-on" aria-hidden="true">
              <ShieldCheck size={20} />
            </span>
            <h3 className="text-h3">Two-factor is on</h3>
            <p className="text-muted">
              Save these backup codes somewhere safe. Each works once if you lose your
              authenticator. They are shown only now.
            </p>
          </div>
          <ul className="settings-backup-codes mono" aria-label="Backup codes">
            {step.codes.map((c) => (
              <li key={c}>{c}</li>
            ))}
          </ul>
          <div className="modal-actions">
            <Button
              variant="secondary"
              onClick={() => void copyToClipboard(step.codes.join('\n'), 'Backup codes copied')}
            >
              Copy codes
            </Button>
            <Button onClick={onClose}>Done</Button>
          </div>
        </div>
      )}
    </>
  );
}
