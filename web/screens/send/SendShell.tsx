import type { ReactNode } from 'react';
import { domAnimation, LazyMotion, m } from 'motion/react';
import { ShieldCheck } from 'lucide-react';
import { Wordmark } from '../ui';
import './send.css';

/** The frame of the stand-alone pages (send, receive, join, reset). */
export function SendShell({ children }: { children: ReactNode }) {
  // The small animation bundle is all these pages need; it keeps the first load light.
  return (
    <LazyMotion features={domAnimation} strict>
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
          <m.main
            className="send-shell-content"
            initial={{ opacity: 0, y: 12 }}
            animate={{ opacity: 1, y: 0 }}
            transition={{ duration: 0.32, ease: [0.16, 1, 0.3, 1] }}
          >
            {children}
          </m.main>
          <footer className="send-shell-footer text-caption">
            Encrypted in your browser. The key lives in the link and never reaches our server.
          </footer>
        </div>
      </div>
    </LazyMotion>
  );
}
