import type { ReactNode } from 'react';
import { Wordmark } from '../ui/Wordmark';
import './auth.css';

/** Brand panel on the left of wide windows; on narrow ones the wordmark above the form. */
export function AuthLayout({ brand, children }: { brand: ReactNode; children: ReactNode }) {
  return (
    <div className="auth-layout">
      {brand}
      <main className="auth-column">
        <div className="auth-narrow-mark">
          <Wordmark />
        </div>
        <div className="auth-card">{children}</div>
      </main>
    </div>
  );
}
