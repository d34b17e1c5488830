import { KeyRound, Trash2 } from 'lucide-react';
import { parsePasskey } from '../../vault';
import { PasskeyCard } from './PasskeyCard';

/** A stored passkey in the editor: shown, or flagged as unreadable, with a way to remove it. */
export function PasskeyField({
  label,
  value,
  onRemove,
}: {
  label: string;
  value: string;
  onRemove: () => void;
}) {
  if (value === '') return null;
  const passkey = parsePasskey(value);
  const action = (
    <button type="button" className="btn btn-ghost btn-sm text-danger" onClick={onRemove}>
      <Trash2 size={14} aria-hidden="true" />
      Remove passkey
    </button>
  );
  return (
    <div className="field" role="group" aria-label={label}>
      <p className="field-label text-label">{label}</p>
      {passkey ? (
        <PasskeyCard passkey={passkey} action={action} />
      ) : (
        <div className="passkey-card">
          <span className="passkey-tile passkey-tile-bad" aria-hidden="true">
            <KeyRound size={18} />
          </span>
          <div className="passkey-text">
            <p className="passkey-name">Unrecognised passkey</p>
            <p className="text-caption text-muted">
              Quillox cannot read this passkey. Remove it, then create a new one on the site.
            </p>
          </div>
          <div className="passkey-action">{action}</div>
        </div>
      )}
    </div>
  );
}
