import { describe, expect, it } from 'vitest';
import {
  ENVELOPE_ALG,
  ENVELOPE_VERSION,
  aeadDecrypt,
  aeadEncrypt,
  deserializeEnvelope,
  fromBase64Url,
  getSodium,
  ready,
  serializeEnvelope,
  toBase64Url,
  type Envelope,
} from './index';
import { ascii, filled, hex } from '../testing/bytes';

const key = filled(32, 7);
const otherKey = filled(32, 8);

function flipByte(text: string, index: number): string {
  const bytes = fromBase64Url(text);
  bytes[index] ^= 1;
  return toBase64Url(bytes);
}

describe('ready', () => {
  // Must run first in this file: each test file gets a fresh module graph.
  it('hands out the library only after initialisation', () => {
    expect(() => getSodium()).toThrow('libsodium is not initialised; await ready() first');
  });

  it('initialises once however many callers wait', async () => {
    const waits = Array.from({ length: 10 }, () => ready());
    expect(new Set(waits).size).toBe(1);
    await Promise.all(waits);
    expect(getSodium()).toBe(getSodium());
    expect(typeof getSodium().crypto_pwhash).toBe('function');
  });
});

describe('aeadEncrypt / aeadDecrypt', () => {
  it('round-trips and produces the envelope record', async () => {
    const plain = ascii('hello, vault');
    const env = await aeadEncrypt(key, plain, ascii('role'));
    expect(Object.keys(env)).toEqual(['v', 'alg', 'n', 'ct']);
    expect(env.v).toBe(ENVELOPE_VERSION);
    expect(env.alg).toBe(ENVELOPE_ALG);
    expect(env.n).toHaveLength(32);
    expect(fromBase64Url(env.ct)).toHaveLength(plain.length + 16);
    expect(hex(await aeadDecrypt(key, env, ascii('role')))).toBe(hex(plain));
  });

  it('agrees with the library primitive given the nonce it chose', async () => {
    const env = await aeadEncrypt(key, ascii('x'), ascii('ad'));
    const s = getSodium();
    const direct = s.crypto_aead_xchacha20poly1305_ietf_encrypt(
      ascii('x'),
      ascii('ad'),
      null,
      fromBase64Url(env.n),
      key,
    );
    expect(env.ct).toBe(toBase64Url(direct));
  });

  it('encrypts an empty plaintext to a bare tag', async () => {
    const env = await aeadEncrypt(key, new Uint8Array(0));
    expect(env.ct).toHaveLength(22);
    expect(await aeadDecrypt(key, env)).toHaveLength(0);
  });

  it('draws a fresh nonce every time', async () => {
    const nonces = new Set<string>();
    for (let i = 0; i < 50; i++) nonces.add((await aeadEncrypt(key, ascii('same'))).n);
    expect(nonces.size).toBe(50);
  });

  it('treats absent and empty associated data alike', async () => {
    const none = await aeadEncrypt(key, ascii('p'));
    expect(bytesOf(await aeadDecrypt(key, none, new Uint8Array(0)))).toBe('p');
    const empty = await aeadEncrypt(key, ascii('p'), new Uint8Array(0));
    expect(bytesOf(await aeadDecrypt(key, empty))).toBe('p');
  });

  const AUTH = 'ciphertext cannot be decrypted using that key';
  it.each<[string, (env: Envelope) => [Uint8Array, Envelope, Uint8Array | undefined]]>([
    ['wrong key', (e) => [otherKey, e, ascii('A')]],
    ['other associated data', (e) => [key, e, ascii('B')]],
    ['missing associated data', (e) => [key, e, undefined]],
    ['altered nonce', (e) => [key, { ...e, n: flipByte(e.n, 0) }, ascii('A')]],
    ['altered ciphertext', (e) => [key, { ...e, ct: flipByte(e.ct, 0) }, ascii('A')]],
    ['altered tag', (e) => [key, { ...e, ct: flipByte(e.ct, 20) }, ascii('A')]],
    [
      'truncated ciphertext',
      (e) => [key, { ...e, ct: toBase64Url(fromBase64Url(e.ct).slice(1)) }, ascii('A')],
    ],
  ])('fails authentication with %s', async (_name, tamper) => {
    const env = await aeadEncrypt(key, ascii('five!'), ascii('A'));
    const [k, e, ad] = tamper(env);
    await expect(aeadDecrypt(k, e, ad)).rejects.toThrow(new Error(AUTH));
  });

  it.each([31, 0, 33])('refuses a %i-byte key when encrypting', async (length) => {
    await expect(aeadEncrypt(new Uint8Array(length), ascii('p'))).rejects.toThrow(
      new Error(`key must be 32 bytes, got ${length}`),
    );
  });

  // Each row is checked in order; the first failing check wins.
  const good = { v: 1, alg: 'xchacha20poly1305', n: 'A'.repeat(32), ct: 'A'.repeat(22) };
  it.each<[string, Uint8Array, Record<string, unknown>, string]>([
    [
      'short key before a malformed envelope',
      filled(31, 1),
      { v: 9, alg: 'x', n: '!', ct: '!' },
      'key must be 32 bytes, got 31',
    ],
    ['version 2', key, { ...good, v: 2 }, 'Unsupported envelope version: 2'],
    ['string version', key, { ...good, v: '1' }, 'Unsupported envelope version: 1'],
    [
      'missing version',
      key,
      { alg: good.alg, n: good.n, ct: good.ct },
      'Unsupported envelope version: undefined',
    ],
    [
      'version before algorithm',
      key,
      { ...good, v: 0, alg: 'aes' },
      'Unsupported envelope version: 0',
    ],
    [
      'foreign algorithm',
      key,
      { ...good, alg: 'XChaCha20Poly1305' },
      'Unsupported envelope algorithm: XChaCha20Poly1305',
    ],
    [
      'missing algorithm',
      key,
      { v: 1, n: good.n, ct: good.ct },
      'Unsupported envelope algorithm: undefined',
    ],
    [
      'bad nonce text',
      key,
      { ...good, n: 'A+' + 'A'.repeat(30) },
      'Invalid base64url character: +',
    ],
    ['bad ciphertext length', key, { ...good, ct: 'AAAAA' }, 'Invalid base64url length'],
    ['short nonce', key, { ...good, n: 'A'.repeat(31) }, 'nonce must be 24 bytes, got 23'],
    [
      'nonce before ciphertext length',
      key,
      { ...good, n: 'AA', ct: 'AA' },
      'nonce must be 24 bytes, got 1',
    ],
    [
      'ciphertext shorter than the tag',
      key,
      { ...good, ct: 'A'.repeat(20) },
      'ciphertext is too short',
    ],
    ['empty ciphertext', key, { ...good, ct: '' }, 'ciphertext is too short'],
    ['forged tag', key, good, 'ciphertext cannot be decrypted using that key'],
  ])('aeadDecrypt rejects %s', async (_name, k, record, message) => {
    await expect(aeadDecrypt(k, record as unknown as Envelope)).rejects.toThrow(new Error(message));
  });
});

function bytesOf(b: Uint8Array): string {
  return new TextDecoder().decode(b);
}

describe('envelope text form', () => {
  it('writes compact JSON with exactly four keys in order', async () => {
    const env = await aeadEncrypt(key, ascii('p'));
    const withExtra = { ...env, pp: { salt: 'x' } } as Envelope;
    const text = serializeEnvelope(withExtra);
    expect(text).toBe(`{"v":1,"alg":"xchacha20poly1305","n":"${env.n}","ct":"${env.ct}"}`);
    expect(deserializeEnvelope(text)).toEqual(env);
  });

  it('drops extra fields when reading and leaves base64url unchecked', () => {
    const parsed = deserializeEnvelope(
      '{"pp":{"a":1},"ct":"??","n":"!","alg":"xchacha20poly1305","v":1}',
    );
    expect(parsed).toEqual({ v: 1, alg: 'xchacha20poly1305', n: '!', ct: '??' });
    expect(Object.keys(parsed)).toEqual(['v', 'alg', 'n', 'ct']);
  });

  it('survives a round trip through text and decrypts', async () => {
    const env = await aeadEncrypt(key, ascii('round'), ascii('ad'));
    const back = deserializeEnvelope(serializeEnvelope(env));
    expect(bytesOf(await aeadDecrypt(key, back, ascii('ad')))).toBe('round');
  });

  it.each([
    ['null', 'Envelope must be an object'],
    ['5', 'Envelope must be an object'],
    ['"text"', 'Envelope must be an object'],
    ['[]', 'Bad envelope version: undefined'],
    ['{}', 'Bad envelope version: undefined'],
    ['{"v":2,"alg":"xchacha20poly1305","n":"a","ct":"b"}', 'Bad envelope version: 2'],
    ['{"v":"1","alg":"xchacha20poly1305","n":"a","ct":"b"}', 'Bad envelope version: 1'],
    ['{"v":1,"alg":"aes-gcm","n":"a","ct":"b"}', 'Bad envelope alg: aes-gcm'],
    ['{"v":1,"n":"a","ct":"b"}', 'Bad envelope alg: undefined'],
    ['{"v":1,"alg":"xchacha20poly1305","n":5,"ct":"b"}', 'Envelope.n must be a string'],
    ['{"v":1,"alg":"xchacha20poly1305","ct":"b"}', 'Envelope.n must be a string'],
    ['{"v":1,"alg":"xchacha20poly1305","n":"a","ct":null}', 'Envelope.ct must be a string'],
    ['{"v":1,"alg":"xchacha20poly1305","n":"a"}', 'Envelope.ct must be a string'],
  ])('deserializeEnvelope(%s) fails', (text, message) => {
    expect(() => deserializeEnvelope(text)).toThrow(new Error(message));
  });

  it('passes JSON syntax errors through', () => {
    expect(() => deserializeEnvelope('{"v":1,')).toThrow(SyntaxError);
    expect(() => deserializeEnvelope('')).toThrow(SyntaxError);
  });
});
