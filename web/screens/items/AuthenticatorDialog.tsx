import { useEffect, useRef, useState } from 'react';
import { ShieldCheck, Upload } from 'lucide-react';
import {
  authenticatorStorageValue,
  parseAuthenticatorInput,
  type TotpConfig,
} from '../../crypto/totp';
import { Button } from '../ui/Button';
import { Modal } from '../ui/Modal';
import { decodeQrImage, UNREADABLE_IMAGE } from './decodeQrImage';
import { NOT_A_SETUP_CODE } from './AuthenticatorInput';
import { NOT_A_SETUP } from './itemRules';
import { TotpDisplay } from './TotpDisplay';

export const SAVE_FAILED = 'Could not save. Check your connection and try again';
const PARSER_TOPICS = /otpauth|hotp|algorithm|length|period/i;

function parse(text: string): { setup: TotpConfig | null; message: string | null } {
  if (text.trim() === '') return { setup: null, message: null };
  try {
    return { setup: parseAuthenticatorInput(text), message: null };
  } catch (e) {
    return { setup: null, message: (e instanceof Error && e.message) || NOT_A_SETUP };
  }
}

/** Adds or replaces the one-time-code setup of a login from a key, a link or a QR image. */
export function AuthenticatorDialog({
  open,
  replacing,
  onSave,
  onClose,
  returnFocus,
}: {
  open: boolean;
  replacing: boolean;
  onSave: (stored: string) => Promise<void>;
  onClose: () => void;
  /** Where the focus goes on closing when the button that opened the dialog is gone. */
  returnFocus?: () => HTMLElement | null | undefined;
}) {
  const [text, setText] = useState('');
  const [scanError, setScanError] = useState<string | null>(null);
  const [saving, setSaving] = useState(false);
  const [reading, setReading] = useState(false);
  // Grows at every closing: a decoding begun before it finds a different number and is dropped.
  const generation = useRef(0);
  const picker = useRef<HTMLInputElement>(null);
  const input = useRef<HTMLInputElement>(null);

  const { setup, message } = parse(text);
  const error = scanError ?? message;

  const close = () => {
    if (saving) return;
    generation.current++;
    setText('');
    setScanError(null);
    setReading(false);
    onClose();
  };

  const decode = async (file: Blob) => {
    const gen = generation.current;
    setReading(true);
    setScanError(null);
    try {
      const decoded = await decodeQrImage(file);
      if (gen !== generation.current) return;
      try {
        parseAuthenticatorInput(decoded);
        setText(decoded);
      } catch (e) {
        const reason = (e instanceof Error && e.message) || '';
        setText('');
        setScanError(
          PARSER_TOPICS.test(reason) || /^otpauth:/i.test(decoded)
            ? reason || NOT_A_SETUP
            : NOT_A_SETUP_CODE,
        );
      }
    } catch (e) {
      if (gen !== generation.current) return;
      setText('');
      setScanError((e instanceof Error && e.message) || UNREADABLE_IMAGE);
    } finally {
      if (gen === generation.current) setReading(false);
    }
  };

  // The dialog is modal, so a paste anywhere on the page is a paste into it.
  const decodeRef = useRef(decode);
  useEffect(() => {
    decodeRef.current = decode;
  });
  useEffect(() => {
    if (!open) return;
    const onPaste = (e: ClipboardEvent) => {
      const file = Array.from(e.clipboardData?.items ?? [])
        .filter((i) => i.kind === 'file' && i.type.startsWith('image/'))
        .map((i) => i.getAsFile())
        .find((f): f is File => f !== null);
      if (!file) return;
      e.preventDefault();
      void decodeRef.current(file);
    };
    document.addEventListener('paste', onPaste);
    return () => document.removeEventListener('paste', onPaste);
  }, [open]);

  const save = async () => {
    if (!setup || saving) return;
    setSaving(true);
    try {
      await onSave(authenticatorStorageValue(setup));
      generation.current++;
      setText('');
      setScanError(null);
    } catch {
      setScanError(SAVE_FAILED);
    } finally {
      setSaving(false);
    }
  };

  const who = [setup?.issuer, setup?.account].filter(Boolean).join(' · ');
  return (
    <Modal
      open={open}
      onClose={close}
      size="md"
      title={replacing ? 'Replace authenticator' : 'Add authenticator'}
      description="Two-factor codes for this login, kept encrypted with the item."
      initialFocus={input}
      returnFocus={returnFocus}
    >
      <div className="authenticator-dialog">
        <div className="field">
          <div className="field-label">
            <label htmlFor="authenticator-input">Paste the setup key or QR link</label>
          </div>
          <input
            id="authenticator-input"
            ref={input}
            className="input mono"
            autoComplete="off"
            spellCheck={false}
            placeholder="JBSW Y3DP EHPK 3PXP or otpauth://totp/..."
            aria-invalid={error ? true : undefined}
            aria-describedby="authenticator-input-message"
            value={text}
            onChange={(e) => {
              setScanError(null);
              setText(e.target.value);
            }}
          />
          {error ? (
            <p id="authenticator-input-message" className="field-error" role="alert">
              {error}
            </p>
          ) : (
            <p id="authenticator-input-message" className="field-hint">
              Most sites show this key under the QR code, as “Can’t scan it?”
            </p>
          )}
        </div>
        <div className="divider-or" role="separator">
          <span>or</span>
        </div>
        <button
          type="button"
          className="upload-qr"
          disabled={reading}
          onClick={() => picker.current?.click()}
        >
          <Upload size={16} aria-hidden="true" />
          {reading ? 'Reading QR code' : 'Upload QR screenshot'}
        </button>
        <input
          ref={picker}
          type="file"
          accept="image/*"
          hidden
          aria-label="QR screenshot file"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = '';
            if (file) void decode(file);
          }}
        />
        <p className="text-caption text-muted">
          You can also paste a screenshot here with Ctrl+V or Cmd+V.
        </p>
        {setup ? (
          <div className="authenticator-preview">
            <p className="authenticator-preview-who">
              <ShieldCheck size={16} aria-hidden="true" className="text-success" />
              <span dir="auto">{who || 'Authenticator ready'}</span>
            </p>
            <TotpDisplay value={authenticatorStorageValue(setup)} />
            <p className="text-caption text-muted">
              Type this code into the site to confirm it matches, then save.
            </p>
          </div>
        ) : null}
        <div className="modal-actions">
          <Button variant="ghost" disabled={saving} onClick={close}>
            Cancel
          </Button>
          <Button disabled={!setup || saving} onClick={() => void save()}>
            {saving ? 'Saving' : replacing ? 'Replace authenticator' : 'Save authenticator'}
          </Button>
        </div>
      </div>
    </Modal>
  );
}
