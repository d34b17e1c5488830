// Keys for the authentication flows. The master password, the Secret Key, the master key and
// the account unlock key never leave the client; only the authentication key is sent.
import {
  assertAcceptableKdfParams,
  deriveAccountUnlockKey,
  deriveAuthKey,
  deriveMasterKey,
  toBase64Url,
  wireToCryptoKdf,
  type WireKdfParams,
} from '../crypto';

export interface LoginKeys {
  /** The account unlock key: opens the keyset, never sent. */
  auk: Uint8Array;
  /** The authentication key, unpadded base64url, sent as `authKey`. */
  authKeyB64: string;
}

/**
 * Refuses parameters below the safety floor before the password is touched, so a hostile or
 * broken service cannot make offline guessing cheap.
 */
export async function deriveLoginKeys(
  email: string,
  masterPassword: string,
  secretKey: string,
  kdfParams: WireKdfParams,
): Promise<LoginKeys> {
  const params = wireToCryptoKdf(kdfParams);
  assertAcceptableKdfParams(params);
  const masterKey = await deriveMasterKey(masterPassword, email, params);
  try {
    const auk = await deriveAccountUnlockKey(masterKey, secretKey);
    const authKey = await deriveAuthKey(masterKey, secretKey);
    const authKeyB64 = toBase64Url(authKey);
    authKey.fill(0);
    return { auk, authKeyB64 };
  } finally {
    masterKey.fill(0);
  }
}

/** A short human name for this device, from the user agent. */
export function deviceLabel(userAgent?: string): string {
  let ua = userAgent;
  if (ua === undefined) {
    try {
      ua = globalThis.navigator?.userAgent;
    } catch {
      ua = undefined;
    }
  }
  if (!ua) return 'Web';
  const browser = ua.includes('Edg')
    ? 'Edge'
    : ua.includes('Chrome')
      ? 'Chrome'
      : ua.includes('Firefox')
        ? 'Firefox'
        : ua.includes('Safari')
          ? 'Safari'
          : 'Browser';
  const system = ua.includes('Mac')
    ? 'macOS'
    : ua.includes('Win')
      ? 'Windows'
      : ua.includes('Linux')
        ? 'Linux'
        : null;
  return system ? `${browser} on ${system}` : browser;
}

/** The device description sent with every sign-in, registration and reset. */
export function deviceDescription(): { deviceName: string; platform: string } {
  return { deviceName: deviceLabel(), platform: 'web' };
}
