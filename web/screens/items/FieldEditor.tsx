import { useId, useState } from 'react';
import { Eye, EyeOff, Wand2 } from 'lucide-react';
import type { FieldKind } from '../../vault';
import { AuthenticatorInput } from './AuthenticatorInput';
import { maskMonthYear } from './itemRules';

export interface FieldEditorProps {
  label: string;
  kind: FieldKind;
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  /** Given for password-like fields: opens the generator, which answers through the callback. */
  onGenerate?: (use: (password: string) => void) => void;
}

/** One template field in the editor: a labelled control suited to its kind. */
export function FieldEditor({
  label,
  kind,
  value,
  onChange,
  placeholder,
  onGenerate,
}: FieldEditorProps) {
  const id = useId();
  const [revealed, setRevealed] = useState(false);

  let control;
  if (kind === 'totp') {
    control = <AuthenticatorInput id={id} value={value} onChange={onChange} />;
  } else if (kind === 'multiline') {
    control = (
      <textarea
        id={id}
        className="input field-editor-multiline"
        rows={4}
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
      />
    );
  } else {
    const concealed = kind === 'concealed';
    const monthYear = kind === 'month-year';
    control = (
      <div className="field-editor-row">
        <input
          id={id}
          className={`input${concealed || monthYear ? ' mono' : ''}`}
          type={concealed && !revealed ? 'password' : kind === 'email' ? 'email' : 'text'}
          inputMode={kind === 'number' || monthYear ? 'numeric' : undefined}
          maxLength={monthYear ? 5 : undefined}
          placeholder={monthYear ? (placeholder ?? 'MM/YY') : placeholder}
          autoComplete="off"
          spellCheck={concealed ? false : undefined}
          value={value}
          onChange={(e) => onChange(monthYear ? maskMonthYear(e.target.value) : e.target.value)}
        />
        {concealed ? (
          <button
            type="button"
            className="btn btn-ghost btn-sm icon-button"
            aria-label={revealed ? 'Hide' : 'Reveal'}
            title={revealed ? 'Hide' : 'Reveal'}
            onClick={() => setRevealed((r) => !r)}
          >
            {revealed ? (
              <EyeOff size={14} aria-hidden="true" />
            ) : (
              <Eye size={14} aria-hidden="true" />
            )}
          </button>
        ) : null}
        {onGenerate ? (
          <button
            type="button"
            className="btn btn-ghost btn-sm icon-button generate-button"
            aria-label="Generate a password"
            title="Generate a password"
            onClick={() => onGenerate(onChange)}
          >
            <Wand2 size={14} aria-hidden="true" />
          </button>
        ) : null}
      </div>
    );
  }
  return (
    <div className="field">
      <div className="field-label">
        <label htmlFor={id}>{label}</label>
      </div>
      {control}
    </div>
  );
}
