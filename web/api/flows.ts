// Ready-made wiring of the flows to a client, for the screens and the vault state.
import { deriveLoginKeys } from './auth';
import type { VaultApiClient } from './client';
import type { AccountDeletionOps } from './deletion';

/** The operations that account deletion needs, over the given client. */
export function accountDeletionOps(client: VaultApiClient): AccountDeletionOps {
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
