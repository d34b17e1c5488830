// What the sign-in screen asks before anything is unlocked: is biometric unlock enrolled here,
// and for which email. Only storage reads, so the signed-out page can answer them without the
// crypto library that the unlock itself needs.
import { isDesktop } from './bridge';
import { localGet } from './local';

import {
  BIOMETRIC_BROWSER_RECORD_KEY as BROWSER_RECORD,
  BIOMETRIC_DESKTOP_EMAIL_KEY as DESKTOP_EMAIL,
  BIOMETRIC_DESKTOP_ENROLLED_KEY as DESKTOP_ENROLLED,
} from '../storedNames';

export class BiometricSessionExpired extends Error {
  override name = 'BiometricSessionExpired';
  constructor() {
    super('Your biometric session has expired. Unlock with your master password.');
  }
}

/** The encrypted enrolment record of the browser path, as kept in local storage. */
export interface BiometricRecord {
  v: 1;
  email: string;
  credentialId: string;
  salt: string;
  nonce: string;
  ct: string;
  rt: string;
}

export function readRecord(): BiometricRecord | null {
  const text = localGet(BROWSER_RECORD);
  if (text === null) return null;
  try {
    const r = JSON.parse(text) as Record<string, unknown>;
    if (typeof r !== 'object' || r === null || r.v !== 1) return null;
    for (const f of ['email', 'credentialId', 'salt', 'nonce', 'ct', 'rt']) {
      if (typeof r[f] !== 'string') return null;
    }
    return r as unknown as BiometricRecord;
  } catch {
    return null;
  }
}

/** Has the host's gate been enrolled on this device? */
export function desktopEnrolled(): boolean {
  return localGet(DESKTOP_ENROLLED) === '1';
}

/** Is biometric unlock enrolled on this device? */
export function hasBiometric(): boolean {
  if (isDesktop()) return desktopEnrolled();
  return readRecord() !== null;
}

export function biometricEmail(): string | null {
  if (isDesktop()) return localGet(DESKTOP_EMAIL);
  return readRecord()?.email ?? null;
}
