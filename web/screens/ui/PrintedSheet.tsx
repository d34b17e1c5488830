import { useEffect, useState, type ReactNode } from 'react';
import { Check, Printer, ShieldCheck } from 'lucide-react';
import { qrDataUrl } from '../kit/qrDataUrl';
import { Button } from './Button';
import { Wordmark } from './Wordmark';
import './printedSheet.css';

export interface SheetValue {
  term: string;
  value: ReactNode;
  /** on the value (dd) */
  className?: string;
  /** on the term and value's row */
  rowClassName?: string;
}

export interface SheetQr {
  /** what the code holds */
  text: string;
  /** pixels the code is rendered at */
  renderSize: number;
  /** pixels the image is shown at */
  shownSize: number;
  alt: string;
  caption: string;
  className?: string;
}

function today(): string {
  return new Date().toLocaleDateString(undefined, {
    year: 'numeric',
    month: 'long',
    day: 'numeric',
  });
}

/** The QR image of `text`, or null until it is rendered (and again whenever `text` changes). */
function useQrImage(text: string, size: number): string | null {
  // Tagged with the text it shows, so a changed text shows the placeholder until its own image is in.
  const [rendered, setRendered] = useState<{ text: string; url: string } | null>(null);
  useEffect(() => {
    let current = true;
    qrDataUrl(text, { size })
      .then((url) => {
        if (current) setRendered({ text, url });
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [text, size]);
  return rendered?.text === text ? rendered.url : null;
}

/**
 * The sheet a kit prints: brand, caption and date, the values, the key's QR code and a
 * "Keep this safe" box. It is the only part of the page that reaches paper.
 */
export function PrintedSheet({
  caption,
  values,
  qr,
  safeItems,
  safeHeadingLevel = 2,
  className,
}: {
  caption: string;
  values: readonly SheetValue[];
  qr: SheetQr;
  safeItems: readonly string[];
  /** the box's heading sits one level under the screen's own heading */
  safeHeadingLevel?: 2 | 3;
  className?: string;
}) {
  const image = useQrImage(qr.text, qr.renderSize);
  const SafeHeading = safeHeadingLevel === 3 ? 'h3' : 'h2';
  return (
    <section
      className={`kit-sheet print-sheet${className ? ` ${className}` : ''}`}
      aria-label={caption}
    >
      <div className="kit-sheet-head">
        <div className="kit-sheet-brand">
          <Wordmark size={24} />
          <span className="kit-sheet-caption">{caption}</span>
        </div>
        <span className="kit-sheet-date">Generated {today()}</span>
      </div>
      <div className="kit-sheet-body">
        <dl className="kit-values">
          {values.map((v) => (
            <div key={v.term} className={v.rowClassName}>
              <dt>{v.term}</dt>
              <dd className={v.className}>{v.value}</dd>
            </div>
          ))}
        </dl>
        <figure className={`kit-qr${qr.className ? ` ${qr.className}` : ''}`}>
          {image ? (
            <img src={image} width={qr.shownSize} height={qr.shownSize} alt={qr.alt} />
          ) : (
            <span className="kit-qr-placeholder" aria-hidden="true" />
          )}
          <figcaption>{qr.caption}</figcaption>
        </figure>
      </div>
      <div className="kit-safe">
        <SafeHeading>Keep this safe</SafeHeading>
        <ul>
          {safeItems.map((item) => (
            <li key={item}>{item}</li>
          ))}
        </ul>
      </div>
    </section>
  );
}

/** The screen's words above the sheet; never printed. */
export function SheetIntro({
  heading,
  headingLevel = 1,
  children,
}: {
  heading: ReactNode;
  headingLevel?: 1 | 2;
  children: ReactNode;
}) {
  const Heading = headingLevel === 2 ? 'h2' : 'h1';
  return (
    <header className="kit-intro print-hidden">
      <div className="kit-intro-mark" aria-hidden="true">
        <ShieldCheck size={24} />
      </div>
      <Heading className="text-h1">{heading}</Heading>
      <p className="text-muted">{children}</p>
    </header>
  );
}

/**
 * "Print or save as PDF" and the confirmation that the kit is kept, which stays inactive until
 * a print was started (a cancelled print dialog counts: what the user did with it is unknown).
 */
export function SheetActions({
  confirmLabel,
  onContinue,
}: {
  confirmLabel: string;
  onContinue: () => void;
}) {
  const [printed, setPrinted] = useState(false);
  return (
    <>
      <div className="kit-actions print-hidden">
        <Button
          variant="secondary"
          size="lg"
          onClick={() => {
            setPrinted(true);
            window.print();
          }}
        >
          <Printer size={16} aria-hidden="true" />
          Print or save as PDF
        </Button>
        <Button size="lg" disabled={!printed} onClick={onContinue}>
          {printed ? <Check size={16} aria-hidden="true" /> : null}
          {confirmLabel}
        </Button>
      </div>
      {!printed ? (
        <p className="kit-note text-caption text-muted print-hidden">
          Print or save the kit to continue.
        </p>
      ) : null}
    </>
  );
}
