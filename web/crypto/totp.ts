import { fromBase32 } from './encoding';
import { hmacSha1, hmacSha256, hmacSha512 } from './hash';
import { sodium } from './sodium';

export type TotpAlgorithm = 'SHA1' | 'SHA256' | 'SHA512';

/** A time-based one-time-code setup. */
export interface TotpConfig {
  /** base32, upper case */
  secret: string;
  digits: number;
  /** seconds */
  period: number;
  algorithm: TotpAlgorithm;
  issuer?: string;
  account?: string;
}

export const DEFAULT_TOTP: Readonly<{ digits: number; period: number; algorithm: TotpAlgorithm }> =
  Object.freeze({
    digits: 6,
    period: 30,
    algorithm: 'SHA1',
  });

const ALGORITHMS: readonly string[] = ['SHA1', 'SHA256', 'SHA512'];

export async function generateTotp(config: TotpConfig, now: number = Date.now()): Promise<string> {
  const counter = Math.floor(now / 1000 / config.period);
  const key = fromBase32(config.secret);
  const message = new Uint8Array(8);
  const view = new DataView(message.buffer);
  view.setUint32(0, Math.floor(counter / 0x100000000));
  view.setUint32(4, counter >>> 0);
  let mac: Uint8Array;
  if (config.algorithm === 'SHA256') {
    await sodium();
    mac = hmacSha256(key, message);
  } else if (config.algorithm === 'SHA512') {
    await sodium();
    mac = hmacSha512(key, message);
  } else {
    mac = hmacSha1(key, message);
  }
  key.fill(0);
  const offset = mac[mac.length - 1] & 0x0f;
  const value =
    ((mac[offset] & 0x7f) << 24) |
    (mac[offset + 1] << 16) |
    (mac[offset + 2] << 8) |
    mac[offset + 3];
  return String(value % 10 ** config.digits).padStart(config.digits, '0');
}

/** Whole seconds left in the current period: from `period` down to 1. */
export function totpTimeRemaining(period: number, now: number = Date.now()): number {
  return period - (Math.floor(now / 1000) % period);
}

function nonEmpty(value: string | null | undefined): string | undefined {
  return value ? value : undefined;
}

export function parseOtpauthUri(text: string): TotpConfig {
  const url = new URL(text);
  if (url.protocol !== 'otpauth:') throw new Error('Not an otpauth URI');
  if (url.host.toLowerCase() !== 'totp') throw new Error('Only otpauth://totp is supported');
  const q = url.searchParams;
  const secret = q.get('secret');
  if (!secret) throw new Error('otpauth URI missing secret');

  const label = decodeURIComponent(url.pathname.replace(/^\//, ''));
  let labelIssuer: string | undefined;
  let account: string;
  const colon = label.indexOf(':');
  if (colon >= 0) {
    labelIssuer = label.slice(0, colon).trim();
    account = label.slice(colon + 1).trim();
  } else {
    account = label;
  }
  const issuer = nonEmpty(q.get('issuer')) ?? nonEmpty(labelIssuer);

  const algorithm = (q.get('algorithm') ?? 'SHA1').toUpperCase();
  if (!ALGORITHMS.includes(algorithm)) throw new Error(`Unsupported TOTP algorithm: ${algorithm}`);

  const digits = q.get('digits');
  const period = q.get('period');
  const config: TotpConfig = {
    secret: secret.replace(/\s/g, '').toUpperCase(),
    digits: digits ? parseInt(digits, 10) : DEFAULT_TOTP.digits,
    period: period ? parseInt(period, 10) : DEFAULT_TOTP.period,
    algorithm: algorithm as TotpAlgorithm,
  };
  if (issuer) config.issuer = issuer;
  if (account) config.account = account;
  return config;
}

/** Reads what a user pasted or scanned: a setup link or a bare setup key. Messages are user-facing. */
export function parseAuthenticatorInput(text: string): TotpConfig {
  const trimmed = text.trim();
  if (trimmed === '') throw new Error('Paste the setup key or the QR code link');
  let config: TotpConfig;
  if (trimmed.toLowerCase().startsWith('otpauth:')) {
    try {
      config = parseOtpauthUri(trimmed);
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      if (message.includes('Only otpauth://totp')) {
        throw new Error('Counter-based (HOTP) codes are not supported', { cause: err });
      }
      if (message.toLowerCase().includes('algorithm')) throw new Error(message, { cause: err });
      throw new Error('That QR code link is not a valid authenticator setup', { cause: err });
    }
  } else {
    config = { secret: trimmed, ...DEFAULT_TOTP };
  }
  const secret = config.secret.replace(/[\s-]/g, '').replace(/=+$/, '').toUpperCase();
  if (!/^[A-Z2-7]*$/.test(secret)) {
    throw new Error('The setup key has characters an authenticator key never uses');
  }
  if (fromBase32(secret).length < 10)
    throw new Error('The setup key is too short; copy the whole key');
  if (![6, 7, 8].includes(config.digits)) throw new Error('Unsupported code length');
  if (!Number.isFinite(config.period) || config.period < 10 || config.period > 300) {
    throw new Error('Unsupported code period');
  }
  return { ...config, secret };
}

/** The text kept in an item: the bare secret for default settings, otherwise a setup link. */
export function authenticatorStorageValue(config: TotpConfig): string {
  if (config.digits === 6 && config.period === 30 && config.algorithm === 'SHA1')
    return config.secret;
  const label = config.issuer
    ? `${encodeURIComponent(config.issuer)}:${encodeURIComponent(config.account ?? '')}`
    : encodeURIComponent(config.account ?? '');
  const query = new URLSearchParams();
  query.set('secret', config.secret);
  query.set('digits', String(config.digits));
  query.set('period', String(config.period));
  query.set('algorithm', config.algorithm);
  if (config.issuer) query.set('issuer', config.issuer);
  return `otpauth://totp/${label}?${query.toString()}`;
}

/**
 * Reads an authenticator value stored in an item. Returns null when there is none and throws
 * when the value cannot produce codes (the item view shows it as invalid).
 */
export function readStoredAuthenticator(value: string): TotpConfig | null {
  const trimmed = value.trim();
  if (trimmed === '') return null;
  const config = /^otpauth:\/\//i.test(trimmed)
    ? parseOtpauthUri(trimmed)
    : { secret: trimmed.replace(/\s/g, '').toUpperCase(), ...DEFAULT_TOTP };
  // Surface a malformed secret here rather than on every refresh of the code.
  fromBase32(config.secret);
  return config;
}
