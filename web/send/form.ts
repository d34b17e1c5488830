import { SECRET_MAX_BYTES, secretByteLength } from './limits';

export interface SendFormInput {
  secret: string;
  busy: boolean;
  passphraseOn: boolean;
  passphrase: string;
  notifyOn: boolean;
  notifyEmail: string;
}

export interface SendFormDerived {
  size: number;
  overLimit: boolean;
  addressInvalid: boolean;
  passphraseMissing: boolean;
  submittable: boolean;
}

const ADDRESS = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** What the send form shows and allows, from its raw state. */
export function deriveSendForm(f: SendFormInput): SendFormDerived {
  const size = secretByteLength(f.secret);
  const overLimit = size > SECRET_MAX_BYTES;
  const address = f.notifyEmail.trim();
  const addressInvalid = f.notifyOn && address !== '' && !ADDRESS.test(address);
  // Blanks are a valid pass phrase: only an empty field counts as missing.
  const passphraseMissing = f.passphraseOn && f.passphrase === '';
  const submittable =
    f.secret.trim() !== '' && !overLimit && !f.busy && !passphraseMissing && !addressInvalid;
  return { size, overLimit, addressInvalid, passphraseMissing, submittable };
}

/** The text shown when creating a link failed. */
export function createErrorMessage(err: unknown): string {
  const message =
    err instanceof Error
      ? err.message
      : typeof err === 'object' && err && 'message' in err
        ? String((err as { message: unknown }).message)
        : '';
  if (!message) return 'Could not create the link. Check your connection and try again.';
  const lower = message.toLowerCase();
  if (lower.includes('fetch') || lower.includes('network')) {
    return 'Could not reach the server. Check your connection and try again.';
  }
  return message;
}
