import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import {
  EFF_SHORT_WORDLIST,
  STRENGTH_LEVELS,
  estimateStrength,
  generatePassphrase,
  generatePassword,
  getSodium,
  passphraseEntropyBits,
  passwordEntropyBits,
  ready,
} from './index';

const UPPER = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
const LOWER = 'abcdefghijklmnopqrstuvwxyz';
const DIGITS = '0123456789';
const SYMBOLS = '!@#$%^&*()-_=+[]{};:,.<>?';
const ALL_OFF = { uppercase: false, lowercase: false, digits: false, symbols: false };

/** Feeds randombytes_uniform a fixed sequence and records the bounds it was asked for. */
async function withUniform<T>(
  values: number[],
  run: () => Promise<T>,
): Promise<{ result: T; bounds: number[] }> {
  await ready();
  const bounds: number[] = [];
  const spy = vi.spyOn(getSodium(), 'randombytes_uniform').mockImplementation((bound: number) => {
    bounds.push(bound);
    return values.shift() ?? 0;
  });
  try {
    return { result: await run(), bounds };
  } finally {
    spy.mockRestore();
  }
}

describe('word list', () => {
  it('is the published list, in order, identical to the text asset', () => {
    const text = readFileSync(join(import.meta.dirname, 'eff_short_wordlist_1.txt'), 'utf8');
    expect(EFF_SHORT_WORDLIST).toEqual(text.split('\n').filter((w) => w !== ''));
    expect(EFF_SHORT_WORDLIST).toHaveLength(1296);
    expect(EFF_SHORT_WORDLIST[0]).toBe('acid');
    expect(EFF_SHORT_WORDLIST[1295]).toBe('zoom');
    expect(new Set(EFF_SHORT_WORDLIST).size).toBe(1296);
    for (const w of EFF_SHORT_WORDLIST) expect(w).toMatch(/^[a-z-]{3,5}$/);
  });
});

describe('generatePassword', () => {
  it('draws each position with randombytes_uniform over the pool', async () => {
    const { result, bounds } = await withUniform([0, 25, 26, 86, 61, 62], () =>
      generatePassword({ length: 6 }),
    );
    expect(bounds).toEqual([87, 87, 87, 87, 87, 87]);
    expect(result).toBe('AZa?9!');
  });

  it.each<[string, object, string]>([
    ['defaults', {}, UPPER + LOWER + DIGITS + SYMBOLS],
    ['digits only', { ...ALL_OFF, digits: true }, DIGITS],
    [
      'digits without ambiguous ones',
      { ...ALL_OFF, digits: true, excludeAmbiguous: true },
      '23456789',
    ],
    [
      'symbols without ambiguous ones',
      { ...ALL_OFF, symbols: true, excludeAmbiguous: true },
      '!@#$%^&*-_=+;:,.<>?',
    ],
    [
      'letters without ambiguous ones',
      { digits: false, symbols: false, excludeAmbiguous: true },
      'ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz',
    ],
    ['lower case and symbols', { uppercase: false, digits: false }, LOWER + SYMBOLS],
  ])('builds the pool for %s in class order', async (_name, options, pool) => {
    const picks = Array.from({ length: pool.length }, (_, i) => i);
    const { result, bounds } = await withUniform(picks, () =>
      generatePassword({ ...options, length: pool.length }),
    );
    expect(result).toBe(pool);
    expect(new Set(bounds)).toEqual(new Set([pool.length]));
  });

  it('counts 87 characters with every class, 75 without the ambiguous ones', () => {
    expect(passwordEntropyBits({ length: 1 })).toBeCloseTo(Math.log2(87), 10);
    expect(passwordEntropyBits({ length: 1, excludeAmbiguous: true })).toBeCloseTo(
      Math.log2(75),
      10,
    );
  });

  it('makes real passwords of the requested length from the pool', async () => {
    const pw = await generatePassword();
    expect(pw).toHaveLength(20);
    const strict = await generatePassword({ length: 200, excludeAmbiguous: true });
    expect(strict).toHaveLength(200);
    expect(strict).not.toMatch(/[0Ool1I|`'"{}[\]()/\\]/);
  });

  it.each<[object, string]>([
    [{ length: 0 }, 'length must be >= 1'],
    [{ length: -3 }, 'length must be >= 1'],
    [{ length: Number.NaN }, 'length must be >= 1'],
    [ALL_OFF, 'At least one character class must be enabled'],
    [{ ...ALL_OFF, length: 0 }, 'length must be >= 1'],
  ])('refuses %j', async (options, message) => {
    await expect(generatePassword(options)).rejects.toThrow(new Error(message));
  });

  it.each<[object, number]>([
    [{}, 20 * Math.log2(87)],
    [{ length: 10, uppercase: false, symbols: false }, 10 * Math.log2(36)],
    [{ ...ALL_OFF, digits: true, excludeAmbiguous: true, length: 4 }, 4 * Math.log2(8)],
    [ALL_OFF, 0],
  ])('passwordEntropyBits(%j)', (options, bits) => {
    expect(passwordEntropyBits(options)).toBeCloseTo(bits, 10);
  });

  it('gives about 128.9 bits with the defaults', () => {
    expect(passwordEntropyBits()).toBeCloseTo(128.86, 2);
  });
});

describe('generatePassphrase', () => {
  const W = EFF_SHORT_WORDLIST;

  it('picks words with randombytes_uniform over the whole list', async () => {
    const { result, bounds } = await withUniform([0, 1295, 7, 7, 100], () => generatePassphrase());
    expect(bounds).toEqual([1296, 1296, 1296, 1296, 1296]);
    expect(result).toBe([W[0], W[1295], W[7], W[7], W[100]].join('-'));
  });

  it('draws the word position, then the digit, for the number', async () => {
    const { result, bounds } = await withUniform([3, 4, 5, 1, 9], () =>
      generatePassphrase({ words: 3, includeNumber: true, capitalize: true, separator: ' ' }),
    );
    expect(bounds).toEqual([1296, 1296, 1296, 3, 10]);
    const cap = (w: string) => w[0].toUpperCase() + w.slice(1);
    expect(result).toBe(`${cap(W[3])} ${cap(W[4])}9 ${cap(W[5])}`);
  });

  it('gives one word with one digit for a single word', async () => {
    const phrase = await generatePassphrase({ words: 1, includeNumber: true });
    expect(phrase).toMatch(/^[a-z-]{3,5}\d$/);
    expect(W).toContain(phrase.slice(0, -1));
  });

  it('runs words together with an empty separator', async () => {
    const { result } = await withUniform([10, 11], () =>
      generatePassphrase({ words: 2, separator: '' }),
    );
    expect(result).toBe(W[10] + W[11]);
  });

  it.each([[0], [-1], [Number.NaN]])('refuses %d words', async (words) => {
    await expect(generatePassphrase({ words })).rejects.toThrow(new Error('words must be >= 1'));
  });

  it('counts only the words', () => {
    expect(passphraseEntropyBits()).toBeCloseTo(51.7, 1);
    expect(passphraseEntropyBits({ words: 7, capitalize: true, includeNumber: true })).toBeCloseTo(
      7 * Math.log2(1296),
      10,
    );
  });
});

describe('estimateStrength', () => {
  const lg = Math.log2;
  it.each<[string, number]>([
    ['', 0],
    ['a', lg(26)],
    ['Z', lg(26)],
    ['7', lg(10)],
    ['é', lg(32)],
    ['aA', 2 * lg(52)],
    ['a1', 2 * lg(36)],
    ['a1!', 3 * lg(68)],
    ['aA1!', 4 * lg(94)],
    ['aaaa', 4 * lg(26) - 3 * lg(26) * 0.75],
    ['abcd', 4 * lg(26) - 3 * lg(26) * 0.75],
    ['dcba', 4 * lg(26) - 3 * lg(26) * 0.75],
    ['1357', 4 * lg(10)],
    ['Password1!', 10 * lg(94) - 1 * lg(94) * 0.75],
    ['\ud83d\ude00\ud83d\ude00', 4 * lg(32)], // code units, not characters
    ['Az', 2 * lg(52)], // "A" and "z" are far apart, and "Z","a" pairs are not adjacent code units
  ])('%j has the expected bits', (text, bits) => {
    expect(estimateStrength(text).entropyBits).toBeCloseTo(bits, 10);
  });

  it.each<[number, string]>([
    [5, 'very-weak'],
    [6, 'weak'],
    [8, 'weak'],
    [9, 'fair'],
    [12, 'fair'],
    [13, 'strong'],
    [19, 'strong'],
    [20, 'very-strong'],
  ])('%i well-spread lower-case letters rate %s', (length, label) => {
    // Letters two apart never form runs; each carries log2(26) ≈ 4.70 bits.
    const text = 'acegikmoqsuwyacegikmoqsuwy'.slice(0, length);
    expect(estimateStrength(text).label).toBe(label);
  });

  it('keeps a long run of one character low', () => {
    const run = estimateStrength('a'.repeat(20));
    expect(run.label).toBe('very-weak');
    expect(run.entropyBits).toBeCloseTo(lg(26) * (20 - 19 * 0.75), 10);
    expect(estimateStrength('').label).toBe('very-weak');
  });

  it('names and levels every label in rising order', () => {
    expect(Object.entries(STRENGTH_LEVELS)).toEqual([
      ['very-weak', { name: 'Very weak', level: 1 }],
      ['weak', { name: 'Weak', level: 2 }],
      ['fair', { name: 'Fair', level: 3 }],
      ['strong', { name: 'Strong', level: 4 }],
      ['very-strong', { name: 'Very strong', level: 5 }],
    ]);
  });
});
