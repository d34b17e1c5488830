// Keys for the authentication flows. The master password, the Secret Key, the master key and
// the account unlock key never leave the client; only the authentication key is sent.
import {
  assertAcceptableKdfParams,
  createVaultMaterial,
  cryptoToWireKdf,
  encryptKeyset,
  generateSecretKey,
  generateUserKeyset,
  keysetPublicKeys,
  newKdfParams,
  normalizeEmail,
  serializeEnvelope,
  type UserKeyset,
  type VaultMaterial,
  deriveAccountUnlockKey,
  deriveAuthKey,
  deriveMasterKey,
  toBase64Url,
  wireToCryptoKdf,
  type WireKdfParams,
} from '../crypto';
import type { AccountResetRequest, RegisterRequest } from './wire';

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

export interface RegistrationMaterial {
  /** The new Secret Key in its text form (for the Emergency Kit). */
  secretKey: string;
  wireKdf: WireKdfParams;
  authKeyB64: string;
  /** Envelope text of the keyset under the account unlock key. */
  encryptedKeyset: string;
  keyset: UserKeyset;
  auk: Uint8Array;
  /** The first personal vault, "Personal"; only sign-up uses it. */
  firstVault: VaultMaterial;
}

/** Everything a new account (or an account reset) sends, from the email and a new password. */
export async function buildRegistration(
  email: string,
  masterPassword: string,
): Promise<RegistrationMaterial> {
  const secretKey = await generateSecretKey();
  const params = await newKdfParams();
  const masterKey = await deriveMasterKey(masterPassword, normalizeEmail(email), params);
  let auk: Uint8Array;
  let authKeyB64: string;
  try {
    auk = await deriveAccountUnlockKey(masterKey, secretKey);
    const authKey = await deriveAuthKey(masterKey, secretKey);
    authKeyB64 = toBase64Url(authKey);
    authKey.fill(0);
  } finally {
    masterKey.fill(0);
  }
  const keyset = await generateUserKeyset();
  const encryptedKeyset = serializeEnvelope(await encryptKeyset(keyset, auk));
  const firstVault = await createVaultMaterial('Personal', keyset.userKey);
  return {
    secretKey,
    wireKdf: cryptoToWireKdf(params),
    authKeyB64,
    encryptedKeyset,
    keyset,
    auk,
    firstVault,
  };
}

/** The body of the registration request for the given material. */
export function registrationRequest(email: string, reg: RegistrationMaterial): RegisterRequest {
  return {
    email: normalizeEmail(email),
    kdfParams: reg.wireKdf,
    authKey: reg.authKeyB64,
    encryptedKeyset: reg.encryptedKeyset,
    keysetFormat: 1,
    ...deviceDescription(),
    ...keysetPublicKeys(reg.keyset),
  };
}

/** The body that completes an account reset with the given material. */
export function accountResetRequest(token: string, reg: RegistrationMaterial): AccountResetRequest {
  return {
    token,
    kdfParams: reg.wireKdf,
    authKey: reg.authKeyB64,
    encryptedKeyset: reg.encryptedKeyset,
    keysetFormat: 1,
    ...keysetPublicKeys(reg.keyset),
    ...deviceDescription(),
  };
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
