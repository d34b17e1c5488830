// The authentication flows as chains of requests, wired to a client. The vault state opens the
// vault with the account unlock key once a sign-in has finished.
import { normalizeEmail } from '../crypto';
import { deriveLoginKeys, deviceDescription } from './auth';
import type { VaultApiClient } from './client';
import type { AccountDeletionOps } from './deletion';
import { MfaRequiredError } from './errors';
import type { SessionResponse } from './wire';

export interface SignInInput {
  email: string;
  masterPassword: string;
  secretKey: string;
  /** The second-factor code, when the user has entered one. */
  code?: string;
}

export type SignInResult =
  | { mfaRequired: true }
  | { mfaRequired: false; email: string; auk: Uint8Array; session: SessionResponse };

/**
 * prelogin → key derivation (refusing weak parameters first) → login → second factor. A code
 * is always paired with the token of this very login; without a code a required second factor
 * stops the flow with nothing stored. Every other failure reaches the caller unchanged.
 */
export async function signIn(
  client: Pick<VaultApiClient, 'prelogin' | 'login' | 'mfaVerify'>,
  input: SignInInput,
): Promise<SignInResult> {
  const email = normalizeEmail(input.email);
  const { kdfParams } = await client.prelogin(email);
  const keys = await deriveLoginKeys(email, input.masterPassword, input.secretKey, kdfParams);
  try {
    let session: SessionResponse;
    try {
      session = await client.login({ email, authKey: keys.authKeyB64, ...deviceDescription() });
    } catch (error) {
      if (!isMfaRequired(error)) throw error;
      if (!input.code) {
        keys.auk.fill(0);
        return { mfaRequired: true };
      }
      session = await client.mfaVerify(error.mfaToken, input.code.trim());
    }
    return { mfaRequired: false, email, auk: keys.auk, session };
  } catch (error) {
    keys.auk.fill(0);
    throw error;
  }
}

// Matched by name as well: a second copy of this module (a test double, another bundle chunk)
// raises its own class, and a required second factor must never read as a failed sign-in.
function isMfaRequired(error: unknown): error is MfaRequiredError {
  return (
    error instanceof MfaRequiredError ||
    (error instanceof Error && error.name === 'MfaRequiredError')
  );
}

/** The operations that account deletion needs, over the given client. */
export function accountDeletionOps(
  client: Pick<VaultApiClient, 'prelogin' | 'deleteAccount'>,
): AccountDeletionOps {
  return {
    prelogin: (email) => client.prelogin(email),
    async deriveAuthKey(email, masterPassword, secretKey, kdfParams) {
      const keys = await deriveLoginKeys(email, masterPassword, secretKey, kdfParams);
      keys.auk.fill(0);
      return keys.authKeyB64;
    },
    deleteAccount: (input) => client.deleteAccount(input),
  };
}
