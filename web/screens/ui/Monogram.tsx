import './controls.css';
import { deriveMonogram } from '../../vault';
import { monogramColors } from './monogramColors';

/** "xs" is the sidebar's, in place of an icon; the others are the list's and the views'. */
export type MonogramSize = 'xs' | 'sm' | 'md' | 'lg';

const SIZES: Record<MonogramSize, { box: number; font: string; radius: number }> = {
  xs: { box: 18, font: '9px', radius: 5 },
  sm: { box: 32, font: '11px', radius: 8 },
  md: { box: 40, font: '13px', radius: 10 },
  lg: { box: 56, font: 'var(--text-body)', radius: 14 },
};

// Direction marks, embeddings, overrides and isolates: invisible, so never a title's initial.
const BIDI_CONTROLS = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/** Initials of a title on its own colour; decoration only, the title is always shown beside it. */
export function Monogram({ title, size = 'md' }: { title: string; size?: MonogramSize }) {
  const c = monogramColors(title);
  const letters = title.replace(BIDI_CONTROLS, '');
  const s = SIZES[size];
  return (
    <span
      aria-hidden="true"
      className="monogram"
      style={{
        width: s.box,
        height: s.box,
        borderRadius: s.radius,
        fontSize: s.font,
        color: c.foreground,
        background: c.background,
      }}
    >
      {deriveMonogram(letters.trim() === '' ? '?' : letters)}
    </span>
  );
}
