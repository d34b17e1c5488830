import { useEffect, useState } from 'react';
import { Check, Printer, ShieldCheck } from 'lucide-react';
import { Button } from '../ui/Button';
import { Wordmark } from '../ui/Wordmark';
import { qrDataUrl } from './qrDataUrl';
import './kit.css';

export interface KitRecord {
  signInAddress: string;
  email: string;
  secretKey: string;
}

const KIT_QR_SIZE = 200;

function today(): string {
  return new Date().toLocaleDateString(undefined, {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
  });
}

/** The printable sheet with everything but the master password needed on a new device. */
export function EmergencyKit({ kit, onContinue }: { kit: KitRecord; onContinue: () => void }) {
  // Tagged with the key it shows, so a changed key shows the placeholder until its own image is in.
  const [rendered, setRendered] = useState<{ key: string; url: string } | null>(null);
  const qr = rendered?.key === kit.secretKey ? rendered.url : null;
  const [printStarted, setPrintStarted] = useState(false);

  useEffect(() => {
    let current = true;
    const key = kit.secretKey;
    qrDataUrl(key, { size: KIT_QR_SIZE })
      .then((url) => {
        if (current) setRendered({ key, url });
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [kit.secretKey]);

  function onPrint() {
    setPrintStarted(true);
    window.print();
  }

  return (
    <main className="kit-screen">
      <header className="kit-intro print-hidden">
        <div className="kit-intro-mark" aria-hidden="true">
          <ShieldCheck size={24} />
        </div>
        <h1 className="text-h1">Your account is ready</h1>
        <p className="text-muted">
          Save your Emergency Kit now. It is the only way back in if you forget your master
          password. We cannot recover it for you: that is what makes this vault zero-knowledge.
        </p>
      </header>

      <section className="kit-sheet print-sheet" aria-label="Emergency Kit">
        <div className="kit-sheet-head">
          <div className="kit-sheet-brand">
            <Wordmark size={24} />
            <span className="kit-sheet-caption">Emergency Kit</span>
          </div>
          <span className="kit-sheet-date">Generated {today()}</span>
        </div>
        <div className="kit-sheet-body">
          <dl className="kit-values">
            <div>
              <dt>Sign-in address</dt>
              <dd>{kit.signInAddress}</dd>
            </div>
            <div>
              <dt>Email</dt>
              <dd>{kit.email}</dd>
            </div>
            <div>
              <dt>Secret Key</dt>
              <dd className="kit-secret-key">{kit.secretKey}</dd>
            </div>
            <div className="kit-password">
              <dt>Master password</dt>
              <dd>
                <span className="kit-password-line" />
                <span className="kit-password-hint">
                  Write your master password here by hand. We never print or store it.
                </span>
              </dd>
            </div>
          </dl>
          <figure className="kit-qr">
            {qr ? (
              <img src={qr} width={160} height={160} alt="Secret Key QR code" />
            ) : (
              <span className="kit-qr-placeholder" aria-hidden="true" />
            )}
            <figcaption>Scan to add your Secret Key on a new device.</figcaption>
          </figure>
        </div>
        <div className="kit-safe">
          <h2>Keep this safe</h2>
          <ul>
            <li>Print it and store it somewhere physically secure, or save the PDF offline.</li>
            <li>Anyone with this kit and your master password can unlock your vault.</li>
            <li>You will need the Secret Key to sign in on any new device.</li>
          </ul>
        </div>
      </section>

      <div className="kit-actions print-hidden">
        <Button variant="secondary" size="lg" onClick={onPrint}>
          <Printer size={16} aria-hidden="true" />
          Print or save as PDF
        </Button>
        <Button size="lg" disabled={!printStarted} onClick={onContinue}>
          {printStarted ? <Check size={16} aria-hidden="true" /> : null}I have saved my kit
        </Button>
      </div>
      {!printStarted ? (
        <p className="kit-note text-caption text-muted print-hidden">
          Print or save the kit to continue.
        </p>
      ) : null}
    </main>
  );
}
