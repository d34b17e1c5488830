import './controls.css';
import type { ReactNode } from 'react';

/** A label bound to its control, the control, and an optional muted hint below it. */
export function AuthField({
  label,
  htmlFor,
  hint,
  hintId,
  children,
}: {
  label: ReactNode;
  htmlFor: string;
  hint?: ReactNode;
  /** Lets the control point at the hint with aria-describedby. */
  hintId?: string;
  children: ReactNode;
}) {
  return (
    <div className="field">
      <div className="field-label">
        <label htmlFor={htmlFor}>{label}</label>
      </div>
      {children}
      {hint ? (
        <p className="field-hint" id={hintId}>
          {hint}
        </p>
      ) : null}
    </div>
  );
}
