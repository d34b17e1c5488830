import { describe, expect, it } from 'vitest';
import {
  aeadEncrypt,
  createVaultMaterial,
  decryptItem,
  decryptItemRecord,
  decryptKeyset,
  decryptVaultName,
  deserializeEnvelope,
  encryptItem,
  encryptItemRecord,
  encryptKeyset,
  encryptVaultName,
  fromBase64Url,
  generateSharingKeyPair,
  generateUserKeyset,
  generateVaultKey,
  getSodium,
  itemAssociatedData,
  keysetPublicKeys,
  openPersonalVaultKey,
  serializeEnvelope,
  shareUnwrapVaultKey,
  shareWrapVaultKey,
  toBase64Url,
  unwrapVaultKey,
  utf8ToBytes,
  wrapVaultKey,
  type Envelope,
} from './index';
import { filled, hex } from '../testing/bytes';

const auk = filled(32, 0x11);
const otherAuk = filled(32, 0x12);
const AUTH = 'ciphertext cannot be decrypted using that key';

describe('user keyset', () => {
  it('has the documented key sizes and working key pairs', async () => {
    const ks = await generateUserKeyset();
    expect(ks.userKey).toHaveLength(32);
    expect(ks.encryptionKeyPair.publicKey).toHaveLength(32);
    expect(ks.encryptionKeyPair.privateKey).toHaveLength(32);
    expect(ks.signingKeyPair.publicKey).toHaveLength(32);
    expect(ks.signingKeyPair.privateKey).toHaveLength(64);
    const s = getSodium();
    expect(hex(s.crypto_scalarmult_base(ks.encryptionKeyPair.privateKey))).toBe(
      hex(ks.encryptionKeyPair.publicKey),
    );
    expect(hex(s.crypto_sign_ed25519_sk_to_pk(ks.signingKeyPair.privateKey))).toBe(
      hex(ks.signingKeyPair.publicKey),
    );
  });

  it('encrypts the record with keys in order and opens it again', async () => {
    const ks = await generateUserKeyset();
    const env = await encryptKeyset(ks, auk);
    const plain = getSodium().crypto_aead_xchacha20poly1305_ietf_decrypt(
      null,
      fromBase64Url(env.ct),
      utf8ToBytes('ryn.keyset.v1'),
      fromBase64Url(env.n),
      auk,
    );
    const text = new TextDecoder().decode(plain);
    expect(text).toBe(
      JSON.stringify({
        v: 1,
        userKey: toBase64Url(ks.userKey),
        encPub: toBase64Url(ks.encryptionKeyPair.publicKey),
        encPriv: toBase64Url(ks.encryptionKeyPair.privateKey),
        signPub: toBase64Url(ks.signingKeyPair.publicKey),
        signPriv: toBase64Url(ks.signingKeyPair.privateKey),
      }),
    );
    const parsed = JSON.parse(text) as Record<string, string>;
    expect(
      [parsed.userKey, parsed.encPub, parsed.encPriv, parsed.signPub].map((v) => v.length),
    ).toEqual([43, 43, 43, 43]);
    expect(parsed.signPriv).toHaveLength(86);

    const back = await decryptKeyset(deserializeEnvelope(serializeEnvelope(env)), auk);
    expect(back).toEqual(ks);
  });

  it('does not open under another account unlock key', async () => {
    const env = await encryptKeyset(await generateUserKeyset(), auk);
    await expect(decryptKeyset(env, otherAuk)).rejects.toThrow(new Error(AUTH));
  });

  it('does not open a wrapped vault key as a keyset, even under the right key', async () => {
    const env = await wrapVaultKey(filled(32, 5), auk);
    await expect(decryptKeyset(env, auk)).rejects.toThrow(new Error(AUTH));
  });

  const sealRecord = (record: unknown) =>
    aeadEncrypt(auk, utf8ToBytes(JSON.stringify(record)), utf8ToBytes('ryn.keyset.v1'));
  it.each<[string, unknown, string]>([
    ['version 2', { v: 2, userKey: 'AA' }, 'Unsupported keyset version: 2'],
    ['string version', { v: '1' }, 'Unsupported keyset version: 1'],
    ['no version', { userKey: 'AA' }, 'Unsupported keyset version: undefined'],
    ['a JSON null', null, 'Unsupported keyset version: undefined'],
    [
      'a missing key field',
      { v: 1, userKey: 'AA', encPub: 'AA', encPriv: 'AA', signPub: 'AA' },
      'Keyset.signPriv must be a string',
    ],
    [
      'a key field that is not base64url',
      { v: 1, userKey: 'A+', encPub: 'AA', encPriv: 'AA', signPub: 'AA', signPriv: 'AA' },
      'Invalid base64url character: +',
    ],
  ])('refuses a decrypted record with %s', async (_name, record, message) => {
    await expect(decryptKeyset(await sealRecord(record), auk)).rejects.toThrow(new Error(message));
  });

  it('leaves key lengths inside the record unchecked', async () => {
    const ks = await decryptKeyset(
      await sealRecord({
        v: 1,
        userKey: 'AAAA',
        encPub: 'AA',
        encPriv: 'AA',
        signPub: 'AA',
        signPriv: 'AA',
      }),
      auk,
    );
    expect(ks.userKey).toHaveLength(3);
  });

  it('publishes its two public keys in base64url', async () => {
    const ks = await generateUserKeyset();
    expect(keysetPublicKeys(ks)).toEqual({
      encPublicKey: toBase64Url(ks.encryptionKeyPair.publicKey),
      signPublicKey: toBase64Url(ks.signingKeyPair.publicKey),
    });
  });
});

describe('vault keys', () => {
  it('wraps and unwraps under the user key', async () => {
    const vk = await generateVaultKey();
    const userKey = filled(32, 3);
    const env = await wrapVaultKey(vk, userKey);
    expect(hex(await unwrapVaultKey(env, userKey))).toBe(hex(vk));
    await expect(unwrapVaultKey(env, filled(32, 4))).rejects.toThrow(new Error(AUTH));
    // bound to its role: an item envelope under the same key is not a vault key
    const item = await encryptItem(userKey, 'x'.repeat(32), { vaultId: 'v', itemId: 'i' });
    await expect(unwrapVaultKey(item, userKey)).rejects.toThrow(new Error(AUTH));
  });

  it('refuses a wrapped value that is not 32 bytes', async () => {
    const userKey = filled(32, 3);
    const env = await aeadEncrypt(userKey, filled(16, 1), utf8ToBytes('ryn.vaultkey.v1'));
    await expect(unwrapVaultKey(env, userKey)).rejects.toThrow(
      new Error('Vault key must be 32 bytes, got 16'),
    );
  });

  it.each<[string, (vk: Uint8Array) => Promise<unknown>]>([
    ['wrapVaultKey', (vk) => wrapVaultKey(vk, filled(31, 1))],
    ['shareWrapVaultKey', (vk) => shareWrapVaultKey(vk, new Uint8Array(5))],
  ])('%s checks the vault key length before anything else', async (_name, run) => {
    // The wrapping key is malformed too; the vault-key message must win.
    await expect(run(filled(16, 1))).rejects.toThrow(
      new Error('Vault key must be 32 bytes, got 16'),
    );
  });

  it('seals to a public key and opens with the pair', async () => {
    const vk = await generateVaultKey();
    const member = (await generateUserKeyset()).encryptionKeyPair;
    const recovery = await generateSharingKeyPair();
    for (const pair of [member, recovery]) {
      const sealed = await shareWrapVaultKey(vk, pair.publicKey);
      expect(sealed).toHaveLength(107);
      expect(fromBase64Url(sealed)).toHaveLength(80);
      expect(hex(await shareUnwrapVaultKey(sealed, pair))).toBe(hex(vk));
    }
  });

  it('seals differently every time', async () => {
    const pair = await generateSharingKeyPair();
    const vk = filled(32, 9);
    expect(await shareWrapVaultKey(vk, pair.publicKey)).not.toBe(
      await shareWrapVaultKey(vk, pair.publicKey),
    );
  });

  it('refuses a box sealed to someone else', async () => {
    const sealed = await shareWrapVaultKey(
      filled(32, 9),
      (await generateSharingKeyPair()).publicKey,
    );
    await expect(shareUnwrapVaultKey(sealed, await generateSharingKeyPair())).rejects.toThrow(
      new Error('incorrect key pair for the given ciphertext'),
    );
  });

  it.each<[string, (bytes: Uint8Array) => Uint8Array, string]>([
    [
      'an altered byte',
      (b) => b.map((x, i) => (i === 60 ? x ^ 1 : x)),
      'incorrect key pair for the given ciphertext',
    ],
    [
      'an altered ephemeral key',
      (b) => b.map((x, i) => (i === 0 ? x ^ 1 : x)),
      'incorrect key pair for the given ciphertext',
    ],
    ['47 bytes', (b) => b.slice(0, 47), 'ciphertext is too short'],
    [
      '48 bytes (an empty message)',
      (b) => b.slice(0, 48),
      'incorrect key pair for the given ciphertext',
    ],
  ])('refuses a sealed box with %s', async (_name, change, message) => {
    const pair = await generateSharingKeyPair();
    const sealed = fromBase64Url(await shareWrapVaultKey(filled(32, 9), pair.publicKey));
    await expect(shareUnwrapVaultKey(toBase64Url(change(sealed)), pair)).rejects.toThrow(
      new Error(message),
    );
  });

  it('refuses an opened key that is not 32 bytes', async () => {
    const pair = await generateSharingKeyPair();
    const sealed = toBase64Url(getSodium().crypto_box_seal(filled(20, 1), pair.publicKey));
    await expect(shareUnwrapVaultKey(sealed, pair)).rejects.toThrow(
      new Error('Vault key must be 32 bytes, got 20'),
    );
  });

  it('passes base64url errors of the sealed text through', async () => {
    await expect(
      shareUnwrapVaultKey('A'.repeat(106) + '+', await generateSharingKeyPair()),
    ).rejects.toThrow(new Error('Invalid base64url character: +'));
  });
});

describe('item encryption', () => {
  const vk = filled(32, 0x42);

  it('builds length-prefixed associated data', () => {
    expect(new TextDecoder().decode(itemAssociatedData('vault-1', 'item-22'))).toBe(
      'ryn.item.v1|7:vault-1|7:item-22',
    );
    // lengths count UTF-16 code units
    expect(new TextDecoder().decode(itemAssociatedData('é😀', ''))).toBe('ryn.item.v1|3:é😀|0:');
  });

  it.each([
    [
      ['a|1:b', 'c'],
      ['a', 'b|1:c'],
    ],
    [
      ['a:', 'b'],
      ['a', ':b'],
    ],
    [
      ['', 'ab'],
      ['ab', ''],
    ],
  ])('keeps %j and %j apart', (first, second) => {
    expect(hex(itemAssociatedData(first[0], first[1]))).not.toBe(
      hex(itemAssociatedData(second[0], second[1])),
    );
  });

  it('round-trips text bound to its vault and item', async () => {
    const text = '{"title":"Bank","notes":"ünïcødé 😀"}';
    const env = await encryptItem(vk, text, { vaultId: 'v1', itemId: 'i1' });
    expect(await decryptItem(vk, env, { vaultId: 'v1', itemId: 'i1' })).toBe(text);
  });

  it.each<[string, { vaultId: string; itemId: string }, Uint8Array]>([
    ['another item', { vaultId: 'v1', itemId: 'i2' }, vk],
    ['another vault', { vaultId: 'v2', itemId: 'i1' }, vk],
    ['swapped identifiers', { vaultId: 'i1', itemId: 'v1' }, vk],
    ['another vault key', { vaultId: 'v1', itemId: 'i1' }, filled(32, 0x43)],
  ])('does not decrypt for %s', async (_name, ids, key) => {
    const env = await encryptItem(vk, 'secret', { vaultId: 'v1', itemId: 'i1' });
    await expect(decryptItem(key, env, ids)).rejects.toThrow(new Error(AUTH));
  });
});

describe('vault material', () => {
  const userKey = filled(32, 0x21);

  it('creates a wrapped key and a name under the placeholder identifier', async () => {
    const m = await createVaultMaterial('Personal', userKey);
    expect(m.name).toBe('Personal');
    expect(m.vaultKey).toHaveLength(32);
    expect(hex(await openPersonalVaultKey(m.keyWrapped, userKey))).toBe(hex(m.vaultKey));
    const nameEnv = deserializeEnvelope(m.nameCt);
    expect(
      await decryptItem(m.vaultKey, nameEnv, { vaultId: 'new', itemId: '__vault_name__' }),
    ).toBe('{"name":"Personal"}');
    // a freshly created vault already shows its name under its real identifier, through the fallback
    expect(await decryptVaultName(m.nameCt, m.vaultKey, 'vault-123')).toBe('Personal');
  });

  it('opening a personal vault key passes envelope errors through', async () => {
    await expect(openPersonalVaultKey('{"v":2}', userKey)).rejects.toThrow(
      new Error('Bad envelope version: 2'),
    );
    const m = await createVaultMaterial('X', userKey);
    await expect(openPersonalVaultKey(m.keyWrapped, filled(32, 1))).rejects.toThrow(
      new Error(AUTH),
    );
  });

  const nameUnder = (record: unknown, vaultId: string, key: Uint8Array) =>
    encryptItem(key, JSON.stringify(record), { vaultId, itemId: '__vault_name__' }).then(
      serializeEnvelope,
    );
  it.each<[string, (key: Uint8Array) => Promise<string>, string]>([
    ['a name under the real identifier', (k) => encryptVaultName('Team', k, 'v9'), 'Team'],
    ['a name left under the placeholder', (k) => encryptVaultName('Draft', k, 'new'), 'Draft'],
    ['an empty name', (k) => nameUnder({ name: '' }, 'v9', k), ''],
    ['a record without a name', (k) => nameUnder({}, 'v9', k), 'Vault'],
    ['a null name', (k) => nameUnder({ name: null }, 'v9', k), 'Vault'],
    ['a name for another vault', (k) => encryptVaultName('Other', k, 'v8'), 'Vault'],
    ['a name under another key', () => encryptVaultName('Other', filled(32, 1), 'v9'), 'Vault'],
    ['text that is not an envelope', async () => 'not json', 'Vault'],
    [
      'a payload that is not JSON',
      (k) =>
        encryptItem(k, '{oops', { vaultId: 'v9', itemId: '__vault_name__' }).then(
          serializeEnvelope,
        ),
      'Vault',
    ],
    ['a JSON null payload', (k) => nameUnder(null, 'v9', k), 'Vault'],
  ])('decrypts %s', async (_name, make, expected) => {
    const key = filled(32, 0x31);
    expect(await decryptVaultName(await make(key), key, 'v9')).toBe(expected);
  });

  it('round-trips item records bound to their identifiers', async () => {
    const key = filled(32, 0x31);
    const record = { title: 'Mail', fields: [{ k: 'password', v: 'p@ss' }] };
    const ct = await encryptItemRecord(record, key, 'item-1', 'vault-1');
    expect(Object.keys(JSON.parse(ct))).toEqual(['v', 'alg', 'n', 'ct']);
    expect(await decryptItemRecord(ct, key, 'item-1', 'vault-1')).toEqual(record);
    await expect(decryptItemRecord(ct, key, 'new', 'vault-1')).rejects.toThrow(new Error(AUTH));
    await expect(decryptItemRecord('[]', key, 'item-1', 'vault-1')).rejects.toThrow(
      new Error('Bad envelope version: undefined'),
    );
  });

  it('does not decrypt an item record under a different vault even when copied', async () => {
    const key = filled(32, 0x31);
    const env: Envelope = deserializeEnvelope(await encryptItemRecord({ a: 1 }, key, 'i', 'v-a'));
    await expect(decryptItem(key, env, { vaultId: 'v-b', itemId: 'i' })).rejects.toThrow(
      new Error(AUTH),
    );
  });
});
