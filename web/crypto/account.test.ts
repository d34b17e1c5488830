import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import {
  SECRET_KEY_ALPHABET,
  assertAcceptableKdfParams,
  cryptoToWireKdf,
  deriveAccountUnlockKey,
  deriveAuthKey,
  deriveMasterKey,
  formatSecretKey,
  fromBase64Url,
  generateSecretKey,
  getSodium,
  hkdf,
  newKdfParams,
  normalizeEmail,
  normalizeSecretKey,
  ready,
  toBase64Url,
  utf8ToBytes,
  warmUpKdf,
  wireToCryptoKdf,
  type KdfParams,
} from './index';
import { buildNativeKdf, type NativeKdf } from './nativeKdf';
import { filled, hex } from '../testing/bytes';

const KEY = 'QX-ABCDEF-GHJKMN-PQRST-UWXYZ-23456';
const PAYLOAD = 'ABCDEFGHJKMNPQRSTUWXYZ23456';

// The cheapest parameters the client accepts; used wherever the cost itself is not under test.
const FLOOR = { opsLimit: 2, memLimit: 19922944 };
const fixedSalt = toBase64Url(Uint8Array.from({ length: 16 }, (_, i) => i * 7));
const floorParams: KdfParams = { alg: 'argon2id13', ...FLOOR, salt: fixedSalt };

let native: NativeKdf;
beforeAll(() => {
  native = buildNativeKdf();
});
afterAll(() => native?.dispose());

describe('Secret Key text', () => {
  it.each([
    [KEY],
    ['qx-abcdef-ghjkmn-pqrst-uwxyz-23456'],
    [PAYLOAD],
    [PAYLOAD.toLowerCase()],
    ['QX' + PAYLOAD],
    ['  ' + KEY + '\n'],
    ['\u00a0\u3000' + PAYLOAD.toLowerCase() + '\ufeff\t'],
    ['ABCDEF-GHJKMN-PQRST-UWXYZ-23456'],
    ['QX-' + PAYLOAD],
    ['qx' + PAYLOAD.toLowerCase()],
  ])('%j normalises to the same payload and text', (typed) => {
    expect(normalizeSecretKey(typed)).toBe(PAYLOAD);
    expect(formatSecretKey(typed)).toBe(KEY);
  });

  it.each([
    [PAYLOAD.slice(1), 26],
    [PAYLOAD + 'A', 28],
    ['', 0],
    ['QX-ABCDEF GHJKMN-PQRST-UWXYZ-23456', 28], // inner whitespace is kept and counts
    ['QX-ABCDEF-GHJKMN-PQRST-UWXYZ-2345\u200b6', 28], // zero-width space is not whitespace here
  ])('formatSecretKey(%j) fails with length %i', (typed, length) => {
    expect(() => formatSecretKey(typed)).toThrow(
      new Error(`Secret key payload must be 27 chars, got ${length}`),
    );
  });

  it('does not check the alphabet when formatting', () => {
    expect(formatSecretKey('iiiiii-oooooo-lllll-vvvvv-00011')).toBe(
      'QX-IIIIII-OOOOOO-LLLLL-VVVVV-00011',
    );
  });

  it('strips only one prefix', () => {
    expect(normalizeSecretKey('QX-QX-' + PAYLOAD.slice(2))).toBe('QX' + PAYLOAD.slice(2));
  });
});

describe('generateSecretKey', () => {
  const shape = new RegExp(
    `^QX-[${SECRET_KEY_ALPHABET}]{6}-[${SECRET_KEY_ALPHABET}]{6}-[${SECRET_KEY_ALPHABET}]{5}-[${SECRET_KEY_ALPHABET}]{5}-[${SECRET_KEY_ALPHABET}]{5}$`,
  );

  it('produces 6-6-5-5-5 groups of the 30-character alphabet only', async () => {
    const seen = new Set<string>();
    for (let i = 0; i < 300; i++) {
      const key = await generateSecretKey();
      expect(key).toMatch(shape);
      expect(key).toHaveLength(34);
      expect(key.slice(3)).not.toMatch(/[ILOV01]/);
      for (const ch of normalizeSecretKey(key)) seen.add(ch);
    }
    // 8100 draws: every one of the 30 characters shows up.
    expect(seen.size).toBe(30);
  });

  it('skips bytes of 240 and above so no character is favoured', async () => {
    await ready();
    const s = getSodium();
    const batches = [
      // 240..255 must be dropped; 0, 29, 30 and 239 map to alphabet[0], [29], [0], [29].
      Uint8Array.from([240, 0, 255, 29, 30, 239, 250, ...Array(21).fill(1)].slice(0, 27)),
      Uint8Array.from(Array(27).fill(59)),
    ];
    const spy = vi.spyOn(s, 'randombytes_buf').mockImplementation(() => batches.shift() as never);
    try {
      const key = await generateSecretKey();
      const payload = normalizeSecretKey(key);
      // First batch: 24 usable bytes; the second batch tops up with three "9"s (59 mod 30 = 29).
      expect(payload).toBe('A9A9' + 'B'.repeat(20) + '999');
      expect(spy).toHaveBeenCalledTimes(2);
      expect(spy).toHaveBeenCalledWith(27);
    } finally {
      spy.mockRestore();
    }
  });

  it('keeps a payload that happens to begin with "QX"', async () => {
    await ready();
    const s = getSodium();
    // 13 and 19 are the positions of "Q" and "X" in the alphabet.
    const spy = vi
      .spyOn(s, 'randombytes_buf')
      .mockReturnValueOnce(Uint8Array.from([13, 19, ...Array(25).fill(0)]) as never);
    try {
      const key = await generateSecretKey();
      expect(key).toBe('QX-QXAAAA-AAAAAA-AAAAA-AAAAA-AAAAA');
      expect(normalizeSecretKey(key)).toBe('QX' + 'A'.repeat(25));
      expect(formatSecretKey(key)).toBe(key);
    } finally {
      spy.mockRestore();
    }
  });
});

describe('KDF parameters', () => {
  it('creates defaults with a fresh 16-byte salt', async () => {
    const a = await newKdfParams();
    const b = await newKdfParams();
    expect(a).toMatchObject({ alg: 'argon2id13', opsLimit: 3, memLimit: 67108864 });
    expect(a.salt).toHaveLength(22);
    expect(fromBase64Url(a.salt)).toHaveLength(16);
    expect(a.salt).not.toBe(b.salt);
    expect(await newKdfParams({ opsLimit: 4 })).toMatchObject({ opsLimit: 4, memLimit: 67108864 });
    expect(await newKdfParams({ memLimit: 1 << 25 })).toMatchObject({
      opsLimit: 3,
      memLimit: 1 << 25,
    });
  });

  it('converts to and from the wire form', () => {
    const salt = Uint8Array.from([0xfb, 0xff, 0xbf, ...Array(13).fill(0xfe)]);
    const client: KdfParams = {
      alg: 'argon2id13',
      opsLimit: 3,
      memLimit: 67108864,
      salt: toBase64Url(salt),
    };
    const wire = cryptoToWireKdf(client);
    expect(wire).toEqual({
      algorithm: 'argon2id',
      memory: 65536,
      iterations: 3,
      parallelism: 1,
      salt: Buffer.from(salt).toString('base64'),
    });
    expect(wire.salt).toHaveLength(24);
    expect(wire.salt).toMatch(/^[A-Za-z0-9+/]{22}==$/);
    expect(wireToCryptoKdf(wire)).toEqual(client);
  });

  it('round-trips a padded wire salt and ignores the wire algorithm and parallelism', () => {
    const wire = {
      algorithm: 'scrypt',
      memory: 65536,
      iterations: 3,
      parallelism: 8,
      salt: 'q+/Aq+/Aq+/Aq+/Aq+/AqQ==',
    };
    const client = wireToCryptoKdf(wire);
    expect(client).toEqual({
      alg: 'argon2id13',
      opsLimit: 3,
      memLimit: 67108864,
      salt: 'q-_Aq-_Aq-_Aq-_Aq-_AqQ',
    });
    expect(cryptoToWireKdf(client).salt).toBe(wire.salt);
  });

  it('rounds the memory to whole KiB', () => {
    expect(cryptoToWireKdf({ ...floorParams, memLimit: 1536 }).memory).toBe(2);
    expect(cryptoToWireKdf({ ...floorParams, memLimit: 1535 }).memory).toBe(1);
  });

  const floorMessage = (alg: string, ops: number, mem: number) =>
    `KDF params below safe floor (alg=argon2id13, opsLimit>=2, memLimit>=19922944); got alg=${alg}, opsLimit=${ops}, memLimit=${mem}`;
  it.each([
    [19456, 2, null],
    [65536, 3, null],
    [19455, 2, floorMessage('argon2id13', 2, 19922944 - 1024)],
    [65536, 1, floorMessage('argon2id13', 1, 67108864)],
    [0, 0, floorMessage('argon2id13', 0, 0)],
  ])('wire memory %i with %i iterations: %s', (memory, iterations, message) => {
    const params = wireToCryptoKdf({
      algorithm: 'argon2id',
      memory,
      iterations,
      parallelism: 1,
      salt: 'AAAAAAAAAAAAAAAAAAAAAA==',
    });
    if (message === null) expect(() => assertAcceptableKdfParams(params)).not.toThrow();
    else expect(() => assertAcceptableKdfParams(params)).toThrow(new Error(message));
  });

  it('refuses another algorithm at the floor check', () => {
    expect(() => assertAcceptableKdfParams({ ...floorParams, alg: 'argon2i13' })).toThrow(
      new Error(floorMessage('argon2i13', 2, 19922944)),
    );
  });
});

describe('email normalisation', () => {
  const whitespace = [
    0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
    0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000, 0xfeff,
  ];
  it.each(whitespace.map((c) => [c.toString(16).padStart(4, '0'), String.fromCharCode(c)]))(
    'trims U+%s',
    (_code, ch) => {
      expect(normalizeEmail(`${ch}${ch}Ann@Example.COM${ch}`)).toBe('ann@example.com');
    },
  );

  it.each([['\u200b'], ['\u0085'], ['\u180e']])('keeps %j, which is not in the set', (ch) => {
    expect(normalizeEmail(`${ch}a@b.c`)).toBe(`${ch}a@b.c`);
  });

  it('keeps inner whitespace and lower-cases beyond ASCII', () => {
    expect(normalizeEmail(' ÅSA Smith@Example.com ')).toBe('åsa smith@example.com');
  });
});

describe('deriveMasterKey', () => {
  const email = 'ann@example.com';

  function nativeInput(normalisedEmail: string, password: string): Uint8Array {
    return Uint8Array.from([...utf8ToBytes(normalisedEmail), 0, ...utf8ToBytes(password)]);
  }

  it('matches native libsodium at the defaults', async () => {
    const params: KdfParams = {
      alg: 'argon2id13',
      opsLimit: 3,
      memLimit: 67108864,
      salt: fixedSalt,
    };
    const key = await deriveMasterKey('correct horse battery staple', email, params);
    expect(key).toHaveLength(32);
    expect(hex(key)).toBe(
      native.pwhash(
        nativeInput(email, 'correct horse battery staple'),
        fromBase64Url(fixedSalt),
        3,
        67108864,
      ),
    );
  });

  it('matches native libsodium for a non-ASCII password and a messy email', async () => {
    const key = await deriveMasterKey(' pässwörd 🔑 ', '  Ann@Example.COM\u3000', floorParams);
    expect(hex(key)).toBe(
      native.pwhash(nativeInput(email, ' pässwörd 🔑 '), fromBase64Url(fixedSalt), 2, 19922944),
    );
  });

  it('warms up at most once however often it is asked', async () => {
    const first = warmUpKdf(FLOOR.memLimit);
    expect(warmUpKdf()).toBe(first);
    await first;
    expect(hex(await deriveMasterKey('pw', email, floorParams))).toBe(
      native.pwhash(nativeInput(email, 'pw'), fromBase64Url(fixedSalt), 2, 19922944),
    );
  });

  it('uses the password exactly as typed', async () => {
    const a = await deriveMasterKey('secret', email, floorParams);
    const b = await deriveMasterKey(' secret', email, floorParams);
    expect(hex(a)).not.toBe(hex(b));
  });

  it.each<[string, Partial<KdfParams>, string]>([
    ['another algorithm', { alg: 'argon2i13' }, 'Unsupported KDF alg: argon2i13'],
    [
      'a 15-byte salt',
      { salt: toBase64Url(new Uint8Array(15)) },
      'KDF salt must be 16 bytes, got 15',
    ],
    [
      'a 17-byte salt',
      { salt: toBase64Url(new Uint8Array(17)) },
      'KDF salt must be 16 bytes, got 17',
    ],
    // the library's own decoder refuses these (its wording: "invalid input" / "incomplete input")
    ['a padded salt', { salt: fixedSalt + '==' }, 'input'],
    ['a standard-base64 salt', { salt: 'q+/Aq+/Aq+/Aq+/Aq+/AqQ' }, 'input'],
    [
      'an algorithm check before the salt',
      { alg: 'scrypt', salt: '!!' },
      'Unsupported KDF alg: scrypt',
    ],
  ])('refuses %s', async (_name, change, message) => {
    await expect(deriveMasterKey('pw', email, { ...floorParams, ...change })).rejects.toThrow(
      message,
    );
  });
});

describe('account unlock key and auth key', () => {
  const masterKey = Uint8Array.from({ length: 32 }, (_, i) => 255 - i);

  it('match HKDF over native HMAC with the Secret Key payload as salt', async () => {
    const salt = utf8ToBytes(PAYLOAD);
    const auk = await deriveAccountUnlockKey(masterKey, KEY);
    const auth = await deriveAuthKey(masterKey, KEY);
    expect(hex(auk)).toBe(native.hkdf(masterKey, salt, utf8ToBytes('ryn.auk.v1'), 32));
    expect(hex(auth)).toBe(native.hkdf(masterKey, salt, utf8ToBytes('ryn.auth.v1'), 32));
    expect(hex(auk)).toBe(hex(await hkdf(masterKey, salt, 'ryn.auk.v1', 32)));
  });

  it('agree for every way of typing the same Secret Key', async () => {
    const reference = hex(await deriveAccountUnlockKey(masterKey, KEY));
    const referenceAuth = hex(await deriveAuthKey(masterKey, KEY));
    for (const typed of [PAYLOAD.toLowerCase(), ` ${KEY.toLowerCase()} `, 'QX' + PAYLOAD]) {
      expect(hex(await deriveAccountUnlockKey(masterKey, typed))).toBe(reference);
      expect(hex(await deriveAuthKey(masterKey, typed))).toBe(referenceAuth);
    }
  });

  it('differ from each other and both change with one character of the Secret Key', async () => {
    const other = KEY.slice(0, -1) + '7';
    const auk = hex(await deriveAccountUnlockKey(masterKey, KEY));
    const auth = hex(await deriveAuthKey(masterKey, KEY));
    expect(auk).not.toBe(auth);
    expect(hex(await deriveAccountUnlockKey(masterKey, other))).not.toBe(auk);
    expect(hex(await deriveAuthKey(masterKey, other))).not.toBe(auth);
  });

  it('use the zero salt when the payload is empty', async () => {
    expect(hex(await deriveAuthKey(masterKey, ' QX- '))).toBe(
      native.hkdf(masterKey, filled(32, 0), utf8ToBytes('ryn.auth.v1'), 32),
    );
  });

  it('chain from a native master key end to end', async () => {
    const key = await deriveMasterKey('pw', 'Bob@Example.com ', floorParams);
    const nativeMaster = native.pwhash(
      Uint8Array.from([...utf8ToBytes('bob@example.com'), 0, ...utf8ToBytes('pw')]),
      fromBase64Url(fixedSalt),
      2,
      19922944,
    );
    expect(hex(key)).toBe(nativeMaster);
    expect(hex(await deriveAuthKey(key, KEY))).toBe(
      native.hkdf(
        Buffer.from(nativeMaster, 'hex'),
        utf8ToBytes(PAYLOAD),
        utf8ToBytes('ryn.auth.v1'),
        32,
      ),
    );
  });
});
