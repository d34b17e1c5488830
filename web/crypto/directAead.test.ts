import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import {
  aeadDecrypt,
  aeadEncrypt,
  decryptItem,
  decryptItemRecord,
  decryptItemRecords,
  encryptItemRecord,
  fromBase64Url,
  getSodium,
  ready,
  serializeEnvelope,
  toBase64Url,
  type Envelope,
} from './index';
import {
  AUTH_FAILURE,
  NOT_HANDLED,
  createDirectOpener,
  setDirectDecrypt,
  usesDirectDecrypt,
} from './directAead';
import { ascii, filled, hex } from '../testing/bytes';

interface LibraryModule {
  HEAPU8: Uint8Array;
  _malloc(size: number): number;
  _free(pointer: number): void;
  _crypto_aead_xchacha20poly1305_ietf_decrypt(...args: number[]): number;
}

const key = filled(32, 9);
let lib: LibraryModule;

beforeAll(async () => {
  await ready();
  lib = (getSodium() as unknown as { libsodium: LibraryModule }).libsodium;
});

afterEach(() => setDirectDecrypt(true));

/** What an operation gave: the plaintext or the error's class and message. */
async function outcome(run: () => Promise<Uint8Array | string | unknown>): Promise<string> {
  try {
    const value = await run();
    if (value instanceof Uint8Array) return `bytes ${hex(value)}`;
    return `value ${JSON.stringify(value)}`;
  } catch (err) {
    return `${(err as Error).name}: ${(err as Error).message}`;
  }
}

/** Runs the same operation through the direct path and through the library's wrapper. */
async function bothWays(run: () => Promise<unknown>): Promise<[string, string]> {
  setDirectDecrypt(true);
  const direct = await outcome(run);
  setDirectDecrypt(false);
  const wrapper = await outcome(run);
  setDirectDecrypt(true);
  return [direct, wrapper];
}

function flip(text: string, index: number): string {
  const bytes = fromBase64Url(text);
  bytes[index] ^= 0x80;
  return toBase64Url(bytes);
}

describe('opening envelopes directly in the library heap', () => {
  it('is in use here, and can be turned off', () => {
    expect(usesDirectDecrypt(getSodium())).toBe(true);
    setDirectDecrypt(false);
    expect(usesDirectDecrypt(getSodium())).toBe(false);
  });

  // Each row: the record to open, the associated data to open it with, and the key.
  const cases: [string, (e: Envelope) => [Envelope, Uint8Array | undefined, Uint8Array?]][] = [
    ['the right associated data', (e) => [e, ascii('ad|é')]],
    ['other associated data', (e) => [e, ascii('ad|e')]],
    ['no associated data', (e) => [e, undefined]],
    ['a wrong key', (e) => [e, ascii('ad|é'), filled(32, 1)]],
    ['a short key', (e) => [{ ...e, n: '!' }, ascii('ad|é'), filled(31, 1)]],
    ['an altered nonce', (e) => [{ ...e, n: flip(e.n, 3) }, ascii('ad|é')]],
    [
      'an altered tag',
      (e) => [{ ...e, ct: flip(e.ct, fromBase64Url(e.ct).length - 1) }, ascii('ad|é')],
    ],
    ['padding after the text', (e) => [{ ...e, n: e.n + '==', ct: e.ct + '=' }, ascii('ad|é')]],
    ['padding inside the text', (e) => [{ ...e, ct: 'AA=A' + e.ct }, ascii('ad|é')]],
    [
      'a character of the standard alphabet',
      (e) => [{ ...e, ct: '+' + e.ct.slice(1) }, ascii('ad|é')],
    ],
    [
      'whitespace a platform decoder skips',
      (e) => [{ ...e, ct: e.ct.slice(0, 8) + ' ' + e.ct.slice(9) }, ascii('ad|é')],
    ],
    ['a line break in the nonce', (e) => [{ ...e, n: e.n.slice(0, 31) + '\n' }, ascii('ad|é')]],
    ['a ciphertext of impossible length', (e) => [{ ...e, ct: e.ct + 'A' }, ascii('ad|é')]],
    ['a 23-byte nonce', (e) => [{ ...e, n: e.n.slice(0, 31) }, ascii('ad|é')]],
    ['a 25-byte nonce', (e) => [{ ...e, n: e.n + 'AA' }, ascii('ad|é')]],
    [
      'a ciphertext one byte short of a tag',
      (e) => [{ ...e, ct: toBase64Url(new Uint8Array(15)) }, ascii('ad|é')],
    ],
    ['an empty ciphertext', (e) => [{ ...e, ct: '' }, ascii('ad|é')]],
    ['a bare forged tag', (e) => [{ ...e, ct: toBase64Url(new Uint8Array(16)) }, ascii('ad|é')]],
    ['a non-string nonce', (e) => [{ ...e, n: 5 } as unknown as Envelope, ascii('ad|é')]],
    ['version 2', (e) => [{ ...e, v: 2 } as unknown as Envelope, ascii('ad|é')]],
  ];

  it.each([0, 1, 2, 3, 4000, 70_000])(
    'gives what the wrapper gives for a %i-byte plaintext in every case',
    async (size) => {
      const plaintext = Uint8Array.from({ length: size }, (_, i) => (i * 31 + 7) & 255);
      const env = await aeadEncrypt(key, plaintext, ascii('ad|é'));
      for (const [name, make] of cases) {
        const [record, ad, k] = make(env);
        const [direct, wrapper] = await bothWays(() => aeadDecrypt(k ?? key, record, ad));
        expect(direct, name).toBe(wrapper);
      }
      expect(await outcome(() => aeadDecrypt(key, env, ascii('ad|é')))).toBe(
        `bytes ${hex(plaintext)}`,
      );
    },
  );

  it('ignores unused low bits of the last character, as the reference decoder does', async () => {
    const env = await aeadEncrypt(key, ascii('four'), new Uint8Array(0)); // 20 bytes: 27 chars
    const last = env.ct[env.ct.length - 1];
    const sibling =
      'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'.indexOf(last) ^ 3;
    const ct =
      env.ct.slice(0, -1) +
      'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_'[sibling];
    const [direct, wrapper] = await bothWays(() => aeadDecrypt(key, { ...env, ct }));
    expect(direct).toBe('bytes ' + hex(ascii('four')));
    expect(wrapper).toBe(direct);
  });

  it('gives item text with identifiers of any script, as the wrapper does', async () => {
    const ids = { vaultId: 'coffre-☕', itemId: '\ud800-lone' };
    const env = await aeadEncrypt(
      key,
      ascii('{"title":"x"}'),
      new TextEncoder().encode(`ryn.item.v1|8:coffre-☕|6:\ud800-lone`),
    );
    const [direct, wrapper] = await bothWays(() => decryptItem(key, env, ids));
    expect(direct).toBe('value "{\\"title\\":\\"x\\"}"');
    expect(wrapper).toBe(direct);
    const other = await bothWays(() => decryptItem(key, env, { ...ids, itemId: '\ud800-lonE' }));
    expect(other).toEqual([`Error: ${AUTH_FAILURE}`, `Error: ${AUTH_FAILURE}`]);
  });

  it('wipes the plaintext and the key from the heap once read', async () => {
    const opener = createDirectOpener(lib, getSodium())!;
    const count = (needle: Uint8Array) => hex(lib.HEAPU8).split(hex(needle)).length - 1;
    // Small plaintexts go through the region kept between calls, large ones through their own.
    for (const size of [48, 100_000]) {
      const secretKey = crypto.getRandomValues(new Uint8Array(32));
      const plaintext = new Uint8Array(size);
      for (let i = 0; i < size; i += 65536)
        crypto.getRandomValues(plaintext.subarray(i, i + 65536));
      const env = await aeadEncrypt(secretKey, plaintext);
      // The wrapper's encryption leaves copies of its own behind; only ours are counted.
      const keysBefore = count(secretKey);
      let at = -1;
      const read = opener.open(secretKey, env.n, env.ct, new Uint8Array(0), (p) => {
        at = p.byteOffset;
        return hex(p);
      });
      expect(read).toBe(hex(plaintext));
      expect(lib.HEAPU8.subarray(at, at + size).every((b) => b === 0)).toBe(true);
      if (size === 48) expect(count(secretKey)).toBe(keysBefore);
    }
  });

  it('keeps opening directly after the library heap has grown', async () => {
    const opener = createDirectOpener(lib, getSodium())!;
    const env = await aeadEncrypt(key, ascii('before and after'));
    const open = () => opener.open(key, env.n, env.ct, new Uint8Array(0), (p) => hex(p));
    expect(open()).toBe(hex(ascii('before and after')));
    const before = lib.HEAPU8.buffer;
    const big = lib._malloc(lib.HEAPU8.length + 16 * 1024 * 1024);
    expect(big).not.toBe(0);
    lib._free(big);
    expect(lib.HEAPU8.buffer).not.toBe(before);
    expect(open()).toBe(hex(ascii('before and after')));
  });
});

describe('the check before the direct path is trusted', () => {
  const decrypt = (): LibraryModule['_crypto_aead_xchacha20poly1305_ietf_decrypt'] =>
    lib._crypto_aead_xchacha20poly1305_ietf_decrypt.bind(lib);
  // Stand-ins for a library whose internals differ from what the direct path expects.
  const variants: [string, () => unknown][] = [
    ['no module', () => undefined],
    ['an empty module', () => ({})],
    ['no allocator', () => ({ ...lib, _malloc: undefined })],
    ['no heap view', () => ({ ...lib, HEAPU8: new Array(8) })],
    [
      'no decrypt export',
      () => ({ ...lib, _crypto_aead_xchacha20poly1305_ietf_decrypt: undefined }),
    ],
    [
      '64-bit lengths passed as BigInt',
      () => ({
        ...lib,
        _crypto_aead_xchacha20poly1305_ietf_decrypt: (...args: unknown[]) => {
          if (typeof args[4] !== 'bigint') throw new TypeError('Cannot convert 77 to a BigInt');
          return 0;
        },
      }),
    ],
    [
      'one argument per length',
      () => ({
        ...lib,
        _crypto_aead_xchacha20poly1305_ietf_decrypt: (...a: number[]) =>
          decrypt()(a[0], a[1], a[2], a[3], a[4], a[6], a[7], a[8], a[9], a[10], 0),
      }),
    ],
    [
      'a decrypt that accepts anything',
      () => ({ ...lib, _crypto_aead_xchacha20poly1305_ietf_decrypt: () => 0 }),
    ],
    ['an allocator that always fails', () => ({ ...lib, _malloc: () => 0 })],
  ];

  it.each(variants)('refuses %s', (_name, make) => {
    expect(createDirectOpener(make(), getSodium())).toBeNull();
  });

  it('accepts the library as it is', () => {
    const opener = createDirectOpener(lib, getSodium());
    expect(opener).not.toBeNull();
    expect(opener!.open(key, '!', 'AAAA', '', (p) => p.slice())).toBe(NOT_HANDLED);
  });
});

describe('decryptItemRecords', () => {
  const vaultKey = filled(32, 4);

  async function corpus() {
    const good = await encryptItemRecord({ title: 'one' }, vaultKey, 'i1', 'v1');
    const other = await encryptItemRecord({ title: 'two', n: [1, 2] }, vaultKey, 'i2', 'v2');
    const env = JSON.parse(good) as Envelope;
    const notJson = serializeEnvelope(
      await aeadEncrypt(vaultKey, ascii('{not json'), ascii('ryn.item.v1|2:v1|2:i3')),
    );
    return [
      { contentCt: good, itemId: 'i1', vaultId: 'v1' },
      { contentCt: other, itemId: 'i2', vaultId: 'v2' },
      { contentCt: good, itemId: 'i9', vaultId: 'v1' }, // copied to another item
      { contentCt: JSON.stringify({ ...env, ct: flip(env.ct, 2) }), itemId: 'i1', vaultId: 'v1' },
      { contentCt: '{"v":1,', itemId: 'i1', vaultId: 'v1' },
      { contentCt: JSON.stringify({ ...env, v: 2 }), itemId: 'i1', vaultId: 'v1' },
      { contentCt: JSON.stringify({ ...env, n: env.n + 'A' }), itemId: 'i1', vaultId: 'v1' },
      { contentCt: notJson, itemId: 'i3', vaultId: 'v1' },
      { contentCt: good, itemId: 'i1', vaultId: 'v1' },
    ];
  }

  const asOutcome = (r: { ok: true; record: unknown } | { ok: false; error: Error }) =>
    r.ok ? `value ${JSON.stringify(r.record)}` : `${r.error.name}: ${r.error.message}`;

  it.each([
    ['directly', true],
    ['through the wrapper', false],
  ])('gives each item what decryptItemRecord gives it, %s', async (_name, direct) => {
    const items = await corpus();
    setDirectDecrypt(direct);
    for (const k of [vaultKey, filled(32, 5), filled(16, 4)]) {
      const batch = (await decryptItemRecords(items, k)).map(asOutcome);
      const single: string[] = [];
      for (const it of items) {
        single.push(await outcome(() => decryptItemRecord(it.contentCt, k, it.itemId, it.vaultId)));
      }
      expect(batch).toEqual(single);
    }
    const results = (await decryptItemRecords(items, vaultKey)).map(asOutcome);
    expect(results[0]).toBe('value {"title":"one"}');
    expect(results[1]).toBe('value {"title":"two","n":[1,2]}');
    expect(results[2]).toBe(`Error: ${AUTH_FAILURE}`);
    expect(results[3]).toBe(`Error: ${AUTH_FAILURE}`);
    expect(results[4]).toMatch(/^SyntaxError/);
    expect(results[5]).toBe('Error: Bad envelope version: 2');
    expect(results[6]).toBe('Error: Invalid base64url length');
    expect(results[7]).toMatch(/^SyntaxError/);
    expect(results[8]).toBe(results[0]);
  });

  it('gives an empty list for no items', async () => {
    expect(await decryptItemRecords([], vaultKey)).toEqual([]);
  });
});
