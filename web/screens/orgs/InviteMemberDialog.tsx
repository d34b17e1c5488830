import { useEffect, useRef, useState, type FormEvent } from 'react';
import { Check, Copy } from 'lucide-react';
import { api } from '../../api';
import { toast } from '../notifications';
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { Field, Input } from '../ui/Field';
import { Modal } from '../ui/Modal';
import { RadioGroup } from '../ui/RadioGroup';
import { useExclusive } from '../ui/useExclusive';
import { plausibleEmail } from './orgRules';

export const INVITE_FAILED = 'Could not create the invitation.';

const ROLES = [
  { value: 'member', label: 'Member' },
  { value: 'admin', label: 'Admin' },
] as const;

export interface InviteMemberDialogProps {
  open: boolean;
  orgId: string;
  onClose: () => void;
  onInvited: () => void;
}

export function InviteMemberDialog({ open, orgId, onClose, onInvited }: InviteMemberDialogProps) {
  const [email, setEmail] = useState('');
  const [role, setRole] = useState<'member' | 'admin'>('member');
  const [sent, setSent] = useState<{ email: string; link: string } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  const { busy: sending, exclusive } = useExclusive();
  const emailRef = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (!copied) return;
    const timer = window.setTimeout(() => setCopied(false), 2000);
    return () => window.clearTimeout(timer);
  }, [copied]);

  function close() {
    setEmail('');
    setRole('member');
    setSent(null);
    setError(null);
    setCopied(false);
    onClose();
  }

  async function submit(e?: FormEvent) {
    e?.preventDefault();
    if (!plausibleEmail(email)) return;
    const typed = email;
    await exclusive(async () => {
      setError(null);
      try {
        const { inviteUrl } = await api.createInvitation(orgId, {
          email: typed.trim().toLowerCase(),
          role,
        });
        setSent({ email: typed, link: inviteUrl });
        onInvited();
      } catch {
        setError(INVITE_FAILED);
      }
    });
  }

  async function copy() {
    if (!sent) return;
    // Written directly: the link is meant to be pasted later, so it is not cleared.
    try {
      await navigator.clipboard.writeText(sent.link);
      setCopied(true);
    } catch {
      toast.error('Clipboard unavailable');
    }
  }

  return (
    <Modal
      open={open}
      onClose={sending ? () => undefined : close}
      size="sm"
      title="Invite a member"
      description="They receive an email; you can also copy the invite link."
      initialFocus={emailRef}
    >
      {sent ? (
        <div className="org-form">
          <div className="status-box status-success" role="status">
            <Check size={16} aria-hidden="true" />
            <span>Invitation sent to {sent.email}. Share this link if you prefer.</span>
          </div>
          <div className="invite-link">
            <code className="mono invite-link-text">{sent.link}</code>
            <Button size="sm" variant="secondary" onClick={() => void copy()}>
              {copied ? (
                <Check size={14} aria-hidden="true" />
              ) : (
                <Copy size={14} aria-hidden="true" />
              )}
              {copied ? 'Copied' : 'Copy'}
            </Button>
          </div>
          <div className="modal-actions">
            <Button onClick={close}>Done</Button>
          </div>
        </div>
      ) : (
        <form className="org-form" onSubmit={(e) => void submit(e)} noValidate>
          <Field label="Email" htmlFor="invite-email">
            <Input
              ref={emailRef}
              id="invite-email"
              type="email"
              placeholder="teammate@example.com"
              value={email}
              onChange={(e) => setEmail(e.target.value)}
              autoComplete="off"
            />
          </Field>
          <div className="field">
            <div className="field-label">
              <span id="invite-role-label">Role</span>
            </div>
            <RadioGroup
              labelledBy="invite-role-label"
              options={ROLES}
              value={role}
              onChange={(r) => setRole(r)}
              columns={2}
            />
          </div>
          {error ? <Alert>{error}</Alert> : null}
          <div className="modal-actions">
            <Button variant="ghost" onClick={close} disabled={sending}>
              Cancel
            </Button>
            <Button type="submit" loading={sending} disabled={!plausibleEmail(email)}>
              Send invite
            </Button>
          </div>
        </form>
      )}
    </Modal>
  );
}
