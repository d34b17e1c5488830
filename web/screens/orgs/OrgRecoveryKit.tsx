import { useEffect, useState } from 'react';
import { Check, Printer, ShieldCheck, TriangleAlert } from 'lucide-react';
import type { CreatedOrg } from '../../vault';
import { qrDataUrl } from '../kit/qrDataUrl';
import { Button } from '../ui/Button';
import { Wordmark } from '../ui/Wordmark';
import '../kit/kit.css';
import './orgs.css';

const KIT_QR_SIZE = 220;

function today(): string {
  return new Date().toLocaleDateString(undefined, {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
  });
}

/**
 * The one showing of an organisation's recovery private key, printed like the Emergency Kit.
 * Nothing here keeps the key: it lives in the caller's state until the kit is confirmed.
 */
export function OrgRecoveryKit({ kit, onContinue }: { kit: CreatedOrg; onContinue: () => void }) {
  const [rendered, setRendered] = useState<{ key: string; url: string } | null>(null);
  const qr = rendered?.key === kit.recoveryPrivateKey ? rendered.url : null;
  const [printed, setPrinted] = useState(false);

  useEffect(() => {
    let current = true;
    const key = kit.recoveryPrivateKey;
    qrDataUrl(key, { size: KIT_QR_SIZE })
      .then((url) => {
        if (current) setRendered({ key, url });
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [kit.recoveryPrivateKey]);

  function onPrint() {
    setPrinted(true);
    window.print();
  }

  return (
    <div className="org-kit">
      <header className="kit-intro print-hidden">
        <div className="kit-intro-mark" aria-hidden="true">
          <ShieldCheck size={24} />
        </div>
        <h2 className="text-h1">{kit.orgName} is ready</h2>
        <p className="text-muted">
          Save the Org Recovery Kit now. It holds the private recovery key for this organization and
          is the only way to restore access to shared vaults if every key-holder is locked out. We
          never see it and cannot recover it for you.
        </p>
      </header>
      <div className="alert alert-warning print-hidden" role="note">
        <TriangleAlert size={16} aria-hidden="true" />
        <div>
          This is shown once. It cannot be downloaded again. If you lose it and all members lose
          their keys, the shared vaults cannot be recovered.
        </div>
      </div>

      <section className="kit-sheet print-sheet org-kit-sheet" aria-label="Org Recovery Kit">
        <div className="kit-sheet-head">
          <div className="kit-sheet-brand">
            <Wordmark size={24} />
            <span className="kit-sheet-caption">Org Recovery Kit</span>
          </div>
          <span className="kit-sheet-date">Generated {today()}</span>
        </div>
        <div className="kit-sheet-body">
          <dl className="kit-values">
            <div>
              <dt>Organization</dt>
              <dd>{kit.orgName}</dd>
            </div>
            <div>
              <dt>Recovery Private Key</dt>
              <dd className="kit-secret-key">{kit.recoveryPrivateKey}</dd>
            </div>
            <div>
              <dt>Recovery Public Key (published)</dt>
              <dd className="org-kit-public">{kit.recoveryPublicKey}</dd>
            </div>
          </dl>
          <figure className="kit-qr org-kit-qr">
            {qr ? (
              <img src={qr} width={170} height={170} alt="Recovery key QR code" />
            ) : (
              <span className="kit-qr-placeholder" aria-hidden="true" />
            )}
            <figcaption>
              Scan or paste this key into the Recovery console to reseal vault keys.
            </figcaption>
          </figure>
        </div>
        <div className="kit-safe">
          <h3>Keep this safe</h3>
          <ul>
            <li>Store it somewhere physically secure, or save the PDF offline.</li>
            <li>Only owners and admins should hold it. Anyone with it can reseal vault keys.</li>
            <li>Paste it into the org Recovery console to restore members who lost access.</li>
          </ul>
        </div>
      </section>

      <div className="kit-actions print-hidden">
        <Button variant="secondary" size="lg" onClick={onPrint}>
          <Printer size={16} aria-hidden="true" />
          Print or save as PDF
        </Button>
        <Button size="lg" disabled={!printed} onClick={onContinue}>
          {printed ? <Check size={16} aria-hidden="true" /> : null}I have saved the kit
        </Button>
      </div>
      {!printed ? (
        <p className="kit-note text-caption text-muted print-hidden">
          Print or save the kit to continue.
        </p>
      ) : null}
    </div>
  );
}
