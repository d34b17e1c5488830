// Small value rules shared by every import source: label → kind guessing, column-name labels,
// one-time-password and timestamp normalisation, and the duplicate key of an imported item.
import type { FieldKind } from '../catalog';
import { DEDUPE_SEPARATOR, dedupeHost } from '../search';

const CONCEALED_WORDS = ['password', 'secret', 'pin', 'cvv', 'private key', 'token', 'passphrase'];
const URL_WORDS = ['url', 'website', 'link', 'uri'];
const EMAIL_WORDS = ['email', 'e-mail'];
const TOTP_WORDS = ['otp', 'totp', 'authenticator'];
const DATE_WORDS = ['date', 'expiry', 'expires', 'birth', 'issued', 'valid'];
const MULTILINE_WORDS = ['note', 'notes', 'description', 'address'];

const has = (text: string, words: string[]) => words.some((w) => text.includes(w));

/** Guesses a field kind from its label; the first matching rule wins. */
export function guessKind(label: string): FieldKind {
  const l = label.toLowerCase();
  if (has(l, CONCEALED_WORDS) || l.endsWith('key')) return 'concealed';
  if (has(l, URL_WORDS)) return 'url';
  if (has(l, EMAIL_WORDS)) return 'email';
  if (has(l, TOTP_WORDS) || /one.?time/s.test(l)) return 'totp';
  if (has(l, DATE_WORDS)) return 'date';
  if (has(l, MULTILINE_WORDS)) return 'multiline';
  return 'text';
}

/** Turns a column name such as "login_fido2-credentials" into a label ("Login fido2 credentials"). */
export function humanizeLabel(column: string): string {
  const spaced = column.replace(/[_-]+/g, ' ').trim();
  if (spaced === '') return 'Field';
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

function otpSecretByUrl(text: string): string | undefined {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return undefined;
  }
  return url.searchParams.has('secret') ? (url.searchParams.get('secret') ?? '') : undefined;
}

// otpauth links whose authority is a plain name always parse, and their query reads the same
// without building a URL, which is slow in browsers and common in large imports.
const PLAIN_OTPAUTH = /^otpauth:\/\/[a-z0-9.-]*(?:[/?#]|$)/i;

function otpSecret(text: string): string | undefined {
  if (!PLAIN_OTPAUTH.test(text) || /[\t\n\r]/.test(text)) return otpSecretByUrl(text);
  const hash = text.indexOf('#');
  const end = hash < 0 ? text.length : hash;
  const q = text.indexOf('?');
  if (q < 0 || q > end) return undefined;
  const params = new URLSearchParams(text.slice(q + 1, end));
  return params.has('secret') ? (params.get('secret') ?? '') : undefined;
}

/** Keeps only the secret of an otpauth link; any other text is kept as entered (trimmed). */
export function normalizeOtp(value: string): string {
  const text = value.trim();
  if (!/^otpauth:\/\//i.test(text)) return text;
  const secret = otpSecret(text);
  return secret === undefined ? text : secret.replace(/\s+/g, '').toUpperCase();
}

/** The same reading through the URL parser alone, to check the fast one against. */
export function normalizeOtpByUrl(value: string): string {
  const text = value.trim();
  if (!/^otpauth:\/\//i.test(text)) return text;
  const secret = otpSecretByUrl(text);
  return secret === undefined ? text : secret.replace(/\s+/g, '').toUpperCase();
}

/**
 * Converts an exported timestamp into ISO 8601 UTC. Numbers above 10^12 are milliseconds, others
 * seconds; texts are parsed as dates. Anything that does not give a valid date yields undefined.
 */
export function normalizeTimestamp(value: unknown): string | undefined {
  let ms: number;
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) return undefined;
    ms = value > 1e12 ? value : value * 1000;
  } else if (typeof value === 'string') {
    if (value.trim() === '') return undefined;
    ms = Date.parse(value);
  } else {
    return undefined;
  }
  const d = new Date(ms);
  return Number.isNaN(d.getTime()) ? undefined : d.toISOString();
}

// Plain web addresses (an http(s) scheme or none, a dotted name, then a path or nothing) whose
// host the URL parser would only lower-case. Parsing URLs is slow in browsers and a large import
// holds one per item, so those are read directly; everything else goes through the parser.
const PLAIN_ADDRESS = /^(https?:\/\/)?([a-z0-9-]+(?:\.[a-z0-9-]+)*)(?:[/?#]|$)/i;
// A last label that looks numeric makes the parser read the host as an IPv4 address, and "xn--"
// labels go through punycode validation.
const PARSER_LABEL = /^(?:\d+|0x[0-9a-f]*)$/i;

/** The host of an address exactly as duplicate detection computes it, quickly for plain ones. */
export function importHost(address: string): string {
  const text = address.trim();
  const m = PLAIN_ADDRESS.exec(text);
  if (m && (m[1] !== undefined || !text.includes('://'))) {
    const host = m[2];
    const last = host.slice(host.lastIndexOf('.') + 1);
    if (!PARSER_LABEL.test(last) && !/(?:^|\.)xn--/i.test(host)) return host.toLowerCase();
  }
  return dedupeHost(text);
}

/** The duplicate key of an imported item: title, username and the host of its address. */
export function importDedupeKey(title: string, username: string, address: string): string {
  return [title.trim().toLowerCase(), username.trim().toLowerCase(), importHost(address)].join(
    DEDUPE_SEPARATOR,
  );
}
