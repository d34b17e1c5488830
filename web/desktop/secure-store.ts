// Thin wrappers over the host's secure storage commands. Rejections always propagate; the
// callers decide what a failing keyring means.
import { invokeHost } from './bridge';
import { COMMANDS, type SecureKey } from './host-names';
import type { StoredTokens, TokenStorage } from '../api/tokens';

export type { SecureKey };

export const secureStore = {
  async get(key: SecureKey): Promise<string | null> {
    const value = await invokeHost<unknown>(COMMANDS.secureGet, { key });
    return value === null || value === undefined ? null : String(value);
  },
  async set(key: SecureKey, value: string): Promise<void> {
    await invokeHost(COMMANDS.secureSet, { key, value });
  },
  async delete(key: SecureKey): Promise<void> {
    await invokeHost(COMMANDS.secureDelete, { key });
  },
  async clear(): Promise<void> {
    await invokeHost(COMMANDS.secureClear);
  },
  async list(): Promise<SecureKey[]> {
    const keys = await invokeHost<unknown>(COMMANDS.secureList);
    return Array.isArray(keys) ? (keys as SecureKey[]) : [];
  },
};

/** Session tokens in the desktop keyring, one entry per field. */
export class KeychainTokenStorage implements TokenStorage {
  async getTokens(): Promise<StoredTokens | null> {
    const [accessToken, refreshToken, expiry] = await Promise.all([
      secureStore.get('accessToken'),
      secureStore.get('refreshToken'),
      secureStore.get('accessExpiresAt'),
    ]);
    if (!accessToken || !refreshToken) return null;
    return {
      accessToken,
      refreshToken,
      accessExpiresAt: expiry === null || expiry === '' ? 0 : Number(expiry),
    };
  }

  async setTokens(tokens: StoredTokens): Promise<void> {
    await Promise.all([
      secureStore.set('accessToken', tokens.accessToken),
      secureStore.set('refreshToken', tokens.refreshToken),
      secureStore.set('accessExpiresAt', String(tokens.accessExpiresAt)),
    ]);
  }

  async clear(): Promise<void> {
    await Promise.all([
      secureStore.delete('accessToken'),
      secureStore.delete('refreshToken'),
      secureStore.delete('accessExpiresAt'),
    ]);
  }
}

function normaliseEmail(email: string): string {
  // String.prototype.trim strips exactly the white space set that emails are normalised with.
  return email.trim().toLowerCase();
}

/** What this device remembers about the account, kept in the desktop keyring. */
export const desktopDeviceStore = {
  async rememberSecretKey(email: string, secretKey: string): Promise<void> {
    await Promise.all([
      secureStore.set('secretKey', secretKey),
      secureStore.set('email', normaliseEmail(email)),
    ]);
  },
  rememberedSecretKey(): Promise<string | null> {
    return secureStore.get('secretKey');
  },
  rememberedEmail(): Promise<string | null> {
    return secureStore.get('email');
  },
  rememberDeviceId(deviceId: string): Promise<void> {
    return secureStore.set('deviceId', deviceId);
  },
  /** Removes every key, the session tokens included. */
  forget(): Promise<void> {
    return secureStore.clear();
  },
};

export { normaliseEmail };
