import { useState, type FormEvent } from 'react';
import { Check, Copy, Eye, EyeOff, Info, KeyRound, UserRound } from 'lucide-react';
import { useVault } from '../../vault';
import { Button } from '../ui/Button';
import { Input } from '../ui/Field';
import { DeleteAccountDialog } from './DeleteAccountDialog';
import { TabHeading } from './SettingsDialog';

/** A Secret Key's length, masked without telling its characters. */
const MASK = '•'.repeat(34);

export function AccountTab() {
  const { email, revealSecretKey, copyToClipboard } = useVault();
  const [password, setPassword] = useState('');
  const [working, setWorking] = useState(false);
  const [error, setError] = useState('');
  const [secretKey, setSecretKey] = useState<string | null>(null);
  const [shown, setShown] = useState(false);
  const [copied, setCopied] = useState(false);
  const [deleting, setDeleting] = useState(false);

  async function reveal(e: FormEvent) {
    e.preventDefault();
    if (password === '' || working) return;
    setWorking(true);
    setError('');
    try {
      const key = await revealSecretKey(password);
      if (!key) throw new Error('');
      setSecretKey(key);
      setShown(false);
      setPassword('');
    } catch (err) {
      setError((err as Error)?.message || 'Could not reveal the Secret Key');
    } finally {
      setWorking(false);
    }
  }

  async function copyKey() {
    if (!secretKey) return;
    await copyToClipboard(secretKey, 'Secret Key copied');
    setCopied(true);
  }

  return (
    <div className="settings-tab">
      <TabHeading title="Your account" subtitle="The identity you use to sign in." />

      <div className="card settings-card settings-identity">
        <span className="settings-tile" aria-hidden="true">
          <UserRound size={18} />
        </span>
        <div className="settings-card-text">
          <div className="settings-email">{email}</div>
          <div className="text-caption text-muted">Personal account</div>
        </div>
      </div>

      <div className="settings-row">
        <span className="text-label text-muted">Sign-in address</span>
        <span className="mono settings-origin">{window.location.origin}</span>
      </div>

      <div className="alert alert-info" role="note">
        <Info size={16} aria-hidden="true" />
        <div>
          Your Secret Key lives only on your enrolled devices and in your Emergency Kit. We never
          store it, so keep that kit safe.
        </div>
      </div>

      <section className="card settings-card-block" aria-labelledby="secret-key-title">
        <div className="settings-card-title">
          <KeyRound size={16} aria-hidden="true" />
          <h4 id="secret-key-title" className="text-label">
            Secret Key
          </h4>
        </div>
        {secretKey === null ? (
          <>
            <p className="text-muted">
              Enter your master password to view the Secret Key saved on this device.
            </p>
            <form className="settings-inline-form" onSubmit={(e) => void reveal(e)}>
              <Input
                type="password"
                aria-label="Master password"
                placeholder="Master password"
                autoComplete="off"
                value={password}
                onChange={(e) => setPassword(e.currentTarget.value)}
              />
              <Button
                type="submit"
                variant="secondary"
                disabled={password === ''}
                loading={working}
              >
                Reveal
              </Button>
            </form>
            {error ? (
              <p className="text-danger text-label" role="alert">
                {error}
              </p>
            ) : null}
          </>
        ) : (
          <>
            <div className="settings-secret">
              <span className="mono settings-secret-value" data-testid="secret-key-value">
                {shown ? secretKey : MASK}
              </span>
              <button
                type="button"
                className="btn btn-ghost btn-sm settings-icon-button"
                aria-label={shown ? 'Hide Secret Key' : 'Show Secret Key'}
                onClick={() => setShown((s) => !s)}
              >
                {shown ? (
                  <EyeOff size={16} aria-hidden="true" />
                ) : (
                  <Eye size={16} aria-hidden="true" />
                )}
              </button>
              <button
                type="button"
                className="btn btn-ghost btn-sm settings-icon-button"
                aria-label="Copy Secret Key"
                onClick={() => void copyKey()}
              >
                {copied ? (
                  <Check size={16} aria-hidden="true" className="text-success" />
                ) : (
                  <Copy size={16} aria-hidden="true" />
                )}
              </button>
            </div>
            <p className="text-caption text-muted">
              Keep this private. Anyone with your Secret Key and master password can open your
              vault.
            </p>
          </>
        )}
      </section>

      <section className="card settings-danger" aria-labelledby="danger-zone-title">
        <h4 id="danger-zone-title" className="text-label text-danger">
          Danger zone
        </h4>
        <div className="settings-danger-row">
          <div>
            <div className="settings-danger-name">Delete account</div>
            <p className="text-caption text-muted">
              Permanently delete your account, vaults, items, Sends and devices. This cannot be
              undone.
            </p>
          </div>
          <Button variant="destructive" size="sm" onClick={() => setDeleting(true)}>
            Delete account
          </Button>
        </div>
      </section>

      <DeleteAccountDialog open={deleting} onClose={() => setDeleting(false)} />
    </div>
  );
}
