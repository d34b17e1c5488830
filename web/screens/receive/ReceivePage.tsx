import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { ArrowRight, Ban, CircleAlert, Eye, Flame, Lock, Unlink } from 'lucide-react';
import { getSendMeta, SendGoneError, viewSend, type SendMeta } from '../../send/client';
import { idFromPathname, keyFromHash } from '../../send/link';
import { viewsLabel } from '../../send/format';
// The controls come from their own files, not the ui index: the index also carries the dialogs
// and the animation library they use, which these light pages must not load up front.
import { Alert } from '../ui/Alert';
import { Button } from '../ui/Button';
import { CopyButton } from '../ui/CopyButton';
import { Input } from '../ui/Field';
import { Spinner } from '../ui/Spinner';
import { loadSendCrypto } from '../send-shell';

export type ReceiveState =
  | { kind: 'loading' }
  | { kind: 'nolink' }
  | { kind: 'unknown' }
  | { kind: 'gone' }
  | { kind: 'error'; message: string }
  | { kind: 'gate'; meta: SendMeta }
  | { kind: 'passphrase'; meta: SendMeta }
  | { kind: 'revealing' }
  | { kind: 'revealed'; secret: string; viewsRemaining: number };

const UNREACHABLE = 'Could not reach the server. Check your connection and try again.';
const MAX_DOTS = 40;

type Tone = 'danger' | 'neutral';

function MessageState({
  tone,
  icon,
  title,
  children,
}: {
  tone: Tone;
  icon: ReactNode;
  title: string;
  children: ReactNode;
}) {
  return (
    <div className="receive-center" data-tone={tone}>
      <span className={`send-tile tone-${tone}`}>{icon}</span>
      <h1 className="text-h1">{title}</h1>
      <p>{children}</p>
      <a href="/send" className="btn btn-secondary" style={{ marginTop: 6 }}>
        Send your own secret
      </a>
    </div>
  );
}

function Loading({ text }: { text: string }) {
  return (
    <div className="receive-loading" role="status">
      <Spinner size={24} />
      <span>{text}</span>
    </div>
  );
}

/** Reads the identifier and key from the address: "/s/{id}#{key}". */
function linkParts(): { id: string | null; key: string | null } {
  return { id: idFromPathname(window.location.pathname), key: keyFromHash(window.location.hash) };
}

export function ReceivePage() {
  const [state, setState] = useState<ReceiveState>(() => {
    const { id, key } = linkParts();
    return id && key ? { kind: 'loading' } : { kind: 'nolink' };
  });
  const [passphrase, setPassphrase] = useState('');
  const [shown, setShown] = useState(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    const { id, key } = linkParts();
    // Without both parts there is nothing to ask the service (the initial state says so).
    if (!id || !key) return;
    void loadSendCrypto().catch(() => undefined);
    getSendMeta(id).then(
      (result) => {
        if (!alive.current) return;
        if (result.kind === 'ok') setState({ kind: 'gate', meta: result.meta });
        else setState({ kind: result.kind });
      },
      () => {
        if (alive.current) setState({ kind: 'error', message: UNREACHABLE });
      },
    );
    return () => {
      alive.current = false;
    };
  }, []);

  async function reveal(withPassphrase?: string) {
    const { id, key } = linkParts();
    if (!id || !key) {
      setState({ kind: 'nolink' });
      return;
    }
    setState({ kind: 'revealing' });
    let view;
    try {
      view = await viewSend(id);
    } catch (err) {
      if (!alive.current) return;
      setState(
        err instanceof SendGoneError
          ? { kind: 'gone' }
          : {
              kind: 'error',
              message: 'Something went wrong opening this secret. Please try again.',
            },
      );
      return;
    }
    let secret: string;
    try {
      const { openSecret } = await loadSendCrypto();
      secret = await openSecret(view.blob, key, withPassphrase);
    } catch {
      if (!alive.current) return;
      setState({
        kind: 'error',
        message:
          withPassphrase !== undefined
            ? 'That passphrase did not match, and this link has now been spent. Ask the sender to share the secret again.'
            : 'This link could not be decrypted. It may be corrupted, and it has now been spent.',
      });
      return;
    }
    if (!alive.current) return;
    setPassphrase('');
    setShown(false);
    setState({ kind: 'revealed', secret, viewsRemaining: view.viewsRemaining });
  }

  function onPassphraseSubmit(e: FormEvent) {
    e.preventDefault();
    if (passphrase.trim() === '') return;
    void reveal(passphrase);
  }

  let body: ReactNode;
  switch (state.kind) {
    case 'loading':
      body = <Loading text="Checking this link…" />;
      break;
    case 'revealing':
      body = <Loading text="Decrypting…" />;
      break;
    case 'nolink':
      body = (
        <MessageState
          tone="danger"
          icon={<Unlink size={24} aria-hidden="true" />}
          title="This link is incomplete"
        >
          The secret key is missing from the link. Make sure you opened the full link exactly as it
          was shared, including everything after the # symbol.
        </MessageState>
      );
      break;
    case 'unknown':
      body = (
        <MessageState
          tone="danger"
          icon={<Ban size={24} aria-hidden="true" />}
          title="This link is invalid"
        >
          We couldn't find a secret for this link. It may have been mistyped, or it never existed.
        </MessageState>
      );
      break;
    case 'gone':
      body = (
        <MessageState
          tone="neutral"
          icon={<Flame size={24} aria-hidden="true" />}
          title="This secret is no longer available"
        >
          It was already opened or it expired, so it has been destroyed on our server. Ask the
          sender to share it again if you still need it.
        </MessageState>
      );
      break;
    case 'error':
      body = (
        <MessageState
          tone="danger"
          icon={<CircleAlert size={24} aria-hidden="true" />}
          title="Something went wrong"
        >
          {state.message}
        </MessageState>
      );
      break;
    case 'gate':
      body = (
        <Gate
          meta={state.meta}
          onGo={() =>
            state.meta.passphraseProtected
              ? setState({ kind: 'passphrase', meta: state.meta })
              : void reveal()
          }
        />
      );
      break;
    case 'passphrase':
      body = (
        <form
          className="receive-center"
          onSubmit={onPassphraseSubmit}
          aria-label="Enter the passphrase"
        >
          <span className="send-tile">
            <Lock size={24} aria-hidden="true" />
          </span>
          <h1 className="text-h1">Enter the passphrase</h1>
          <p>
            The sender protected this secret with a passphrase, shared separately from the link.
          </p>
          <div
            style={{
              width: '100%',
              maxWidth: '24rem',
              display: 'flex',
              flexDirection: 'column',
              gap: 12,
            }}
          >
            <Input
              type="password"
              aria-label="Passphrase"
              placeholder="Passphrase"
              autoComplete="off"
              autoFocus
              value={passphrase}
              onChange={(e) => setPassphrase(e.target.value)}
            />
            <Alert tone="warning">
              Opening spends this one-time link. If the passphrase is wrong, the link is still used
              up and cannot be reopened.
            </Alert>
            <Button type="submit" size="lg" block disabled={passphrase.trim() === ''}>
              Unlock and reveal once
            </Button>
          </div>
        </form>
      );
      break;
    case 'revealed':
      body = (
        <Revealed
          secret={state.secret}
          viewsRemaining={state.viewsRemaining}
          shown={shown}
          onToggle={() => setShown((s) => !s)}
        />
      );
      break;
  }

  return (
    <div className="card send-card" data-state={state.kind}>
      {body}
    </div>
  );
}

function Gate({ meta, onGo }: { meta: SendMeta; onGo: () => void }) {
  const n = meta.viewsRemaining;
  return (
    <div className="receive-center">
      <span className="send-tile">
        <Flame size={24} aria-hidden="true" />
      </span>
      <h1 className="text-h1">A secret is waiting for you</h1>
      <p>
        {n > 1
          ? `This secret can be viewed ${n} more times before it is destroyed.`
          : 'This secret will be destroyed the moment you view it. You can only open it once.'}
      </p>
      <div className="receive-box">
        <span>
          <Eye size={15} aria-hidden="true" />
          {n > 1 ? `${viewsLabel(n)} remaining` : 'One-time view'}
        </span>
        {meta.passphraseProtected ? (
          <span>
            <Lock size={15} aria-hidden="true" />
            Passphrase required
          </span>
        ) : null}
      </div>
      {meta.passphraseProtected ? (
        <Button size="lg" onClick={onGo} autoFocus>
          Continue
          <ArrowRight size={18} aria-hidden="true" />
        </Button>
      ) : (
        <Button size="lg" onClick={onGo} autoFocus>
          <Flame size={18} aria-hidden="true" />
          Reveal once
        </Button>
      )}
      <p className="receive-note">Nothing is destroyed until you choose to reveal it.</p>
    </div>
  );
}

function Revealed({
  secret,
  viewsRemaining,
  shown,
  onToggle,
}: {
  secret: string;
  viewsRemaining: number;
  shown: boolean;
  onToggle: () => void;
}) {
  const dots = '•'.repeat(Math.min(MAX_DOTS, Array.from(secret).length));
  return (
    <div className="receive-center">
      <span className="send-tile tone-success">
        <Eye size={24} aria-hidden="true" />
      </span>
      <h1 className="text-h1">Here is the secret</h1>
      <p>Copy it now, before you close this page.</p>
      <div className="secret-box">
        <div className="secret-box-head">
          <span className="text-label">Decrypted secret</span>
          <div className="secret-box-actions">
            <button
              type="button"
              className="btn btn-ghost btn-sm"
              aria-pressed={shown}
              onClick={onToggle}
            >
              {shown ? 'Hide' : 'Reveal'}
            </button>
            <CopyButton value={secret} label="Copy secret" size="sm" />
          </div>
        </div>
        <pre
          className={`secret-value${shown ? '' : ' masked'}`}
          data-testid="secret-value"
          tabIndex={0}
        >
          {shown ? secret : dots}
        </pre>
      </div>
      {viewsRemaining <= 0 ? (
        <p className="receive-after text-danger">
          This link has now been used and the secret has been destroyed on the server. This page
          cannot be reopened.
        </p>
      ) : (
        <p className="receive-after text-warning">
          This view has been used. {viewsLabel(viewsRemaining)} remaining before the secret is
          destroyed on the server.
        </p>
      )}
    </div>
  );
}
