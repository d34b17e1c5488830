import { useState } from 'react';
import { Copy, ExternalLink, Eye, EyeOff } from 'lucide-react';
import { formatMonthYear, parsePasskey, useVault, type FieldKind } from '../../vault';
import { StrengthBadge } from '../ui/StrengthBadge';
import { linkTarget } from './itemRules';
import { PasskeyCard } from './PasskeyCard';
import { TotpDisplay } from './TotpDisplay';

const MASK = '••••••••••••';
const MONO_KINDS: readonly FieldKind[] = ['concealed', 'number', 'month-year'];

export interface FieldViewProps {
  label: string;
  value: string;
  kind: FieldKind;
  copyLabel?: string;
}

function IconButton({
  label,
  onClick,
  children,
  pressed,
}: {
  label: string;
  onClick: () => void;
  children: React.ReactNode;
  pressed?: boolean;
}) {
  return (
    <button
      type="button"
      className="btn btn-ghost btn-sm icon-button"
      aria-label={label}
      title={label}
      aria-pressed={pressed}
      onClick={onClick}
    >
      {children}
    </button>
  );
}

/** One stored field as read: masked until revealed, with copy and, for addresses, open. */
export function FieldView({ label, value, kind, copyLabel }: FieldViewProps) {
  const { copyToClipboard } = useVault();
  const [revealed, setRevealed] = useState(false);
  if (typeof value !== 'string' || value === '') return null;

  if (kind === 'passkey') {
    const passkey = parsePasskey(value);
    if (!passkey) return null;
    return (
      <div className="field-view" role="group" aria-label={label}>
        <p className="field-view-label text-label text-muted">{label}</p>
        <PasskeyCard passkey={passkey} />
      </div>
    );
  }
  if (kind === 'totp') {
    return (
      <div className="field-view" role="group" aria-label={label}>
        <p className="field-view-label text-label text-muted">{label}</p>
        <div className="field-view-box">
          <TotpDisplay
            value={value}
            onCopy={(code) => void copyToClipboard(code, 'One-time code copied')}
          />
        </div>
      </div>
    );
  }

  const concealed = kind === 'concealed';
  const shown = kind === 'month-year' ? formatMonthYear(value) : value;
  const strength = concealed && revealed && /password|passphrase/i.test(label);
  const valueClass = [
    'field-view-value',
    kind === 'multiline' ? 'field-view-multiline' : 'field-view-line',
    MONO_KINDS.includes(kind) ? 'mono tabular' : '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div className="field-view" role="group" aria-label={label}>
      <div className="field-view-label text-label text-muted">
        <span dir="auto">{label}</span>
        {strength ? <StrengthBadge password={value} /> : null}
      </div>
      <div className="field-view-box">
        {kind === 'multiline' ? (
          <p className={valueClass} dir="auto">
            {shown}
          </p>
        ) : (
          <span
            className={valueClass}
            dir="auto"
            title={concealed && !revealed ? undefined : shown}
          >
            {concealed && !revealed ? MASK : shown}
          </span>
        )}
        <span className="field-view-actions">
          {concealed ? (
            <IconButton label={revealed ? 'Hide' : 'Reveal'} onClick={() => setRevealed((r) => !r)}>
              {revealed ? (
                <EyeOff size={14} aria-hidden="true" />
              ) : (
                <Eye size={14} aria-hidden="true" />
              )}
            </IconButton>
          ) : null}
          {kind === 'url' ? (
            <IconButton
              label="Open link"
              onClick={() => window.open(linkTarget(value), '_blank', 'noopener,noreferrer')}
            >
              <ExternalLink size={14} aria-hidden="true" />
            </IconButton>
          ) : null}
          <IconButton
            label="Copy"
            onClick={() => void copyToClipboard(shown, copyLabel ?? `${label} copied`)}
          >
            <Copy size={14} aria-hidden="true" />
          </IconButton>
        </span>
      </div>
    </div>
  );
}
