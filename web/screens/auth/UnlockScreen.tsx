import { useEffect, useId, useLayoutEffect, useState, type FormEvent } from 'react';
import { ArrowRight, CircleCheck, Fingerprint, LockKeyhole, Send, ShieldCheck } from 'lucide-react';
// Straight from the modules, not the packages' indexes: the signed-out page must not pull in the
// vault engine or the crypto library before it has painted.
import { useVault } from '../../vault/provider';
import { rememberSecretKey, rememberedEmail, rememberedSecretKey } from '../../desktop/device';
import {
  BiometricSessionExpired,
  biometricEmail,
  hasBiometric,
} from '../../desktop/biometricEnrolment';
import { Alert } from '../ui/Alert';
import { AuthField } from '../ui/AuthField';
import { Button } from '../ui/Button';
import { Input } from '../ui/Field';
import { Spinner } from '../ui/Spinner';
import { AuthLayout } from './AuthLayout';
import { BrandPanel } from './BrandPanel';
import { SecretKeyInput, displaySecretKey } from './SecretKeyInput';
import { warmUpWhenUsed } from './warmUp';

export const UNLOCK_FAILED = 'Could not unlock. Check your email, master password, and Secret Key.';
export const CODE_FAILED =
  'That code did not verify. Try the current code from your authenticator.';
export const BIOMETRIC_EXPIRED =
  'Your biometric session has expired. Unlock with your master password to continue.';
export const BIOMETRIC_FAILED =
  'Biometric unlock did not complete. Enter your master password instead.';

/** Letters and digits only: codes arrive with blanks or hyphens, backup codes with letters. */
export function filterCode(text: string): string {
  return text.replace(/[^A-Za-z0-9]/g, '').slice(0, 8);
}

/**
 * A user timing mark at the form's first display in this page: its fields and button are in the
 * document with their handlers attached. Load measurements read it after the fact, so nothing
 * has to watch the page while it loads.
 */
export const SIGNIN_FORM_MARK = 'signin-form';

function markFormShown(): void {
  try {
    if (performance.getEntriesByName(SIGNIN_FORM_MARK, 'mark').length === 0)
      performance.mark(SIGNIN_FORM_MARK);
  } catch {
    // a page without user timing loses the mark, nothing else
  }
}

function isCancelledPrompt(e: unknown): boolean {
  const name = (e as { name?: unknown } | null)?.name;
  return name === 'NotAllowedError' || name === 'AbortError';
}

function enrolledEmail(): string | null {
  try {
    return hasBiometric() ? biometricEmail() : null;
  } catch {
    return null;
  }
}

export interface UnlockScreenProps {
  onGoToOnboarding: () => void;
  /** Called as a sign-in starts, so the screens behind it can load meanwhile. */
  onSubmitStart?: () => void;
}

export function UnlockScreen({ onGoToOnboarding, onSubmitStart }: UnlockScreenProps) {
  const { unlock, biometricUnlock, accountDeleted, clearAccountDeleted } = useVault();
  const [step, setStep] = useState<'credentials' | 'mfa'>('credentials');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [secretKey, setSecretKey] = useState('');
  const [code, setCode] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [bioEmail] = useState(enrolledEmail);
  const [waitingBio, setWaitingBio] = useState(false);
  const ids = {
    email: useId(),
    password: useId(),
    secretKey: useId(),
    hint: useId(),
    code: useId(),
  };

  useLayoutEffect(markFormShown, []);

  useEffect(() => {
    let shown = true;
    void Promise.all([rememberedEmail(), rememberedSecretKey()]).then(([e, k]) => {
      if (!shown) return;
      if (e) setEmail(e);
      if (k) setSecretKey(displaySecretKey(k));
    });
    const cancelWarmUp = warmUpWhenUsed();
    return () => {
      shown = false;
      cancelWarmUp();
    };
  }, []);

  async function onSubmit(e: FormEvent) {
    e.preventDefault();
    if (submitting) return;
    setError(null);
    clearAccountDeleted();
    setSubmitting(true);
    onSubmitStart?.();
    const inMfa = step === 'mfa';
    try {
      const result = await unlock(email, password, secretKey, inMfa ? code : undefined);
      if (result.mfaRequired) {
        setStep('mfa');
        setSubmitting(false);
        return;
      }
      await rememberSecretKey(email, secretKey);
    } catch {
      setError(inMfa ? CODE_FAILED : UNLOCK_FAILED);
      setSubmitting(false);
    }
  }

  async function onBiometric() {
    setError(null);
    setWaitingBio(true);
    onSubmitStart?.();
    try {
      await biometricUnlock();
    } catch (e) {
      setWaitingBio(false);
      if (e instanceof BiometricSessionExpired) setError(BIOMETRIC_EXPIRED);
      else if (!isCancelledPrompt(e)) setError(BIOMETRIC_FAILED);
    }
  }

  const mfa = step === 'mfa';
  return (
    <AuthLayout
      brand={
        <BrandPanel
          heading="Your secrets,"
          subheading="sealed on your terms."
          paragraph="Zero-knowledge by design. Your master password and Secret Key never leave this device, so a full server breach leaks only ciphertext."
          footer="End-to-end encrypted. Self-hosted on your own server."
        />
      }
    >
      <div className="auth-head">
        <div className="auth-tile" aria-hidden="true">
          {mfa ? <ShieldCheck size={22} /> : <LockKeyhole size={22} />}
        </div>
        <h1 className="text-h1">{mfa ? 'Two-factor verification' : 'Unlock your vault'}</h1>
        <p className="text-muted">
          {mfa
            ? 'Enter the 6-digit code from your authenticator app.'
            : 'Sign in with your account credentials and Secret Key.'}
        </p>
      </div>

      {accountDeleted ? (
        <div role="status" className="status-box status-success">
          <CircleCheck size={16} aria-hidden="true" />
          Your account was deleted.
        </div>
      ) : null}

      {!mfa && bioEmail ? (
        <div className="biometric-block">
          <Button
            size="lg"
            block
            variant="secondary"
            disabled={waitingBio || submitting}
            onClick={() => void onBiometric()}
          >
            {waitingBio ? <Spinner /> : <Fingerprint size={18} aria-hidden="true" />}
            {waitingBio ? 'Waiting for biometric' : 'Unlock with Touch ID'}
          </Button>
          <p className="text-caption text-muted biometric-caption">
            Opens {bioEmail} on this device.
          </p>
          <div className="divider-text text-caption text-muted">or use your master password</div>
        </div>
      ) : null}

      <form className="auth-form" onSubmit={(e) => void onSubmit(e)} noValidate>
        {mfa ? (
          <AuthField label="Authentication code" htmlFor={ids.code}>
            <Input
              id={ids.code}
              className="code-input mono tabular"
              inputMode="numeric"
              autoComplete="one-time-code"
              maxLength={8}
              placeholder="123456"
              value={code}
              onChange={(e) => setCode(filterCode(e.target.value))}
              aria-required="true"
              autoFocus
            />
          </AuthField>
        ) : (
          <>
            <AuthField label="Email" htmlFor={ids.email}>
              <Input
                id={ids.email}
                type="email"
                autoComplete="username"
                placeholder="you@example.com"
                value={email}
                onChange={(e) => setEmail(e.target.value)}
                aria-required="true"
              />
            </AuthField>
            <AuthField label="Master password" htmlFor={ids.password}>
              <Input
                id={ids.password}
                type="password"
                autoComplete="current-password"
                placeholder="Your master password"
                value={password}
                onChange={(e) => setPassword(e.target.value)}
                aria-required="true"
              />
            </AuthField>
            <AuthField
              label="Secret Key"
              htmlFor={ids.secretKey}
              hint="Remembered on this device. Find it in your Emergency Kit."
              hintId={ids.hint}
            >
              <SecretKeyInput
                id={ids.secretKey}
                value={secretKey}
                onChange={setSecretKey}
                describedBy={ids.hint}
              />
            </AuthField>
          </>
        )}

        {error ? <Alert className="fade-in">{error}</Alert> : null}

        <Button
          type="submit"
          size="lg"
          block
          disabled={submitting}
          aria-busy={submitting || undefined}
        >
          {submitting ? <Spinner /> : null}
          {submitting ? (mfa ? 'Verifying' : 'Unlocking') : mfa ? 'Verify and unlock' : 'Unlock'}
          {submitting ? null : <ArrowRight size={16} aria-hidden="true" />}
        </Button>
      </form>

      {mfa ? (
        <div className="auth-foot">
          <Button
            variant="ghost"
            onClick={() => {
              setStep('credentials');
              setError(null);
            }}
          >
            Back to sign in
          </Button>
        </div>
      ) : (
        <div className="auth-foot">
          <p className="text-muted">
            New to Quillox?{' '}
            <button type="button" className="link-button" onClick={onGoToOnboarding}>
              Create an account
            </button>
          </p>
          <hr className="auth-rule" />
          <a href="/send" className="send-link text-label">
            <Send size={14} aria-hidden="true" />
            Share a secret once, without signing in
          </a>
        </div>
      )}
    </AuthLayout>
  );
}
