import type { ReactNode } from 'react';
import { ShieldCheck } from 'lucide-react';
import { Wordmark } from '../ui';
import './send.css';

/** The frame of the stand-alone pages (send, receive, join, reset). */
export function SendShell({ children }: { children: ReactNode }) {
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
            Quillox Send
          </span>
        </header>
        <main className="send-shell-content">{children}</main>
        <footer className="send-shell-footer text-caption">
          Encrypted in your browser. The key lives in the link and never reaches our server.
        </footer>
      </div>
    </div>
  );
}
