import { useId } from 'react';

/** The product's emblem and name, drawn inline so it needs no image request. */
export function Wordmark({ size = 22, showName = true }: { size?: number; showName?: boolean }) {
  // One gradient id per instance: a reference resolves to the first element with the id, and
  // that one may sit in a hidden part of the page, where it paints nothing.
  const gradient = useId();
  return (
    <span className="wordmark" style={{ display: 'inline-flex', alignItems: 'center', gap: 8 }}>
      <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true">
        <defs>
          <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
            <stop offset="0" stopColor="#b9a4ff" />
            <stop offset="1" stopColor="#6d3fd8" />
          </linearGradient>
        </defs>
        <rect x="1" y="1" width="22" height="22" rx="7" fill={`url(#${gradient})`} />
        <circle cx="11.2" cy="11.2" r="4.6" fill="none" stroke="#fff" strokeWidth="2.2" />
        <path d="M14.4 14.4 18 18" stroke="#fff" strokeWidth="2.2" strokeLinecap="round" />
      </svg>
      {showName ? (
        <span
          style={{
            fontWeight: 680,
            fontSize: 16,
            letterSpacing: '-0.01em',
            color: 'var(--foreground)',
          }}
        >
          Quillox
        </span>
      ) : null}
    </span>
  );
}
