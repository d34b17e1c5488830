import { useRef, useState, type FormEvent } from 'react';
import { FolderLock } from 'lucide-react';
import { useVault } from '../../vault';
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Field, Input } from '../ui/Field';
import { Modal } from '../ui/Modal';
import { useExclusive } from '../ui/useExclusive';
import './orgs.css';

export const CREATE_SHARED_VAULT_FAILED = 'Could not create the shared vault. Please try again.';

export interface NewSharedVaultDialogProps {
  open: boolean;
  orgId: string | null;
  orgName?: string | null;
  onClose: () => void;
  onCreated: (vaultId: string) => void;
}

export function NewSharedVaultDialog({
  open,
  orgId,
  orgName,
  onClose,
  onCreated,
}: NewSharedVaultDialogProps) {
  const { createOrgVault } = useVault();
  const [name, setName] = useState('');
  const [error, setError] = useState<string | null>(null);
  const { busy, exclusive } = useExclusive();
  const nameRef = useRef<HTMLInputElement>(null);
  const org = orgName || 'this organization';

  function close() {
    setName('');
    setError(null);
    onClose();
  }

  async function submit(e?: FormEvent) {
    e?.preventDefault();
    const trimmed = name.trim();
    if (!trimmed || !orgId) return;
    await exclusive(async () => {
      setError(null);
      try {
        const { id: vaultId } = await createOrgVault(orgId, trimmed);
        setName('');
        onClose();
        onCreated(vaultId);
      } catch {
        setError(CREATE_SHARED_VAULT_FAILED);
      }
    });
  }

  return (
    <Modal
      open={open}
      onClose={busy ? () => undefined : close}
      size="sm"
      title="New shared vault"
      description={`Everyone you grant access to in ${org} can use this vault.`}
      initialFocus={nameRef}
    >
      <form className="org-form" onSubmit={(e) => void submit(e)} noValidate>
        <div className="org-card-row">
          <span className="org-tile" aria-hidden="true">
            <FolderLock size={18} />
          </span>
          <div className="org-card-text">
            <span className="org-strong">{org}</span>
            <span className="text-caption text-muted">
              Vault key is sealed to you and the org recovery key.
            </span>
          </div>
        </div>
        <Field label="Vault name" htmlFor="shared-vault-name">
          <Input
            ref={nameRef}
            id="shared-vault-name"
            placeholder="Marketing, Finance, Household…"
            value={name}
            onChange={(e) => setName(e.target.value)}
            autoComplete="off"
          />
        </Field>
        {error ? <Alert>{error}</Alert> : null}
        <div className="modal-actions">
          <Button variant="ghost" onClick={close} disabled={busy}>
            Cancel
          </Button>
          <Button type="submit" loading={busy} disabled={!name.trim() || !orgId}>
            {busy ? 'Creating' : 'Create vault'}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
