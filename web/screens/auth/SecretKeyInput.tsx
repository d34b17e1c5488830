import { useState } from 'react';
import { Eye, EyeOff, KeyRound } from 'lucide-react';
import { formatSecretKey } from '../../crypto/secretKeyText';

/** The canonical grouped form when the text is a whole Secret Key, else the text as typed. */
export function displaySecretKey(text: string): string {
  try {
    return formatSecretKey(text);
  } catch {
    return text;
  }
}

/** The Secret Key field: hidden by default, grouped as soon as a whole key is in it. */
export function SecretKeyInput({
  id,
  value,
  onChange,
  describedBy,
}: {
  id: string;
  value: string;
  onChange: (value: string) => void;
  describedBy?: string;
}) {
  const [shown, setShown] = useState(false);
  return (
    <div className="input-adorned">
      <KeyRound size={16} aria-hidden="true" className="input-adorn-left" />
      <input
        id={id}
        className="input mono tabular input-with-left input-with-right secret-key-input"
        type={shown ? 'text' : 'password'}
        value={value}
        onChange={(e) => onChange(displaySecretKey(e.target.value))}
        spellCheck={false}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="characters"
        placeholder="QX-XXXXXX-XXXXXX-XXXXX-XXXXX-XXXXX"
        aria-required="true"
        aria-describedby={describedBy}
      />
      <button
        type="button"
        className="input-adorn-right btn btn-ghost btn-sm"
        aria-label={shown ? 'Hide Secret Key' : 'Show Secret Key'}
        aria-pressed={shown}
        onClick={() => setShown((s) => !s)}
      >
        {shown ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
      </button>
    </div>
  );
}
