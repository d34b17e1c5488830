import { useEffect, useId, useState, type FormEvent, type ReactNode } from 'react';
import { Check } from 'lucide-react';
import { AnimatePresence, motion, useIsPresent, useReducedMotion } from 'motion/react';
import type { RegistrationResult } from '../../vault';
import { useVault } from '../../vault/provider';
import { rememberSecretKey } from '../../desktop/device';
import { Alert } from '../ui/Alert';
import { AuthField } from '../ui/AuthField';
import { Button } from '../ui/Button';
import { Input } from '../ui/Field';
import { Spinner } from '../ui/Spinner';
import { StrengthMeter } from '../ui/StrengthMeter';
import { useExclusive } from '../ui/useExclusive';
import { EmergencyKit } from '../kit/EmergencyKit';
import { AuthLayout } from './AuthLayout';
import { BrandPanel } from './BrandPanel';
import { warmUpWhenUsed } from './warmUp';

export const ACCOUNT_EXISTS = 'An account with this email already exists. Sign in instead.';
export const SIGN_UP_FAILED = 'Could not create your account. Please try again.';
export const MIN_PASSWORD_LENGTH = 10;

type Step = 'email' | 'master' | 'creating' | 'kit';

/** Something, an at sign, something, a full stop, something: anywhere in the trimmed text. */
export function plausibleEmail(text: string): boolean {
  return /.+@.+\..+/.test(text.trim());
}

export function canCreate(password: string, confirmation: string): boolean {
  return password.length >= MIN_PASSWORD_LENGTH && password === confirmation;
}

const STEPS: { n: number; text: string; active: Step[]; done: Step[] }[] = [
  { n: 1, text: 'Your email', active: ['email'], done: ['master', 'creating', 'kit'] },
  { n: 2, text: 'Master password', active: ['master'], done: ['creating', 'kit'] },
  { n: 3, text: 'Emergency Kit', active: ['creating', 'kit'], done: [] },
];

const EASE_OUT = [0.16, 1, 0.3, 1] as const;

/**
 * One step of the form column: it slides in from the right and, when the next step replaces it,
 * out to the left; the next step enters once it has gone. A leaving step takes no input. With
 * reduced motion asked for, steps change at once.
 */
function StepSlide({ children }: { children: ReactNode }) {
  const present = useIsPresent();
  const still = useReducedMotion() === true;
  return (
    <motion.div
      className="signup-slide"
      data-leaving={present ? undefined : ''}
      inert={!present}
      initial={still ? false : { opacity: 0, x: 24 }}
      animate={{ opacity: 1, x: 0 }}
      exit={still ? undefined : { opacity: 0, x: -24 }}
      transition={{ duration: present ? 0.28 : 0.16, ease: EASE_OUT }}
    >
      {children}
    </motion.div>
  );
}

function errorStatus(e: unknown): number | undefined {
  const status = (e as { status?: unknown } | null)?.status;
  return typeof status === 'number' ? status : undefined;
}

export interface SignUpFlowProps {
  onGoToUnlock: () => void;
  /**
   * Raised (true) as account creation starts, so that the vault, unlocked by the registration
   * itself, stays behind this flow until the kit is confirmed; lowered (false) when it fails.
   */
  onKitShown: (held: boolean) => void;
  onDone: () => void;
}

export function SignUpFlow({ onGoToUnlock, onKitShown, onDone }: SignUpFlowProps) {
  const { register } = useVault();
  const [step, setStep] = useState<Step>('email');
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [confirmation, setConfirmation] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [kit, setKit] = useState<RegistrationResult | null>(null);
  const ids = { email: useId(), password: useId(), confirm: useId(), mismatch: useId() };
  const { exclusive } = useExclusive();

  useEffect(() => warmUpWhenUsed(), []);

  function onContinue(e: FormEvent) {
    e.preventDefault();
    if (!plausibleEmail(email)) return;
    setError(null);
    setStep('master');
  }

  async function onCreate(e: FormEvent) {
    e.preventDefault();
    if (!canCreate(password, confirmation)) return;
    await exclusive(async () => {
      setError(null);
      setStep('creating');
      onKitShown(true);
      try {
        const result = await register(email, password);
        await rememberSecretKey(result.email, result.secretKey);
        setKit(result);
        setStep('kit');
      } catch (err) {
        onKitShown(false);
        setError(errorStatus(err) === 409 ? ACCOUNT_EXISTS : SIGN_UP_FAILED);
        setStep('email');
      }
    });
  }

  if (step === 'kit' && kit) return <EmergencyKit kit={kit} onContinue={onDone} />;

  const mismatch = confirmation !== '' && confirmation !== password;
  return (
    <AuthLayout
      brand={
        <BrandPanel
          heading="One account."
          subheading="Every secret, protected."
          paragraph="We generate a unique Secret Key on this device and mix it with your master password. Neither ever touches our servers."
          footer="Zero-knowledge. You hold the only keys."
        >
          <ol className="signup-steps">
            {STEPS.map((s) => {
              const done = s.done.includes(step);
              const active = s.active.includes(step);
              return (
                <li
                  key={s.n}
                  className={`signup-step${active ? ' is-active' : ''}${done ? ' is-done' : ''}`}
                  aria-current={active ? 'step' : undefined}
                >
                  <span className="signup-step-number" aria-hidden="true">
                    {done ? <Check size={14} /> : s.n}
                  </span>
                  {s.text}
                </li>
              );
            })}
          </ol>
        </BrandPanel>
      }
    >
      <AnimatePresence mode="wait">
        {step === 'email' ? (
          <StepSlide key="email">
            <form className="auth-form" onSubmit={onContinue} noValidate>
              <div className="auth-head">
                <h1 className="text-h1">Create your account</h1>
                <p className="text-muted">Start with the email you will sign in with.</p>
              </div>
              <AuthField label="Email" htmlFor={ids.email}>
                <Input
                  id={ids.email}
                  type="email"
                  autoComplete="username"
                  placeholder="you@example.com"
                  value={email}
                  onChange={(e) => setEmail(e.target.value)}
                  aria-required="true"
                  autoFocus
                />
              </AuthField>
              {error ? <Alert className="fade-in">{error}</Alert> : null}
              <Button type="submit" size="lg" block disabled={!plausibleEmail(email)}>
                Continue
              </Button>
              <p className="text-muted auth-foot-line">
                Already have an account?{' '}
                <button type="button" className="link-button" onClick={onGoToUnlock}>
                  Sign in
                </button>
              </p>
            </form>
          </StepSlide>
        ) : step === 'master' ? (
          <StepSlide key="master">
            <form className="auth-form" onSubmit={(e) => void onCreate(e)} noValidate>
              <div className="auth-head">
                <h1 className="text-h1">Choose a master password</h1>
                <p className="text-muted">
                  Make it long and memorable. This is the one password you must never forget.
                </p>
              </div>
              <AuthField label="Master password" htmlFor={ids.password}>
                <Input
                  id={ids.password}
                  type="password"
                  autoComplete="new-password"
                  placeholder="At least 10 characters"
                  value={password}
                  onChange={(e) => setPassword(e.target.value)}
                  aria-required="true"
                  autoFocus
                />
              </AuthField>
              <StrengthMeter password={password} />
              <AuthField label="Confirm master password" htmlFor={ids.confirm}>
                <Input
                  id={ids.confirm}
                  type="password"
                  autoComplete="new-password"
                  placeholder="Re-enter it"
                  value={confirmation}
                  onChange={(e) => setConfirmation(e.target.value)}
                  invalid={mismatch}
                  aria-required="true"
                  aria-describedby={mismatch ? ids.mismatch : undefined}
                />
              </AuthField>
              {mismatch ? (
                <p id={ids.mismatch} className="text-caption text-danger">
                  Passwords do not match.
                </p>
              ) : null}
              <div className="auth-actions">
                <Button variant="ghost" onClick={() => setStep('email')}>
                  Back
                </Button>
                <Button type="submit" disabled={!canCreate(password, confirmation)}>
                  Create account
                </Button>
              </div>
            </form>
          </StepSlide>
        ) : (
          <StepSlide key="creating">
            <div className="auth-creating" role="status">
              <div className="auth-tile" aria-hidden="true">
                <Spinner size={22} />
              </div>
              <h1 className="text-h2">Setting up your vault</h1>
              <p className="text-muted">Generating your keys and creating your first vault.</p>
            </div>
          </StepSlide>
        )}
      </AnimatePresence>
    </AuthLayout>
  );
}
