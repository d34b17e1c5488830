import { useEffect, useRef, useState, type FormEvent } from 'react';
import { TriangleAlert } from 'lucide-react';
import { useVault } from '../../vault';
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Field, Input } from '../ui/Field';
import { Modal } from '../ui/Modal';
import { canSubmitDeletion, deletionSecretKey, filterMfaInput } from './deletion';

export function DeleteAccountDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  // Closing is refused while the request runs; the form reports that up here.
  const [working, setWorking] = useState(false);
  // The form mounts with the dialog's contents, so every opening starts cleared.
  return (
    <Modal
      open={open}
      onClose={working ? () => undefined : onClose}
      title="Delete account"
      size="md"
    >
      <DeleteAccountForm onClose={onClose} working={working} setWorking={setWorking} />
    </Modal>
  );
}

function DeleteAccountForm({
  onClose,
  working,
  setWorking,
}: {
  onClose: () => void;
  working: boolean;
  setWorking: (w: boolean) => void;
}) {
  const { email, savedSecretKey, deleteAccount } = useVault();
  const [masterPassword, setMasterPassword] = useState('');
  const [secretKey, setSecretKey] = useState('');
  const [mfaCode, setMfaCode] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [saved, setSaved] = useState<string | null>(null);
  const [secretKeyShown, setSecretKeyShown] = useState(false);
  const [mfaShown, setMfaShown] = useState(false);
  const [message, setMessage] = useState('');
  const mfaRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    void savedSecretKey().then((key) => {
      if (!live) return;
      setSaved(key);
      if (!key) setSecretKeyShown(true);
    });
    return () => {
      live = false;
    };
  }, [savedSecretKey]);

  useEffect(() => {
    if (mfaShown) mfaRef.current?.focus();
  }, [mfaShown]);

  const ready = canSubmitDeletion({
    masterPassword,
    confirmation,
    secretKey,
    mfaCode,
    secretKeyShown,
    mfaShown,
    working,
  });

  async function submit(e: FormEvent) {
    e.preventDefault();
    if (!ready) return;
    setWorking(true);
    setMessage('');
    try {
      // The saved key may have gone since the dialog opened; ask again rather than trust it.
      const stillSaved = secretKeyShown ? null : await savedSecretKey();
      const key = deletionSecretKey(secretKeyShown, secretKey, stillSaved ?? saved);
      if (key === '') {
        setSecretKeyShown(true);
        setMessage('Enter your Secret Key from your Emergency Kit.');
        return;
      }
      const outcome = await deleteAccount({
        masterPassword,
        secretKey: key,
        mfaCode: mfaShown ? mfaCode.trim() : undefined,
      });
      if (outcome.ok) return;
      if (outcome.reason === 'mfa_required') setMfaShown(true);
      if (outcome.reason === 'invalid_mfa_code') setMfaCode('');
      setMessage(outcome.message);
    } catch {
      setMessage('Something went wrong on our side. Nothing was deleted. Try again shortly.');
    } finally {
      setWorking(false);
    }
  }

  return (
    <form className="settings-delete" onSubmit={(e) => void submit(e)}>
      <div className="alert alert-danger" role="note">
        <TriangleAlert size={16} aria-hidden="true" />
        <div>
          <strong>This cannot be undone.</strong>
          <p>
            {`Deleting ${email ?? 'this account'} permanently removes all of your vaults, items, Sends and signed-in devices. We cannot recover them, and neither can you. Shared organization vaults owned by other people stay with them.`}
          </p>
        </div>
      </div>

      <Field label="Master password" htmlFor="delete-master-password">
        <Input
          id="delete-master-password"
          type="password"
          placeholder="Your master password"
          autoComplete="off"
          value={masterPassword}
          onChange={(e) => setMasterPassword(e.currentTarget.value)}
        />
      </Field>

      {secretKeyShown ? (
        <Field
          label="Secret Key"
          htmlFor="delete-secret-key"
          hint="This device has no Secret Key saved. It is in your Emergency Kit."
        >
          <Input
            id="delete-secret-key"
            mono
            placeholder="QX-XXXXXX-XXXXXX-XXXXX-XXXXX-XXXXX"
            autoComplete="off"
            autoCapitalize="characters"
            spellCheck={false}
            value={secretKey}
            onChange={(e) => setSecretKey(e.currentTarget.value)}
          />
        </Field>
      ) : null}

      {mfaShown ? (
        <Field label="2FA code" htmlFor="delete-mfa-code">
          <Input
            ref={mfaRef}
            id="delete-mfa-code"
            mono
            inputMode="numeric"
            autoComplete="one-time-code"
            placeholder="123456"
            value={mfaCode}
            onChange={(e) => setMfaCode(filterMfaInput(e.currentTarget.value))}
          />
        </Field>
      ) : null}

      <Field label="Type DELETE to confirm" htmlFor="delete-confirmation">
        <Input
          id="delete-confirmation"
          placeholder="DELETE"
          autoComplete="off"
          spellCheck={false}
          value={confirmation}
          onChange={(e) => setConfirmation(e.currentTarget.value)}
        />
      </Field>

      {message ? <Alert tone="danger">{message}</Alert> : null}

      <div className="modal-actions">
        <Button variant="secondary" disabled={working} onClick={onClose}>
          Cancel
        </Button>
        <Button type="submit" variant="destructive" disabled={!ready} loading={working}>
          Delete my account permanently
        </Button>
      </div>
    </form>
  );
}
