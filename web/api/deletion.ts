// Account deletion: turning the service's refusals into a reason the screen can explain, and
// the whole prelogin → derive → delete chain into an outcome that never raises.
import { normalizeEmail } from '../crypto';
import { AccountDeleteError } from './errors';
import type { DeleteAccountInput, PreloginResponse, WireKdfParams } from './wire';

const KNOWN_REASONS = ['invalid_mfa_code', 'mfa_required', 'invalid_credentials', 'sole_owner'];
const MEMBERS = ['code', 'error', 'message', 'detail'] as const;

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isNonBlank(value: unknown): value is string {
  return typeof value === 'string' && value.trim() !== '';
}

function candidateTexts(body: unknown): string[] {
  if (typeof body === 'string') return [body];
  if (!isObject(body)) return [];
  const out: string[] = [];
  for (const name of MEMBERS) {
    const value = body[name];
    if (typeof value === 'string') {
      out.push(value);
    } else if (isObject(value)) {
      for (const inner of MEMBERS) {
        if (typeof value[inner] === 'string') out.push(value[inner] as string);
      }
    }
  }
  return out;
}

function soleOwnerDetail(orgs: unknown): string | undefined {
  if (!Array.isArray(orgs)) return undefined;
  const names = orgs.filter(isNonBlank).map((n) => `"${n.trim()}"`);
  if (names.length === 0) return undefined;
  const one = names.length === 1;
  return (
    `You are the only owner of the ${one ? 'organization' : 'organizations'} ${names.join(', ')}. ` +
    `Transfer ownership or remove ${one ? 'its' : 'their'} other members first. Nothing was deleted.`
  );
}

export interface DeletionFailure {
  reason: string;
  detail?: string;
}

/** Reads a refused deletion: which known reason it names, and a detail worth showing. */
export function classifyAccountDeleteFailure(status: number, body: unknown): DeletionFailure {
  const candidates = candidateTexts(body);
  let reason = KNOWN_REASONS.find((code) => candidates.some((text) => text.includes(code)));
  if (status === 409) reason = 'sole_owner';
  else if (!reason) reason = status === 401 ? 'unauthorized' : 'unknown';

  const outer = isObject(body) ? body : undefined;
  const inner = outer && isObject(outer.detail) ? outer.detail : undefined;
  let detail = soleOwnerDetail(inner?.orgs);
  if (detail === undefined) {
    const texts = [
      inner?.message,
      outer?.message,
      inner?.detail,
      outer?.detail,
      outer?.error,
      inner?.error,
    ];
    const found = texts.find((t) => isNonBlank(t) && !KNOWN_REASONS.includes(t.trim()));
    if (found !== undefined) detail = (found as string).trim();
  }
  return detail === undefined ? { reason } : { reason, detail };
}

/** The text shown to the user for a failed deletion. */
export function accountDeletionMessage(reason: string, detail?: string): string {
  switch (reason) {
    case 'invalid_credentials':
      return 'Master password or Secret Key is incorrect. Nothing was deleted.';
    case 'mfa_required':
      return 'Enter the 6-digit code from your authenticator app to continue.';
    case 'invalid_mfa_code':
      return 'That code is not correct. Try the current code. Nothing was deleted.';
    case 'sole_owner':
      return (
        detail ||
        'You own an organization alone. Transfer ownership or remove its other members first.'
      );
    case 'unauthorized':
      return 'Your session expired. Lock the vault, unlock again, then retry. Nothing was deleted.';
    case 'network':
      return 'Cannot reach Quillox. Check your connection. Nothing was deleted.';
    default:
      return 'Something went wrong on our side. Nothing was deleted. Try again shortly.';
  }
}

export interface AccountDeletionOps {
  prelogin(email: string): Promise<PreloginResponse>;
  /** Derives the authentication key (base64url) from the account's KDF parameters. */
  deriveAuthKey(
    email: string,
    masterPassword: string,
    secretKey: string,
    kdfParams: WireKdfParams,
  ): Promise<string>;
  deleteAccount(input: DeleteAccountInput): Promise<void>;
}

export interface AccountDeletionInput {
  email: string;
  masterPassword: string;
  secretKey: string;
  mfaCode?: string;
}

export type AccountDeletionOutcome = { ok: true } | { ok: false; reason: string; message: string };

export async function runAccountDeletion(
  ops: AccountDeletionOps,
  input: AccountDeletionInput,
): Promise<AccountDeletionOutcome> {
  try {
    const email = normalizeEmail(input.email);
    const { kdfParams } = await ops.prelogin(email);
    const authKey = await ops.deriveAuthKey(
      email,
      input.masterPassword,
      input.secretKey.trim(),
      kdfParams,
    );
    const code = (input.mfaCode ?? '').trim();
    await ops.deleteAccount(code ? { authKey, mfaCode: code } : { authKey });
    return { ok: true };
  } catch (error) {
    if (error instanceof AccountDeleteError) {
      return {
        ok: false,
        reason: error.reason,
        message: accountDeletionMessage(error.reason, error.detail),
      };
    }
    return { ok: false, reason: 'network', message: accountDeletionMessage('network') };
  }
}
