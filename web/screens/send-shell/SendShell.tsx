import type { ReactNode } from 'react';
import { ShieldCheck } from 'lucide-react';
// The controls come from their own files, not the ui index: the index also carries the dialogs
// and the animation library they use, which these light pages must not load up front.
import { Wordmark } from '../ui/Wordmark';
import './send.css';

const SEND_FOOTER =
  'Encrypted in your browser. The key lives in the link and never reaches our server.';

/**
 * The frame of the stand-alone pages (send, receive, join, reset). The badge and the footer
 * speak of Send unless the page says something true of itself instead.
 */
export function SendShell({
  children,
  badge = 'Quillox Send',
  footer = SEND_FOOTER,
}: {
  children: ReactNode;
  badge?: string;
  footer?: string;
}) {
  // The entrance is a CSS animation: an animation library on the first load would cost more
  // script time than the whole form.
  return (
    <div className="send-shell">
      <div className="send-shell-bg" aria-hidden="true" />
      <div className="send-shell-column">
        <header className="send-shell-header">
          <a href="/send" aria-label="Quillox Send" className="send-shell-home">
            <Wordmark />
          </a>
          <span className="send-shell-badge text-label">
            <ShieldCheck size={16} aria-hidden="true" />
            {badge}
          </span>
        </header>
        <main className="send-shell-content">{children}</main>
        <footer className="send-shell-footer text-caption">{footer}</footer>
      </div>
    </div>
  );
}
