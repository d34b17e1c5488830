import { describe, expect, it } from 'vitest';
import { hkdf, hmacSha1, hmacSha256, hmacSha512, ready, sha1 } from './index';
import { ascii, filled, fromHex, hex, range } from '../testing/bytes';

describe('SHA-1', () => {
  it.each([
    ['', 'da39a3ee5e6b4b0d3255bfef95601890afd80709'],
    ['abc', 'a9993e364706816aba3e25717850c26c9cd0d89d'],
    [
      'abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '84983e441c3bd26ebaae4aa1f95129e5e54670f1',
    ],
    [
      'abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu',
      'a49b2446a02c645bf419f995b67091253a04a259',
    ],
  ])('hashes %j', (text, digest) => {
    expect(hex(sha1(ascii(text)))).toBe(digest);
  });

  it('hashes one million "a"', () => {
    expect(hex(sha1(filled(1_000_000, 0x61)))).toBe('34aa973cd4c4daa4f61eeb2bdbad27316534016f');
  });

  it('handles every padding boundary like the platform', async () => {
    const { createHash } = await import('node:crypto');
    for (let length = 0; length < 200; length++) {
      const bytes = crypto.getRandomValues(new Uint8Array(length));
      expect(hex(sha1(bytes))).toBe(createHash('sha1').update(bytes).digest('hex'));
    }
  });

  it('computes HMAC-SHA-1 (RFC 2202)', () => {
    expect(hex(hmacSha1(filled(20, 0x0b), ascii('Hi There')))).toBe(
      'b617318655057264e28bc0b6fb378c8ef146be00',
    );
    expect(hex(hmacSha1(ascii('Jefe'), ascii('what do ya want for nothing?')))).toBe(
      'effcdf6ae5eb2fa2d27416d5f184df9c259a7c79',
    );
    expect(
      hex(
        hmacSha1(filled(80, 0xaa), ascii('Test Using Larger Than Block-Size Key - Hash Key First')),
      ),
    ).toBe('aa4ae5e15272d00e95705637ce8a3b55ed402112');
  });
});

// RFC 4231 test cases 1-4, 6 and 7 (case 5 is about truncation).
const RFC4231: [string, Uint8Array, Uint8Array, string, string][] = [
  [
    '1',
    filled(20, 0x0b),
    ascii('Hi There'),
    'b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7',
    '87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4be9d914eeb61f1702e696c203a126854',
  ],
  [
    '2',
    ascii('Jefe'),
    ascii('what do ya want for nothing?'),
    '5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843',
    '164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a34d4a6b4b636e070a38bce737',
  ],
  [
    '3',
    filled(20, 0xaa),
    filled(50, 0xdd),
    '773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe',
    'fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807b946a337bee8942674278859e13292fb',
  ],
  [
    '4',
    range(1, 25),
    filled(50, 0xcd),
    '82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b',
    'b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063a5f19741120c4f2de2adebeb10a298dd',
  ],
  [
    '6',
    filled(131, 0xaa),
    ascii('Test Using Larger Than Block-Size Key - Hash Key First'),
    '60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54',
    '80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73f63f0aec8b915a985d786598',
  ],
  [
    '7',
    filled(131, 0xaa),
    ascii(
      'This is a test using a larger than block-size key and a larger than block-size data. The key needs to be hashed before being used by the HMAC algorithm.',
    ),
    '9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2',
    'e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15134676fb6de0446065c97440fa8c6a58',
  ],
];

describe('HMAC-SHA-256 and HMAC-SHA-512', () => {
  it.each(RFC4231)('RFC 4231 case %s', async (_n, key, data, mac256, mac512) => {
    await ready();
    expect(hex(hmacSha256(key, data))).toBe(mac256);
    expect(hex(hmacSha512(key, data))).toBe(mac512);
  });

  it('treats a key of exactly one block as is and a longer one hashed', async () => {
    await ready();
    const { createHmac } = await import('node:crypto');
    for (const length of [63, 64, 65, 127, 128, 129]) {
      const k = filled(length, 0x5a);
      expect(hex(hmacSha256(k, ascii('m')))).toBe(
        createHmac('sha256', k).update('m').digest('hex'),
      );
      expect(hex(hmacSha512(k, ascii('m')))).toBe(
        createHmac('sha512', k).update('m').digest('hex'),
      );
    }
  });
});

describe('hkdf', () => {
  // RFC 5869 appendix A, cases 1-3.
  it.each([
    [
      '1',
      filled(22, 0x0b),
      range(0x00, 0x0c),
      range(0xf0, 0xf9),
      42,
      '3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865',
    ],
    [
      '2',
      range(0x00, 0x4f),
      range(0x60, 0xaf),
      range(0xb0, 0xff),
      82,
      'b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87',
    ],
    [
      '3',
      filled(22, 0x0b),
      new Uint8Array(0),
      new Uint8Array(0),
      42,
      '8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8',
    ],
  ])('RFC 5869 case %s', async (_n, ikm, salt, info, length, okm) => {
    expect(hex(await hkdf(ikm, salt, info, length))).toBe(okm);
  });

  it('encodes text info as UTF-8', async () => {
    const ikm = filled(32, 1);
    expect(hex(await hkdf(ikm, ascii('s'), 'ryn.é', 32))).toBe(
      hex(await hkdf(ikm, ascii('s'), fromHex('72796e2ec3a9'), 32)),
    );
  });

  it('uses 32 zero bytes for an empty salt', async () => {
    const ikm = filled(16, 3);
    expect(hex(await hkdf(ikm, new Uint8Array(0), 'i', 40))).toBe(
      hex(await hkdf(ikm, new Uint8Array(32), 'i', 40)),
    );
  });

  it('gives prefixes of the same stream for different lengths', async () => {
    const long = await hkdf(filled(32, 9), ascii('salt'), 'info', 100);
    for (const length of [0, 1, 31, 32, 33, 64, 99]) {
      expect(hex(await hkdf(filled(32, 9), ascii('salt'), 'info', length))).toBe(
        hex(long.subarray(0, length)),
      );
    }
  });

  it('accepts 255 blocks and refuses more', async () => {
    expect(await hkdf(filled(32, 1), ascii('s'), 'i', 8160)).toHaveLength(8160);
    await expect(hkdf(filled(32, 1), ascii('s'), 'i', 8161)).rejects.toThrow(
      new Error('HKDF-Expand: requested length too large'),
    );
  });
});
