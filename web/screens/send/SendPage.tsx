import { useEffect, useId, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { ArrowRight, Clock, Eye, Send, ShieldCheck } from 'lucide-react';
import { buildSendLink } from '../../send/link';
import { createSend } from '../../send/client';
import { sendBaseUrl } from '../../send/http';
import { createErrorMessage, deriveSendForm } from '../../send/form';
import {
  DEFAULT_EXPIRY_SECONDS,
  EXPIRY_OPTIONS,
  SECRET_MAX_BYTES,
  VIEW_CHOICES,
} from '../../send/limits';
import { absoluteTime, expiresInWords, sizeLabel, viewsLabel } from '../../send/format';
// The controls come from their own files, not the ui index: the index also carries the dialogs
// and the animation library they use, which these light pages must not load up front.
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { CopyButton } from '../ui/CopyButton';
import { Field, Input, TextArea } from '../ui/Field';
import { RadioGroup } from '../ui/RadioGroup';
import { Reveal } from '../ui/Reveal';
import { Spinner } from '../ui/Spinner';
import { Switch } from '../ui/Switch';
import { loadSendCrypto, preloadSendCryptoWhenIdle } from '../send-shell';

interface SendResult {
  link: string;
  id: string;
  expiresAt: string;
  maxViews: number;
  passphraseProtected: boolean;
  notifyEmail: string | null;
}

const EXPIRY_CHOICES = EXPIRY_OPTIONS.map((o) => ({ value: o.seconds, label: o.label }));
const VIEW_OPTIONS = VIEW_CHOICES.map((n) => ({ value: n, label: String(n) }));
const LIMIT_LABEL = `${Math.round(SECRET_MAX_BYTES / 1024)} KB`;

function focusAtEnd(el: HTMLTextAreaElement | null) {
  if (!el) return;
  el.focus();
  const end = el.value.length;
  el.setSelectionRange(end, end);
}

/** A card with a titled switch whose extra content slides open while the switch is on. */
function SwitchCard({
  title,
  description,
  checked,
  onCheckedChange,
  children,
}: {
  title: string;
  description: string;
  checked: boolean;
  onCheckedChange: (on: boolean) => void;
  children: ReactNode;
}) {
  const titleId = useId();
  const descId = useId();
  return (
    <div className="switch-card">
      <div className="switch-card-head">
        <div>
          <div id={titleId} className="text-label">
            {title}
          </div>
          <div id={descId} className="switch-card-desc">
            {description}
          </div>
        </div>
        <Switch
          checked={checked}
          onCheckedChange={onCheckedChange}
          labelledBy={titleId}
          describedBy={descId}
        />
      </div>
      <Reveal open={checked} className="switch-card-body">
        <div className="switch-card-body-inner">{children}</div>
      </Reveal>
    </div>
  );
}

/**
 * The send form and, once a link exists, its result. `initialSecret` is what the page was
 * opened with (the prefill stash); it arrives focused with the cursor at its end.
 */
export function SendPage({ initialSecret = '' }: { initialSecret?: string }) {
  const [secret, setSecret] = useState(initialSecret);
  const [expiresInSeconds, setExpiresInSeconds] = useState(DEFAULT_EXPIRY_SECONDS);
  const [maxViews, setMaxViews] = useState(1);
  const [passphraseOn, setPassphraseOn] = useState(false);
  const [passphrase, setPassphrase] = useState('');
  const [notifyOn, setNotifyOn] = useState(false);
  const [notifyEmail, setNotifyEmail] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [result, setResult] = useState<SendResult | null>(null);
  const secretRef = useRef<HTMLTextAreaElement>(null);
  const ids = {
    secret: useId(),
    over: useId(),
    expires: useId(),
    views: useId(),
    passphrase: useId(),
    email: useId(),
    emailError: useId(),
  };

  const form = deriveSendForm({ secret, busy, passphraseOn, passphrase, notifyOn, notifyEmail });

  useEffect(() => preloadSendCryptoWhenIdle(), []);

  const hasInitialSecret = initialSecret !== '';
  useEffect(() => {
    if (!hasInitialSecret) return;
    const frame = requestAnimationFrame(() => focusAtEnd(secretRef.current));
    return () => cancelAnimationFrame(frame);
  }, [hasInitialSecret]);

  async function submit(e?: FormEvent) {
    e?.preventDefault();
    if (!form.submittable) return;
    setError('');
    setBusy(true);
    try {
      const { sealSecret } = await loadSendCrypto();
      const sealed = await sealSecret(secret, passphraseOn ? passphrase : undefined);
      const address = notifyEmail.trim();
      const notify = notifyOn && address !== '' ? address : null;
      const created = await createSend({
        blob: sealed.blob,
        maxViews,
        expiresInSeconds,
        passphraseProtected: sealed.passphraseProtected,
        ...(notify ? { notifyEmail: notify } : {}),
      });
      // Links are for other people: they always use the service's public origin.
      const link = buildSendLink(await sendBaseUrl(), created.id, sealed.keyFragment);
      setResult({
        link,
        id: created.id,
        expiresAt: created.expiresAt,
        maxViews,
        passphraseProtected: sealed.passphraseProtected,
        notifyEmail: notify,
      });
      setSecret('');
      setPassphrase('');
    } catch (err) {
      setError(createErrorMessage(err));
    } finally {
      setBusy(false);
    }
  }

  function createAnother() {
    setResult(null);
    setError('');
    setPassphraseOn(false);
    setNotifyOn(false);
    setNotifyEmail('');
    setMaxViews(1);
    setExpiresInSeconds(DEFAULT_EXPIRY_SECONDS);
    requestAnimationFrame(() => secretRef.current?.focus());
  }

  if (result) return <SendResultView result={result} onCreateAnother={createAnother} />;

  const expiryLabel = EXPIRY_OPTIONS.find((o) => o.seconds === expiresInSeconds)?.label ?? '';

  return (
    <form
      className="card send-card send-stack"
      onSubmit={(e) => void submit(e)}
      noValidate
      aria-label="Share a secret"
    >
      <div className="send-head">
        <span className="send-tile">
          <Send size={20} aria-hidden="true" />
        </span>
        <div>
          <h1 className="text-h1">Share a secret, once</h1>
          <p>
            Encrypt a password, key, or note in your browser and send a link that self-destructs
            after it is opened. We never see the contents.
          </p>
        </div>
      </div>

      <Field
        label="Secret"
        htmlFor={ids.secret}
        aside={
          <span
            className={`send-counter${form.overLimit ? ' over' : ''}`}
            data-testid="size-counter"
          >
            {sizeLabel(form.size)} / {LIMIT_LABEL}
          </span>
        }
      >
        <TextArea
          ref={secretRef}
          id={ids.secret}
          className="send-secret"
          rows={5}
          mono
          autoFocus
          spellCheck={false}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          placeholder="Paste a password, API key, recovery phrase, or a short note…"
          value={secret}
          onChange={(e) => setSecret(e.target.value)}
          invalid={form.overLimit}
          aria-describedby={form.overLimit ? ids.over : undefined}
        />
        {form.overLimit ? (
          <div id={ids.over}>
            <Alert>
              That is over the 100 KB limit. Shorten the secret or share a file another way.
            </Alert>
          </div>
        ) : null}
      </Field>

      <div className="send-choices">
        <div>
          <span id={ids.expires} className="send-choice-title text-label">
            Expires
          </span>
          <RadioGroup
            labelledBy={ids.expires}
            options={EXPIRY_CHOICES}
            value={expiresInSeconds}
            onChange={setExpiresInSeconds}
            columns={2}
          />
        </div>
        <div>
          <span id={ids.views} className="send-choice-title text-label">
            Max views
          </span>
          <RadioGroup
            labelledBy={ids.views}
            options={VIEW_OPTIONS}
            value={maxViews}
            onChange={setMaxViews}
            columns={5}
          />
        </div>
      </div>

      <div className="send-summary" data-testid="send-summary">
        <span>
          <Clock size={14} aria-hidden="true" />
          {expiryLabel}
        </span>
        <span>
          <Eye size={14} aria-hidden="true" />
          {maxViews === 1 ? 'One view, then destroyed' : `Up to ${maxViews} views`}
        </span>
      </div>

      <SwitchCard
        title="Add a passphrase"
        description="Require a second secret to open. Share it separately from the link."
        checked={passphraseOn}
        onCheckedChange={setPassphraseOn}
      >
        <label htmlFor={ids.passphrase} className="sr-only">
          Passphrase
        </label>
        <Input
          id={ids.passphrase}
          type="password"
          autoComplete="new-password"
          placeholder="A word or phrase you'll share separately"
          value={passphrase}
          onChange={(e) => setPassphrase(e.target.value)}
        />
        <p className="field-hint">
          Send this passphrase over a different channel than the link. If it is lost, the secret
          cannot be opened.
        </p>
      </SwitchCard>

      <SwitchCard
        title="Email me when it's opened"
        description="We'll email you the moment the link is viewed."
        checked={notifyOn}
        onCheckedChange={setNotifyOn}
      >
        <label htmlFor={ids.email} className="sr-only">
          Email address
        </label>
        <Input
          id={ids.email}
          type="email"
          autoComplete="email"
          placeholder="you@example.com"
          value={notifyEmail}
          onChange={(e) => setNotifyEmail(e.target.value)}
          invalid={form.addressInvalid}
          aria-describedby={form.addressInvalid ? ids.emailError : undefined}
        />
        {form.addressInvalid ? (
          <p className="field-error" id={ids.emailError} role="alert">
            Enter a valid email address.
          </p>
        ) : null}
      </SwitchCard>

      {error ? <Alert>{error}</Alert> : null}

      <Button type="submit" size="lg" block disabled={!form.submittable}>
        {busy ? (
          <>
            <Spinner />
            Encrypting
          </>
        ) : (
          <>
            Create secure link
            <ArrowRight size={18} aria-hidden="true" />
          </>
        )}
      </Button>
    </form>
  );
}

function SendResultView({
  result,
  onCreateAnother,
}: {
  result: SendResult;
  onCreateAnother: () => void;
}) {
  const linkId = useId();
  return (
    <section className="card send-card send-stack" aria-labelledby={`${linkId}-title`}>
      <div className="send-head">
        <span className="send-tile tone-success">
          <ShieldCheck size={20} aria-hidden="true" />
        </span>
        <div>
          <h1 className="text-h1" id={`${linkId}-title`}>
            Your link is ready
          </h1>
          <p>
            Share it with the recipient. It works exactly once
            {result.maxViews > 1 ? ` (up to ${result.maxViews} times)` : ''}, then it is gone for
            good.
          </p>
        </div>
      </div>

      <div className="send-link-row">
        <Input
          id={linkId}
          readOnly
          mono
          aria-label="Secure link"
          value={result.link}
          onFocus={(e) => e.currentTarget.select()}
        />
        <CopyButton value={result.link} label="Copy link" />
      </div>

      <dl className="send-facts" style={{ margin: 0 }}>
        <div className="send-fact">
          <dt>Expires</dt>
          <dd>
            {expiresInWords(result.expiresAt)} · {absoluteTime(result.expiresAt)}
          </dd>
        </div>
        <div className="send-fact">
          <dt>Views</dt>
          <dd>{viewsLabel(result.maxViews)}</dd>
        </div>
        {result.passphraseProtected ? (
          <div className="send-fact">
            <dt>Passphrase</dt>
            <dd>Required to open</dd>
          </div>
        ) : null}
        {result.notifyEmail ? (
          <div className="send-fact">
            <dt>Notify</dt>
            <dd>{result.notifyEmail}</dd>
          </div>
        ) : null}
      </dl>

      {result.passphraseProtected ? (
        <Alert tone="warning">
          Remember to send the passphrase separately. Without it the recipient cannot open the
          secret.
        </Alert>
      ) : null}

      <Button variant="secondary" block onClick={onCreateAnother}>
        Create another
      </Button>
    </section>
  );
}
