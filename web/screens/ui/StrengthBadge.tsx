import { STRENGTH_TEXT, strengthColor, strengthOf } from './strength';

/** A pill with the rating of a password, on a tint of the rating's colour. */
export function StrengthBadge({ password }: { password: string }) {
  const { label } = strengthOf(password);
  const color = strengthColor(label);
  return (
    <span
      className="strength-badge text-caption"
      style={{ color, background: `color-mix(in oklab, ${color} 16%, transparent)` }}
    >
      <span className="strength-dot" style={{ background: color }} aria-hidden="true" />
      {STRENGTH_TEXT[label]}
    </span>
  );
}
