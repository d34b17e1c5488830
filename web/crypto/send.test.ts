import { describe, expect, it } from 'vitest';
import { openSecret, sealSecret } from './send';
import { fromBase64Url, toBase64Url } from './encoding';

function parse(blob: string): Record<string, unknown> {
  return JSON.parse(blob) as Record<string, unknown>;
}

describe('sealSecret / openSecret without a pass phrase', () => {
  it('round-trips text, including multi-byte characters and line breaks', async () => {
    const text = 'pässwörd 🔑\nline two';
    const sealed = await sealSecret(text);
    expect(sealed.passphraseProtected).toBe(false);
    expect(sealed.keyFragment).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(await openSecret(sealed.blob, sealed.keyFragment)).toBe(text);
  });

  it('writes exactly the envelope keys, in order, and no pp', async () => {
    const { blob } = await sealSecret('x');
    expect(Object.keys(parse(blob))).toEqual(['v', 'alg', 'n', 'ct']);
    expect(parse(blob)).toMatchObject({ v: 1, alg: 'xchacha20poly1305' });
    expect(blob).not.toMatch(/\s/);
  });

  it('ignores any pass phrase given when opening', async () => {
    const sealed = await sealSecret('open me');
    expect(await openSecret(sealed.blob, sealed.keyFragment, 'irrelevant')).toBe('open me');
  });

  it('draws a fresh key and nonce for every secret', async () => {
    const a = await sealSecret('same');
    const b = await sealSecret('same');
    expect(a.keyFragment).not.toBe(b.keyFragment);
    expect(parse(a.blob).n).not.toBe(parse(b.blob).n);
  });

  it('handles a 102400-byte secret', async () => {
    const text = 'é'.repeat(51_200); // 2 bytes each
    const sealed = await sealSecret(text);
    expect(fromBase64Url(parse(sealed.blob).ct as string).length).toBe(102_400 + 16);
    expect(await openSecret(sealed.blob, sealed.keyFragment)).toBe(text);
  });
});

describe('sealSecret / openSecret with a pass phrase', () => {
  it('stores the Argon2 parameters and needs the same pass phrase, used as typed', async () => {
    const sealed = await sealSecret('behind a phrase', '  two words ');
    expect(sealed.passphraseProtected).toBe(true);
    const record = parse(sealed.blob);
    expect(Object.keys(record)).toEqual(['v', 'alg', 'n', 'ct', 'pp']);
    const pp = record.pp as Record<string, unknown>;
    expect(Object.keys(pp)).toEqual(['salt', 'ops', 'mem']);
    expect(pp).toMatchObject({ ops: 3, mem: 33_554_432 });
    expect(pp.salt).toMatch(/^[A-Za-z0-9_-]{22}$/);

    expect(await openSecret(sealed.blob, sealed.keyFragment, '  two words ')).toBe(
      'behind a phrase',
    );
    // Trimmed or otherwise different pass phrases derive another key.
    for (const wrong of ['two words', 'Two words', '  two words  ']) {
      await expect(openSecret(sealed.blob, sealed.keyFragment, wrong)).rejects.toThrow(
        'ciphertext cannot be decrypted using that key',
      );
    }
  });

  it('refuses to open without a pass phrase', async () => {
    const sealed = await sealSecret('s', 'phrase');
    for (const none of [undefined, null, '']) {
      await expect(openSecret(sealed.blob, sealed.keyFragment, none)).rejects.toThrow(
        'This secret is passphrase-protected.',
      );
    }
  });

  it('keys the ciphertext to the derived key, not the link key alone', async () => {
    const sealed = await sealSecret('s', 'phrase');
    const record = parse(sealed.blob);
    delete record.pp;
    await expect(openSecret(JSON.stringify(record), sealed.keyFragment)).rejects.toThrow(
      'ciphertext cannot be decrypted using that key',
    );
  });

  it('fails authentication when the stored parameters were altered', async () => {
    const sealed = await sealSecret('s', 'phrase');
    const record = parse(sealed.blob);
    const pp = record.pp as { salt: string; ops: number };
    const salt = fromBase64Url(pp.salt);
    salt[0] ^= 1;
    for (const altered of [
      { ...record, pp: { ...pp, salt: toBase64Url(salt) } },
      { ...record, pp: { ...pp, ops: 4 } },
    ]) {
      await expect(
        openSecret(JSON.stringify(altered), sealed.keyFragment, 'phrase'),
      ).rejects.toThrow('ciphertext cannot be decrypted using that key');
    }
  });
});

describe('openSecret with a damaged link or blob', () => {
  it.each([
    ['a fragment of the wrong size', (f: string) => f.slice(0, 40), 'key must be 32 bytes, got 30'],
    [
      'a fragment that is not base64url',
      (f: string) => `${f.slice(0, 42)}+`,
      'Invalid base64url character: +',
    ],
    [
      'another key of the right size',
      (f: string) => (f[0] === 'A' ? 'B' : 'A') + f.slice(1),
      'ciphertext cannot be decrypted using that key',
    ],
  ])('%s', async (_name, damage, message) => {
    const sealed = await sealSecret('secret');
    await expect(openSecret(sealed.blob, damage(sealed.keyFragment))).rejects.toThrow(message);
  });

  it('passes a JSON syntax error through', async () => {
    await expect(openSecret('{not json', 'A'.repeat(43))).rejects.toThrow(SyntaxError);
  });
});
