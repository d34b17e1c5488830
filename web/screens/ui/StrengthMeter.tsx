import './controls.css';
import { STRENGTH_SEGMENTS, STRENGTH_TEXT, strengthColor, strengthOf } from './strength';

/** Five bars and, once something is typed, the rating and its estimated entropy. */
export function StrengthMeter({ password }: { password: string }) {
  const { entropyBits, label } = strengthOf(password);
  const lit = password === '' ? 0 : STRENGTH_SEGMENTS[label];
  const color = strengthColor(label);
  return (
    <div className="strength-meter">
      <div
        role="meter"
        aria-label="Password strength"
        aria-valuemin={0}
        aria-valuemax={5}
        aria-valuenow={lit}
        aria-valuetext={password === '' ? 'Empty' : STRENGTH_TEXT[label]}
        className="strength-bars"
      >
        {[1, 2, 3, 4, 5].map((n) => (
          <span key={n} style={n <= lit ? { background: color } : undefined} />
        ))}
      </div>
      {password !== '' ? (
        <div className="strength-caption text-caption">
          <span style={{ color: `color-mix(in oklab, ${color} var(--status-text-share), black)` }}>
            {STRENGTH_TEXT[label]}
          </span>
          <span className="text-muted tabular">{Math.round(entropyBits)} bits</span>
        </div>
      ) : null}
    </div>
  );
}
