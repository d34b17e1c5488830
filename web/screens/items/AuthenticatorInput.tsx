import { useId, useRef, useState } from 'react';
import { ScanLine } from 'lucide-react';
import { otpValidationMessage } from './itemRules';
import { decodeQrImage, UNREADABLE_IMAGE } from './decodeQrImage';

export const NOT_A_SETUP_CODE = 'That QR code is not an authenticator setup code';

/** A one-time-code setup typed, pasted or scanned from a QR screenshot, inside the editor. */
export function AuthenticatorInput({
  id,
  value,
  onChange,
  label,
}: {
  id?: string;
  value: string;
  onChange: (text: string) => void;
  /** A name for the input when no label element points at it. */
  label?: string;
}) {
  const ownId = useId();
  const inputId = id ?? ownId;
  const messageId = `${inputId}-message`;
  const picker = useRef<HTMLInputElement>(null);
  const [scanError, setScanError] = useState<string | null>(null);
  const [reading, setReading] = useState(false);
  const error = scanError ?? otpValidationMessage(value);

  const scan = async (file: File) => {
    setReading(true);
    setScanError(null);
    try {
      const text = await decodeQrImage(file);
      const invalid = otpValidationMessage(text);
      if (invalid === null && text.trim() !== '') onChange(text);
      else setScanError(/^otpauth:/i.test(text) ? (invalid ?? NOT_A_SETUP_CODE) : NOT_A_SETUP_CODE);
    } catch (e) {
      setScanError((e instanceof Error && e.message) || UNREADABLE_IMAGE);
    } finally {
      setReading(false);
    }
  };

  return (
    <div className="authenticator-input">
      <div className="authenticator-input-row">
        <input
          id={inputId}
          className="input mono"
          placeholder="Setup key or otpauth:// link"
          autoComplete="off"
          spellCheck={false}
          aria-invalid={error ? true : undefined}
          aria-describedby={messageId}
          aria-label={label}
          value={value}
          onChange={(e) => {
            setScanError(null);
            onChange(e.target.value);
          }}
        />
        <button
          type="button"
          className="btn btn-secondary btn-sm"
          disabled={reading}
          onClick={() => picker.current?.click()}
        >
          <ScanLine size={14} aria-hidden="true" />
          {reading ? 'Reading' : 'Scan QR image'}
        </button>
        <input
          ref={picker}
          type="file"
          accept="image/*"
          hidden
          aria-label="QR screenshot file"
          onChange={(e) => {
            const file = e.target.files?.[0];
            // Reset, so choosing the same file again still reads it.
            e.target.value = '';
            if (file) void scan(file);
          }}
        />
      </div>
      {error ? (
        <p id={messageId} className="field-error" role="alert">
          {error}
        </p>
      ) : (
        <p id={messageId} className="field-hint">
          Paste the setup key a site shows under its QR code, or scan a screenshot of the code.
        </p>
      )}
    </div>
  );
}
