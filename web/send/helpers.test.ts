import { describe, expect, it } from 'vitest';
import {
  buildSendLink,
  createErrorMessage,
  deriveSendForm,
  expiresInWords,
  idFromPathname,
  keyFromHash,
  sizeLabel,
  viewsLabel,
  absoluteTime,
  EXPIRY_OPTIONS,
  VIEW_CHOICES,
  type SendFormInput,
} from './index';

describe('links', () => {
  it('builds origin + /s/ + encoded id + # + fragment', () => {
    const key = 'k'.repeat(43);
    expect(buildSendLink('https://vault.example.com', 'abc', key)).toBe(
      `https://vault.example.com/s/abc#${key}`,
    );
    expect(buildSendLink('https://vault.example.com///', 'a b/c?d#e', key)).toBe(
      `https://vault.example.com/s/a%20b%2Fc%3Fd%23e#${key}`,
    );
  });

  it.each([
    ['/s/abc', 'abc'],
    ['/s/abc/', 'abc'],
    ['/prefix/s/abc', 'abc'],
    ['/s/a%20b', 'a b'],
    ['/s/%E0%A4%A', '%E0%A4%A'], // malformed escape: the raw segment
    ['/s/', null],
    ['/s', null],
    ['/s/abc/more', null],
    ['/s/abc//', null],
    ['/send', null],
    ['/x/abc', null],
    ['', null],
  ])('idFromPathname(%j) = %j', (path, id) => {
    expect(idFromPathname(path)).toBe(id);
  });

  it('recovers the id of a built link', () => {
    const url = new URL(buildSendLink('http://127.0.0.1:9', 'id with/slash', 'KEY'));
    expect(idFromPathname(url.pathname)).toBe('id with/slash');
    expect(keyFromHash(url.hash)).toBe('KEY');
  });

  it.each([
    ['#abc', 'abc'],
    ['abc', 'abc'],
    ['##abc', '#abc'],
    ['#', null],
    ['', null],
  ])('keyFromHash(%j) = %j', (hash, key) => {
    expect(keyFromHash(hash)).toBe(key);
  });
});

describe('wording', () => {
  const now = Date.parse('2026-03-01T12:00:00Z');
  const at = (ms: number) => new Date(now + ms).toISOString();

  it.each([
    [at(30_000), 'in 1 minute'],
    [at(29_000), 'in 0 minutes'],
    [at(5 * 60_000), 'in 5 minutes'],
    [at(59 * 60_000), 'in 59 minutes'],
    [at(60 * 60_000), 'in 1 hour'],
    [at(90 * 60_000), 'in 2 hours'],
    [at(23 * 3600_000), 'in 23 hours'],
    [at(24 * 3600_000), 'in 1 day'],
    [at(7 * 86_400_000), 'in 7 days'],
    [at(0), 'expired'],
    [at(-1000), 'expired'],
    ['not a date', 'soon'],
    ['', 'soon'],
  ])('expiresInWords(%s) = %s', (text, words) => {
    expect(expiresInWords(text, now)).toBe(words);
  });

  it.each([
    [0, '0 views'],
    [1, '1 view'],
    [2, '2 views'],
    [10, '10 views'],
  ])('viewsLabel(%i) = %s', (n, label) => {
    expect(viewsLabel(n)).toBe(label);
  });

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [102_400, '100.0 KB'],
  ])('sizeLabel(%i) = %s', (bytes, label) => {
    expect(sizeLabel(bytes)).toBe(label);
  });

  it('formats a readable time with year and minutes, and returns unreadable text unchanged', () => {
    const text = absoluteTime('2026-03-01T12:34:00Z');
    expect(text).toMatch(/2026/);
    expect(text).toMatch(/34/);
    expect(absoluteTime('whenever')).toBe('whenever');
  });

  it('offers the expiry and view choices in order', () => {
    expect(EXPIRY_OPTIONS.map((o) => [o.label, o.seconds])).toEqual([
      ['5 minutes', 300],
      ['1 hour', 3600],
      ['1 day', 86_400],
      ['7 days', 604_800],
    ]);
    expect(VIEW_CHOICES).toEqual([1, 2, 3, 5, 10]);
  });
});

describe('send form', () => {
  const base: SendFormInput = {
    secret: 'hunter2',
    busy: false,
    passphraseOn: false,
    passphrase: '',
    notifyOn: false,
    notifyEmail: '',
  };

  it.each<[string, Partial<SendFormInput>, boolean]>([
    ['a plain secret', {}, true],
    ['an empty secret', { secret: '' }, false],
    ['a secret of blanks', { secret: ' \n\t ' }, false],
    ['exactly 102400 bytes', { secret: 'a'.repeat(102_400) }, true],
    ['102401 bytes', { secret: 'a'.repeat(102_401) }, false],
    ['102400 bytes of two-byte characters', { secret: 'é'.repeat(51_200) }, true],
    ['51201 two-byte characters', { secret: 'é'.repeat(51_201) }, false],
    ['a four-byte character over the edge', { secret: 'a'.repeat(102_397) + '😀' }, false],
    ['while busy', { busy: true }, false],
    ['pass phrase on and empty', { passphraseOn: true }, false],
    ['pass phrase of blanks', { passphraseOn: true, passphrase: '   ' }, true],
    ['pass phrase typed but switched off', { passphraseOn: false, passphrase: '' }, true],
    ['notify on with no address', { notifyOn: true }, true],
    ['notify on with blanks only', { notifyOn: true, notifyEmail: '   ' }, true],
    ['notify on with a valid address', { notifyOn: true, notifyEmail: ' me@example.com ' }, true],
    ['notify on with an invalid address', { notifyOn: true, notifyEmail: 'me@example' }, false],
    [
      'notify on with an address with a blank',
      { notifyOn: true, notifyEmail: 'm e@example.com' },
      false,
    ],
    ['notify off with an invalid address', { notifyOn: false, notifyEmail: 'nope' }, true],
  ])('%s: submittable = %s', (_name, change, submittable) => {
    expect(deriveSendForm({ ...base, ...change }).submittable).toBe(submittable);
  });

  it('counts UTF-8 bytes and flags only what is over the limit', () => {
    expect(deriveSendForm({ ...base, secret: '€' })).toMatchObject({ size: 3, overLimit: false });
    expect(deriveSendForm({ ...base, secret: 'a'.repeat(102_401) })).toMatchObject({
      size: 102_401,
      overLimit: true,
    });
    expect(deriveSendForm({ ...base, notifyOn: true, notifyEmail: 'x@y' }).addressInvalid).toBe(
      true,
    );
    expect(deriveSendForm({ ...base, passphraseOn: true }).passphraseMissing).toBe(true);
  });

  it.each<[string, unknown, string]>([
    [
      'a network failure',
      new TypeError('Failed to fetch'),
      'Could not reach the server. Check your connection and try again.',
    ],
    [
      'a NetworkError',
      new Error('NetworkError when attempting'),
      'Could not reach the server. Check your connection and try again.',
    ],
    ['a service message', new Error('Too many requests'), 'Too many requests'],
    [
      'no message',
      new Error(''),
      'Could not create the link. Check your connection and try again.',
    ],
    ['a non-error', 42, 'Could not create the link. Check your connection and try again.'],
  ])('create error for %s', (_name, err, text) => {
    expect(createErrorMessage(err)).toBe(text);
  });
});
