import { useRef, useState, type FormEvent } from 'react';
import { ArrowRight, Info } from 'lucide-react';
import { useVault, type CreatedOrg } from '../../vault';
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Field, Input } from '../ui/Field';
import { Modal } from '../ui/Modal';
import { useExclusive } from '../ui/useExclusive';
import { OrgRecoveryKit } from './OrgRecoveryKit';
import { ORG_TYPES, OrgTypeIcon, type OrgType } from './OrgTypeIcon';
import './orgs.css';

export const CREATE_ORG_FAILED = 'Could not create the organization. Please try again.';

export interface CreateOrgDialogProps {
  open: boolean;
  onClose: () => void;
  onCreated: (orgId: string) => void;
}

/** Founding an organisation, then its one-time recovery kit in the same dialog. */
export function CreateOrgDialog({ open, onClose, onCreated }: CreateOrgDialogProps) {
  const { createOrg } = useVault();
  const [name, setName] = useState('');
  const [type, setType] = useState<OrgType>('family');
  const [error, setError] = useState<string | null>(null);
  const [kit, setKit] = useState<CreatedOrg | null>(null);
  const { busy: creating, exclusive } = useExclusive();
  const nameRef = useRef<HTMLInputElement>(null);

  function reset() {
    setName('');
    setType('family');
    setError(null);
    setKit(null);
  }

  function close() {
    // The kit is shown once: it stays until the user confirms having saved it.
    if (kit) return;
    reset();
    onClose();
  }

  async function submit(e?: FormEvent) {
    e?.preventDefault();
    const trimmed = name.trim();
    if (!trimmed) return;
    await exclusive(async () => {
      setError(null);
      try {
        setKit(await createOrg(trimmed, type));
      } catch {
        setError(CREATE_ORG_FAILED);
      }
    });
  }

  function onKitSaved() {
    const orgId = kit!.orgId;
    reset();
    onClose();
    onCreated(orgId);
  }

  if (kit) {
    return (
      <Modal
        open={open}
        onClose={close}
        size="lg"
        className="org-kit-modal"
        label="Org Recovery Kit"
      >
        <OrgRecoveryKit kit={kit} onContinue={onKitSaved} />
      </Modal>
    );
  }

  return (
    <Modal
      open={open}
      onClose={creating ? () => undefined : close}
      title="Create an organization"
      description="Share vaults with a family, company, or team."
      initialFocus={nameRef}
    >
      <form className="org-form" onSubmit={(e) => void submit(e)} noValidate>
        <Field label="Organization name" htmlFor="org-name">
          <Input
            ref={nameRef}
            id="org-name"
            placeholder="Acme Inc. or The Smiths"
            value={name}
            onChange={(e) => setName(e.target.value)}
            maxLength={200}
            autoComplete="off"
          />
        </Field>
        <fieldset className="org-types">
          <legend className="field-label">Type</legend>
          {ORG_TYPES.map((t) => (
            <button
              key={t.value}
              type="button"
              className={`org-type${type === t.value ? ' is-chosen' : ''}`}
              aria-pressed={type === t.value}
              onClick={() => setType(t.value)}
            >
              <span className="org-type-icon">
                <OrgTypeIcon type={t.value} />
              </span>
              <span className="org-type-text">
                <span className="org-type-label">{t.label}</span>
                <span className="text-caption text-muted">{t.hint}</span>
              </span>
              <span className="org-type-dot" aria-hidden="true" />
            </button>
          ))}
        </fieldset>
        <div className="alert alert-info" role="note">
          <Info size={16} aria-hidden="true" />
          <div>
            The next step generates an Org Recovery Kit you must save. Its private key never leaves
            your device and cannot be downloaded again.
          </div>
        </div>
        {error ? <Alert>{error}</Alert> : null}
        <div className="modal-actions">
          <Button variant="ghost" onClick={close} disabled={creating}>
            Cancel
          </Button>
          <Button type="submit" loading={creating} disabled={!name.trim()}>
            {creating ? 'Creating' : 'Continue'}
            {creating ? null : <ArrowRight size={16} aria-hidden="true" />}
          </Button>
        </div>
      </form>
    </Modal>
  );
}
