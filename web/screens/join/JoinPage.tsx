import { useState, type FormEvent } from 'react';
import { ArrowRight, Mail, ShieldCheck, TriangleAlert } from 'lucide-react';
import { api, type InvitationMeta } from '../../api';
import { rememberSecretKey } from '../../desktop';
import { useVault, type RegistrationResult } from '../../vault';
import { SecretKeyInput } from '../auth/SecretKeyInput';
import { EmergencyKit } from '../kit/EmergencyKit';
import { OrgTypeIcon } from '../orgs/OrgTypeIcon';
import { SendShell } from '../send-shell';
import { Alert } from '../ui/Alert';
import { AuthField } from '../ui/AuthField';
import { Button } from '../ui/Button';
import { Input } from '../ui/Field';
import { Spinner } from '../ui/Spinner';
import { NewPasswordFields, newPasswordReady } from '../ui/NewPasswordFields';
import { useExclusive } from '../ui/useExclusive';
import { codeCharacters, errorStatus } from './pageRules';
import { useLinkPage } from './useLinkPage';
import './join.css';

export const SIGN_IN_FAILED = 'Could not sign in. Check your master password and Secret Key.';
export const CODE_FAILED =
  'That code did not verify. Try the current code from your authenticator.';
export const ACCOUNT_EXISTS = 'An account with this email already exists. Sign in instead.';
export const SIGN_UP_FAILED = 'Could not create your account. Please try again.';
export const ACCEPT_FAILED =
  'Could not accept the invitation. It may have expired or been revoked.';

type Step = 'form' | 'accepting' | 'done' | 'kit';
type PageState = 'loading' | 'invalid' | Step;
type Mode = 'signin' | 'register';

const TYPE_WORDS: Record<string, string> = {
  family: 'family',
  company: 'company',
  government: 'government',
};

export function invitationLine(meta: Pick<InvitationMeta, 'inviterEmail' | 'role' | 'orgType'>) {
  const who = meta.inviterEmail ? `${meta.inviterEmail} invited you` : 'You have been invited';
  return { who, role: meta.role, type: TYPE_WORDS[meta.orgType] ?? meta.orgType };
}

/** Joining an organisation from an emailed invitation: sign in or sign up, then accept. */
export function JoinPage() {
  const { unlock, register } = useVault();
  const link = useLinkPage((t) => api.getInvitationMeta(t));
  const { token, meta, live } = link;
  const [step, setStep] = useState<Step>('form');
  const [mode, setMode] = useState<Mode>('signin');
  const [password, setPassword] = useState('');
  const [secretKey, setSecretKey] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [code, setCode] = useState('');
  const [mfa, setMfa] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const { busy, exclusive } = useExclusive();
  const [kit, setKit] = useState<RegistrationResult | null>(null);
  const state: PageState = link.invalid ? 'invalid' : !meta ? 'loading' : step;

  async function accept() {
    setStep('accepting');
    setError(null);
    try {
      await api.acceptInvitation(token);
      if (!live.current) return;
      setStep('done');
      window.location.assign('/');
    } catch {
      if (!live.current) return;
      setError(ACCEPT_FAILED);
      setStep('form');
    }
  }

  async function signIn(e?: FormEvent) {
    e?.preventDefault();
    if (!meta) return;
    let accepted = false;
    await exclusive(async () => {
      setError(null);
      try {
        // Always the invited address: the invitation is for that account and no other.
        const result = await unlock(meta.email, password, secretKey, mfa ? code : undefined);
        if (result?.mfaRequired) {
          setMfa(true);
          return;
        }
        await rememberSecretKey(meta.email, secretKey);
        accepted = true;
      } catch {
        if (live.current) setError(mfa ? CODE_FAILED : SIGN_IN_FAILED);
      }
    });
    if (accepted) await accept();
  }

  async function signUp(e?: FormEvent) {
    e?.preventDefault();
    if (!meta || !canCreate) return;
    await exclusive(async () => {
      setError(null);
      try {
        const result = await register(meta.email, password);
        await rememberSecretKey(result.email, result.secretKey);
        if (!live.current) return;
        setKit(result);
        setStep('kit');
      } catch (err) {
        if (!live.current) return;
        if (errorStatus(err) === 409) {
          setError(ACCOUNT_EXISTS);
          setMode('signin');
        } else {
          setError(SIGN_UP_FAILED);
        }
      }
    });
  }

  const canCreate = newPasswordReady(password, confirmation);

  if (state === 'kit' && kit) return <EmergencyKit kit={kit} onContinue={() => void accept()} />;

  return (
    <SendShell
      badge="Organization invitation"
      footer="Your master password and Secret Key never leave this device."
    >
      <div className="card send-card join-card">
        {state === 'loading' ? (
          <div className="receive-loading" role="status">
            <Spinner size={22} />
            <p>Loading your invitation…</p>
          </div>
        ) : state === 'invalid' || !meta ? (
          <Invalid
            heading="This invitation is not valid"
            text="The link may have expired, been revoked, or already been used. Ask an admin to send a new invitation."
          />
        ) : (
          <div className="send-stack">
            <JoinHeader meta={meta} />
            <div className="join-email">
              <Mail size={16} aria-hidden="true" />
              <span className="join-email-value">{meta.email}</span>
              <span className="text-caption text-muted">Invited email</span>
            </div>
            <div className="join-switch" role="group" aria-label="Account">
              <button
                type="button"
                className={`join-switch-option${mode === 'signin' ? ' is-on' : ''}`}
                aria-pressed={mode === 'signin'}
                onClick={() => setMode('signin')}
                disabled={busy || state === 'accepting'}
              >
                I have an account
              </button>
              <button
                type="button"
                className={`join-switch-option${mode === 'register' ? ' is-on' : ''}`}
                aria-pressed={mode === 'register'}
                onClick={() => {
                  setMode('register');
                  setMfa(false);
                }}
                disabled={busy || state === 'accepting'}
              >
                Create an account
              </button>
            </div>
            {mode === 'signin' ? (
              <form className="join-form" onSubmit={(e) => void signIn(e)} noValidate>
                {mfa ? (
                  <AuthField label="Authentication code" htmlFor="join-code">
                    <Input
                      id="join-code"
                      className="join-code"
                      inputMode="numeric"
                      autoComplete="one-time-code"
                      placeholder="123456"
                      maxLength={8}
                      value={code}
                      onChange={(e) => setCode(codeCharacters(e.target.value))}
                      autoFocus
                      mono
                    />
                  </AuthField>
                ) : (
                  <>
                    <AuthField label="Master password" htmlFor="join-password">
                      <Input
                        id="join-password"
                        type="password"
                        autoComplete="current-password"
                        placeholder="Your master password"
                        value={password}
                        onChange={(e) => setPassword(e.target.value)}
                        autoFocus
                      />
                    </AuthField>
                    <AuthField
                      label="Secret Key"
                      htmlFor="join-secret-key"
                      hint="Find it in your Emergency Kit."
                      hintId="join-secret-key-hint"
                    >
                      <SecretKeyInput
                        id="join-secret-key"
                        value={secretKey}
                        onChange={setSecretKey}
                        describedBy="join-secret-key-hint"
                      />
                    </AuthField>
                  </>
                )}
                {error ? <Alert className="fade-in">{error}</Alert> : null}
                <Button type="submit" size="lg" block loading={busy || state === 'accepting'}>
                  {busy || state === 'accepting' ? 'Joining' : 'Sign in and join'}
                  {busy || state === 'accepting' ? null : (
                    <ArrowRight size={16} aria-hidden="true" />
                  )}
                </Button>
              </form>
            ) : (
              <form className="join-form" onSubmit={(e) => void signUp(e)} noValidate>
                <NewPasswordFields
                  ids={{ password: 'join-new-password', confirmation: 'join-confirm' }}
                  labels={{
                    password: 'Choose a master password',
                    confirmation: 'Confirm master password',
                  }}
                  password={password}
                  confirmation={confirmation}
                  onPassword={setPassword}
                  onConfirmation={setConfirmation}
                  autoFocus
                />
                {error ? <Alert className="fade-in">{error}</Alert> : null}
                <Button
                  type="submit"
                  size="lg"
                  block
                  loading={busy || state === 'accepting'}
                  disabled={!canCreate}
                >
                  {busy || state === 'accepting' ? 'Creating' : 'Create account and join'}
                </Button>
              </form>
            )}
            <p className="join-note text-caption text-muted">
              <ShieldCheck size={14} aria-hidden="true" />
              Your keys are derived on this device. We only see ciphertext.
            </p>
          </div>
        )}
      </div>
    </SendShell>
  );
}

function JoinHeader({ meta }: { meta: InvitationMeta }) {
  const line = invitationLine(meta);
  return (
    <div className="send-head">
      <span className="send-tile" aria-hidden="true">
        <OrgTypeIcon type={meta.orgType} size={20} />
      </span>
      <div>
        <h1 className="text-h1 join-title">Join {meta.orgName}</h1>
        <p>
          {line.who} as a <strong>{line.role}</strong> of this {line.type}.
        </p>
      </div>
    </div>
  );
}

export function Invalid({ heading, text }: { heading: string; text: string }) {
  return (
    <div className="receive-center">
      <span className="send-tile join-tile-warning" aria-hidden="true">
        <TriangleAlert size={24} />
      </span>
      <h1 className="text-h1">{heading}</h1>
      <p>{text}</p>
      <Button variant="secondary" onClick={() => window.location.assign('/')}>
        Go to Quillox
      </Button>
    </div>
  );
}
