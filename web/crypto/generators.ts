import { sodium } from './sodium';
import { EFF_SHORT_WORDLIST } from './wordlist';

export interface PasswordOptions {
  length: number;
  uppercase: boolean;
  lowercase: boolean;
  digits: boolean;
  symbols: boolean;
  excludeAmbiguous: boolean;
}

export interface PassphraseOptions {
  words: number;
  separator: string;
  capitalize: boolean;
  includeNumber: boolean;
}

export const DEFAULT_PASSWORD_OPTIONS: Readonly<PasswordOptions> = Object.freeze({
  length: 20,
  uppercase: true,
  lowercase: true,
  digits: true,
  symbols: true,
  excludeAmbiguous: false,
});

export const DEFAULT_PASSPHRASE_OPTIONS: Readonly<PassphraseOptions> = Object.freeze({
  words: 5,
  separator: '-',
  capitalize: false,
  includeNumber: false,
});

const CLASSES: [keyof PasswordOptions, string][] = [
  ['uppercase', 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'],
  ['lowercase', 'abcdefghijklmnopqrstuvwxyz'],
  ['digits', '0123456789'],
  ['symbols', '!@#$%^&*()-_=+[]{};:,.<>?'],
];

/** Characters easily confused with one another or awkward to type. */
export const AMBIGUOUS_CHARACTERS = '0Ool1I|`\'"{}[]()/\\';

function mergePasswordOptions(options: Partial<PasswordOptions>): PasswordOptions {
  return { ...DEFAULT_PASSWORD_OPTIONS, ...options };
}

function passwordPool(o: PasswordOptions): string {
  let pool = '';
  for (const [name, chars] of CLASSES) if (o[name]) pool += chars;
  if (o.excludeAmbiguous) {
    pool = Array.from(pool)
      .filter((c) => !AMBIGUOUS_CHARACTERS.includes(c))
      .join('');
  }
  return pool;
}

export async function generatePassword(options: Partial<PasswordOptions> = {}): Promise<string> {
  const o = mergePasswordOptions(options);
  if (!(o.length >= 1)) throw new Error('length must be >= 1');
  const pool = passwordPool(o);
  if (pool.length === 0) throw new Error('At least one character class must be enabled');
  const s = await sodium();
  let out = '';
  for (let i = 0; i < o.length; i++) out += pool[s.randombytes_uniform(pool.length)];
  return out;
}

export function passwordEntropyBits(options: Partial<PasswordOptions> = {}): number {
  const o = mergePasswordOptions(options);
  const size = passwordPool(o).length;
  return size === 0 ? 0 : o.length * Math.log2(size);
}

export async function generatePassphrase(
  options: Partial<PassphraseOptions> = {},
): Promise<string> {
  const o = { ...DEFAULT_PASSPHRASE_OPTIONS, ...options };
  if (!(o.words >= 1)) throw new Error('words must be >= 1');
  const s = await sodium();
  const list = EFF_SHORT_WORDLIST;
  const words: string[] = [];
  for (let i = 0; i < o.words; i++) {
    const word = list[s.randombytes_uniform(list.length)];
    words.push(o.capitalize ? word.charAt(0).toUpperCase() + word.slice(1) : word);
  }
  if (o.includeNumber) {
    const at = s.randombytes_uniform(words.length);
    const digit = s.randombytes_uniform(10);
    words[at] += String(digit);
  }
  return words.join(o.separator);
}

/** Capitalisation and the added digit are not counted. */
export function passphraseEntropyBits(options: Partial<PassphraseOptions> = {}): number {
  const o = { ...DEFAULT_PASSPHRASE_OPTIONS, ...options };
  return o.words * Math.log2(EFF_SHORT_WORDLIST.length);
}

export type StrengthLabel = 'very-weak' | 'weak' | 'fair' | 'strong' | 'very-strong';

export interface StrengthEstimate {
  entropyBits: number;
  label: StrengthLabel;
}

/** Display name and meter level (of 5) for each label, in rising order. */
export const STRENGTH_LEVELS: Readonly<Record<StrengthLabel, { name: string; level: number }>> =
  Object.freeze({
    'very-weak': { name: 'Very weak', level: 1 },
    weak: { name: 'Weak', level: 2 },
    fair: { name: 'Fair', level: 3 },
    strong: { name: 'Strong', level: 4 },
    'very-strong': { name: 'Very strong', level: 5 },
  });

function strengthLabel(bits: number): StrengthLabel {
  if (bits < 28) return 'very-weak';
  if (bits < 40) return 'weak';
  if (bits < 60) return 'fair';
  if (bits < 90) return 'strong';
  return 'very-strong';
}

/**
 * A quick estimate for typed passwords: character-pool entropy, less a penalty for each
 * adjacent repeat or step ("aa", "ab", "ba", "12"). Works on UTF-16 code units.
 */
export function estimateStrength(text: string): StrengthEstimate {
  if (text.length === 0) return { entropyBits: 0, label: 'very-weak' };
  let pool = 0;
  if (/[a-z]/.test(text)) pool += 26;
  if (/[A-Z]/.test(text)) pool += 26;
  if (/[0-9]/.test(text)) pool += 10;
  if (/[^a-zA-Z0-9]/.test(text)) pool += 32;
  if (pool === 0) pool = 1;
  const perChar = Math.log2(pool);
  let runs = 0;
  for (let i = 1; i < text.length; i++) {
    if (Math.abs(text.charCodeAt(i) - text.charCodeAt(i - 1)) <= 1) runs++;
  }
  const bits = Math.max(0, text.length * perChar - runs * perChar * 0.75);
  return { entropyBits: bits, label: strengthLabel(bits) };
}
