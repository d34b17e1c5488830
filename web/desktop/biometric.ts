// Biometric unlock: the account unlock key and the refresh token kept on this device behind a
// user-verification step. Inside the desktop host the host's gate holds them; in a plain
// browser a platform authenticator's PRF output derives the keys that encrypt a local record.
import {
  ENVELOPE_ALG,
  ENVELOPE_VERSION,
  aeadDecrypt,
  aeadEncrypt,
  bytesToUtf8,
  deserializeEnvelope,
  fromBase64Url,
  getSodium,
  hkdf,
  ready,
  serializeEnvelope,
  toBase64Url,
  utf8ToBytes,
} from '../crypto';
import { isDesktop } from './bridge';
import * as bridge from './biometric-bridge';
import {
  BiometricSessionExpired,
  desktopEnrolled,
  readRecord,
  type BiometricRecord,
} from './biometricEnrolment';
import { localRemove, localSet } from './local';

export {
  BiometricSessionExpired,
  biometricEmail,
  hasBiometric,
  type BiometricRecord,
} from './biometricEnrolment';

import {
  BIOMETRIC_AUK_INFO as AUK_INFO,
  BIOMETRIC_BROWSER_RECORD_KEY as BROWSER_RECORD,
  BIOMETRIC_DESKTOP_EMAIL_KEY as DESKTOP_EMAIL,
  BIOMETRIC_DESKTOP_ENROLLED_KEY as DESKTOP_ENROLLED,
  BIOMETRIC_RT_INFO as RT_INFO,
} from '../storedNames';

const WEBAUTHN_TIMEOUT_MS = 60_000;

export class BiometricUnsupportedError extends Error {
  override name = 'BiometricUnsupportedError';
  constructor() {
    super('This device or browser does not support biometric unlock (WebAuthn PRF).');
  }
}

/** The gate held by the desktop host. */
export const desktopBiometricGate = {
  async available(): Promise<boolean> {
    return isDesktop() && (await bridge.biometricAvailable());
  },
  enrolled(): boolean {
    return desktopEnrolled();
  },
  async enable(auk: Uint8Array, refreshToken: string): Promise<void> {
    await bridge.biometricEnable(toBase64Url(auk));
    await bridge.biometricSetRefreshToken(refreshToken);
    localSet(DESKTOP_ENROLLED, '1');
  },
  updateToken(refreshToken: string): Promise<void> {
    return bridge.biometricSetRefreshToken(refreshToken);
  },
  async unlock(): Promise<{ auk: Uint8Array; refreshToken: string | null } | null> {
    const text = await bridge.biometricUnlock();
    if (text === null) return null;
    let auk: Uint8Array;
    try {
      auk = fromBase64Url(text);
    } catch {
      return null;
    }
    const refreshToken = await bridge.biometricGetRefreshToken();
    return { auk, refreshToken };
  },
  async disable(): Promise<void> {
    await bridge.biometricDisable();
    localRemove(DESKTOP_ENROLLED);
  },
};

function relyingPartyId(): string {
  try {
    return globalThis.location?.hostname || 'localhost';
  } catch {
    return 'localhost';
  }
}

function randomBytes(n: number): Uint8Array {
  return getSodium().randombytes_buf(n);
}

// Buffers handed to WebAuthn must be plain ArrayBuffer-backed views.
function buffer(bytes: Uint8Array): Uint8Array<ArrayBuffer> {
  return new Uint8Array(bytes);
}

interface PrfResults {
  prf?: { results?: { first?: BufferSource } };
}

/** Evaluates the authenticator's PRF over the salt; null when it gives no output. */
async function prfAssertion(
  credentialId: Uint8Array,
  salt: Uint8Array,
): Promise<Uint8Array | null> {
  const options = {
    publicKey: {
      rpId: relyingPartyId(),
      challenge: buffer(randomBytes(32)),
      allowCredentials: [
        { type: 'public-key', id: buffer(credentialId), transports: ['internal'] },
      ],
      userVerification: 'required',
      timeout: WEBAUTHN_TIMEOUT_MS,
      extensions: { prf: { eval: { first: buffer(salt) } } },
    },
  } as unknown as CredentialRequestOptions;
  const assertion = (await navigator.credentials.get(options)) as PublicKeyCredential | null;
  if (!assertion) return null;
  const first = (assertion.getClientExtensionResults() as PrfResults).prf?.results?.first;
  if (!first) return null;
  return first instanceof ArrayBuffer
    ? new Uint8Array(first)
    : new Uint8Array(first.buffer, first.byteOffset, first.byteLength).slice();
}

async function keyA(prfOutput: Uint8Array, salt: Uint8Array): Promise<Uint8Array> {
  return hkdf(prfOutput, salt, AUK_INFO, 32);
}

async function keyB(auk: Uint8Array, salt: Uint8Array): Promise<Uint8Array> {
  return hkdf(auk, salt, RT_INFO, 32);
}

async function sealRefreshToken(auk: Uint8Array, salt: Uint8Array, token: string): Promise<string> {
  const key = await keyB(auk, salt);
  try {
    return serializeEnvelope(await aeadEncrypt(key, utf8ToBytes(token)));
  } finally {
    key.fill(0);
  }
}

/** Can biometric unlock be offered here? */
export async function biometricAvailable(): Promise<boolean> {
  if (isDesktop()) return desktopBiometricGate.available();
  try {
    const pkc = globalThis.PublicKeyCredential;
    if (!pkc || typeof globalThis.navigator?.credentials?.create !== 'function') return false;
    return (await pkc.isUserVerifyingPlatformAuthenticatorAvailable()) === true;
  } catch {
    return false;
  }
}

export async function enableBiometric(
  email: string,
  auk: Uint8Array,
  refreshToken: string,
): Promise<void> {
  if (isDesktop()) {
    await desktopBiometricGate.enable(auk, refreshToken);
    localSet(DESKTOP_EMAIL, email);
    return;
  }
  await ready();
  const salt = randomBytes(32);
  const options = {
    publicKey: {
      rp: { id: relyingPartyId(), name: 'Quillox' },
      user: { id: buffer(randomBytes(16)), name: email, displayName: email },
      challenge: buffer(randomBytes(32)),
      pubKeyCredParams: [
        { type: 'public-key', alg: -7 },
        { type: 'public-key', alg: -257 },
      ],
      authenticatorSelection: {
        authenticatorAttachment: 'platform',
        residentKey: 'discouraged',
        userVerification: 'required',
      },
      attestation: 'none',
      timeout: WEBAUTHN_TIMEOUT_MS,
      extensions: { prf: {} },
    },
  } as unknown as CredentialCreationOptions;
  const credential = (await navigator.credentials.create(options)) as PublicKeyCredential | null;
  if (!credential) throw new Error('Biometric enrollment was cancelled');
  const credentialId = new Uint8Array(credential.rawId);
  const prf = await prfAssertion(credentialId, salt);
  if (!prf) throw new BiometricUnsupportedError();
  const a = await keyA(prf, salt);
  prf.fill(0);
  let envelopeA;
  try {
    envelopeA = await aeadEncrypt(a, auk);
  } finally {
    a.fill(0);
  }
  const record: BiometricRecord = {
    v: 1,
    email,
    credentialId: toBase64Url(credentialId),
    salt: toBase64Url(salt),
    nonce: envelopeA.n,
    ct: envelopeA.ct,
    rt: await sealRefreshToken(auk, salt, refreshToken),
  };
  localSet(BROWSER_RECORD, JSON.stringify(record));
}

/** Takes the unlock key and refresh token back through the user-verification step. */
export async function biometricAuk(): Promise<{ auk: Uint8Array; refreshToken: string }> {
  await ready();
  if (isDesktop()) {
    const result = await desktopBiometricGate.unlock();
    if (!result) throw new DOMException('Biometric unlock cancelled', 'NotAllowedError');
    if (!result.refreshToken) throw new BiometricSessionExpired();
    return { auk: result.auk, refreshToken: result.refreshToken };
  }
  const record = readRecord();
  if (!record) throw new Error('No biometric credential is enrolled on this device');
  const salt = fromBase64Url(record.salt);
  const prf = await prfAssertion(fromBase64Url(record.credentialId), salt);
  if (!prf) throw new BiometricUnsupportedError();
  const a = await keyA(prf, salt);
  prf.fill(0);
  let auk: Uint8Array;
  try {
    auk = await aeadDecrypt(a, {
      v: ENVELOPE_VERSION,
      alg: ENVELOPE_ALG,
      n: record.nonce,
      ct: record.ct,
    });
  } finally {
    a.fill(0);
  }
  const b = await keyB(auk, salt);
  try {
    const token = await aeadDecrypt(b, deserializeEnvelope(record.rt));
    return { auk, refreshToken: bytesToUtf8(token) };
  } finally {
    b.fill(0);
  }
}

/** Replaces the kept refresh token after the session was refreshed. */
export async function updateStoredRefreshToken(
  auk: Uint8Array,
  refreshToken: string,
): Promise<void> {
  if (isDesktop()) {
    await desktopBiometricGate.updateToken(refreshToken);
    return;
  }
  const record = readRecord();
  if (!record) return;
  await ready();
  const rt = await sealRefreshToken(auk, fromBase64Url(record.salt), refreshToken);
  localSet(BROWSER_RECORD, JSON.stringify({ ...record, rt }));
}

/** Drops the enrolment on this device (a browser credential stays at its authenticator). */
export function disableBiometric(): void {
  if (isDesktop()) {
    desktopBiometricGate.disable().catch(() => {
      // The host keeps nothing on this platform; a refusal leaves nothing behind to clean.
    });
    localRemove(DESKTOP_EMAIL);
    return;
  }
  localRemove(BROWSER_RECORD);
}
