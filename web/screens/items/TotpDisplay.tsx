import { useEffect, useMemo, useState } from 'react';
import { Copy } from 'lucide-react';
import { generateTotp, totpTimeRemaining } from '../../crypto/totp';
import { groupCode, readTotpSetup } from './itemRules';

const PLACEHOLDER = '------';
const WARNING_SECONDS = 5;

/** The live one-time code of a stored setup, with the seconds it has left. */
export function TotpDisplay({ value, onCopy }: { value: string; onCopy?: (code: string) => void }) {
  const setup = useMemo(() => readTotpSetup(value), [value]);
  const period = setup?.period ?? 30;
  const [code, setCode] = useState(PLACEHOLDER);
  const [remaining, setRemaining] = useState(period);

  const secret = setup?.secret;
  const digits = setup?.digits;
  const algorithm = setup?.algorithm;
  useEffect(() => {
    if (!secret || !digits || !algorithm) return;
    let live = true;
    const config = { secret, digits, period, algorithm };
    const tick = () => {
      const now = Date.now();
      setRemaining(totpTimeRemaining(period, now));
      generateTotp(config, now).then(
        (next) => live && setCode(next),
        () => live && setCode(PLACEHOLDER),
      );
    };
    tick();
    const timer = window.setInterval(tick, 1000);
    return () => {
      live = false;
      window.clearInterval(timer);
    };
  }, [secret, digits, period, algorithm]);

  if (!setup) return <p className="totp-invalid text-muted">Invalid TOTP secret</p>;
  const warn = remaining <= WARNING_SECONDS;
  const sweep = (remaining / period) * 360;
  return (
    <div className="totp" data-warning={warn || undefined}>
      <span
        className="totp-ring"
        aria-hidden="true"
        style={{
          background: `conic-gradient(${warn ? 'var(--warning)' : 'var(--primary)'} ${sweep}deg, var(--border) 0deg)`,
        }}
      >
        <span className="totp-ring-inner tabular">{remaining}</span>
      </span>
      <span className="totp-code mono">{groupCode(code)}</span>
      <span className="sr-only">{`${remaining} seconds left`}</span>
      {onCopy ? (
        <button
          type="button"
          className="btn btn-ghost btn-sm icon-button"
          aria-label="Copy one-time code"
          title="Copy one-time code"
          disabled={code === PLACEHOLDER}
          onClick={() => onCopy(code)}
        >
          <Copy size={14} aria-hidden="true" />
        </button>
      ) : null}
    </div>
  );
}
