import type { ReactNode } from 'react';
import { ShieldCheck } from 'lucide-react';
import { Wordmark } from '../ui/Wordmark';
import { VaultMark } from '../ui/VaultMark';

/** The left half of the signed-out screens on wide windows. */
export function BrandPanel({
  heading,
  subheading,
  paragraph,
  footer,
  children,
}: {
  heading: string;
  subheading: string;
  paragraph: string;
  footer: ReactNode;
  children?: ReactNode;
}) {
  return (
    <aside className="brand-panel" aria-label="About Quillox">
      <div className="brand-panel-top">
        <Wordmark size={26} />
      </div>
      <div className="brand-panel-body">
        <h2 className="brand-heading fade-in">
          {heading}
          <br />
          <span className="brand-heading-accent">{subheading}</span>
        </h2>
        <p className="brand-paragraph fade-in">{paragraph}</p>
        {children}
      </div>
      <p className="brand-footer text-label">
        <ShieldCheck size={16} aria-hidden="true" />
        {footer}
      </p>
      <div className="brand-emblem" aria-hidden="true">
        <VaultMark size={260} />
      </div>
    </aside>
  );
}
