import type { ReactNode } from 'react';
import { KeyRound } from 'lucide-react';
import type { PasskeyRecord } from '../../vault';
import { formatDate } from './itemRules';

/** Who a stored passkey signs in as, and where: the relying party first, then the user. */
export function passkeyLines(p: PasskeyRecord): [string, string | null, string] {
  const user = p.userDisplayName || p.userName;
  const first = p.rpName || p.rpId;
  const second = p.rpName ? (user ? `${p.rpId} • ${user}` : p.rpId) : (user ?? null);
  let third = `Created ${formatDate(p.createdAt)}`;
  if (p.lastUsedAt) third += ` • Last used ${formatDate(p.lastUsedAt)}`;
  return [first, second, third];
}

export function PasskeyCard({ passkey, action }: { passkey: PasskeyRecord; action?: ReactNode }) {
  const [first, second, third] = passkeyLines(passkey);
  return (
    <div className="passkey-card">
      <span className="passkey-tile" aria-hidden="true">
        <KeyRound size={18} />
      </span>
      <div className="passkey-text">
        <p className="passkey-name">{first}</p>
        {second ? <p className="text-caption text-muted passkey-line">{second}</p> : null}
        <p className="text-caption text-muted">{third}</p>
      </div>
      {action ? <div className="passkey-action">{action}</div> : null}
    </div>
  );
}
