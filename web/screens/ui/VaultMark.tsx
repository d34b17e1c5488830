import { useId } from 'react';

/** The product emblem on its own: a rounded vault door with its handle. */
export function VaultMark({ size = 28 }: { size?: number }) {
  const gradient = useId();
  return (
    <svg width={size} height={size} viewBox="0 0 24 24" aria-hidden="true" className="vault-mark">
      <rect x="1" y="1" width="22" height="22" rx="7" fill={`url(#${gradient})`} />
      <defs>
        <linearGradient id={gradient} x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="#b9a4ff" />
          <stop offset="1" stopColor="#6d3fd8" />
        </linearGradient>
      </defs>
      <circle cx="11.2" cy="11.2" r="4.6" fill="none" stroke="#fff" strokeWidth="2.2" />
      <path d="M14.4 14.4 18 18" stroke="#fff" strokeWidth="2.2" strokeLinecap="round" />
    </svg>
  );
}
