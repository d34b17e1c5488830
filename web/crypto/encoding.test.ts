import { describe, expect, it } from 'vitest';
import { bytesToUtf8, fromBase32, fromBase64Url, toBase64Url, utf8ToBytes } from './index';
import {
  base64UrlDecoders,
  makeBase64UrlDecoder,
  makeBase64UrlIntoDecoder,
  utf8Into,
  type IntoDecoder,
} from './encoding';
import { ascii, hex } from '../testing/bytes';

// RFC 4648 section 10, with base64url spelled without its padding.
const RFC4648 = [
  ['', '', ''],
  ['f', 'Zg', 'MY======'],
  ['fo', 'Zm8', 'MZXQ===='],
  ['foo', 'Zm9v', 'MZXW6==='],
  ['foob', 'Zm9vYg', 'MZXW6YQ='],
  ['fooba', 'Zm9vYmE', 'MZXW6YTB'],
  ['foobar', 'Zm9vYmFy', 'MZXW6YTBOI======'],
] as const;

// Short and long inputs alike, so that every decoding path must reject them the same way.
const long = 'A'.repeat(80);
const REJECTED: [string, string][] = [
  ['Q', 'Invalid base64url length'],
  ['QUJDR', 'Invalid base64url length'],
  ['Q===', 'Invalid base64url length'],
  ['+', 'Invalid base64url length'],
  ['QQ=A', 'Invalid base64url character: ='],
  ['Q=QQ', 'Invalid base64url character: ='],
  ['QQ+/', 'Invalid base64url character: +'],
  ['QQ/A', 'Invalid base64url character: /'],
  ['QQ A', 'Invalid base64url character:  '],
  ['QQ==\nA', 'Invalid base64url character: ='],
  ['QQ\n', 'Invalid base64url character: \n'],
  ['QUé', 'Invalid base64url character: é'],
  ['QU😀', 'Invalid base64url character: 😀'],
  [long + '+AAA', 'Invalid base64url character: +'],
  [long + 'A=AA', 'Invalid base64url character: ='],
  [long + ' AAA', 'Invalid base64url character:  '],
  [long + 'A', 'Invalid base64url length'],
  // whitespace that a platform decoder would silently skip
  ['QQ QQ QQ', 'Invalid base64url character:  '],
  ['QQ\tQQQ', 'Invalid base64url character: \t'],
  [long + '\r\nAA', 'Invalid base64url character: \r'],
];

describe('base64url', () => {
  it.each(RFC4648)('RFC 4648 vector %j', (plain, b64) => {
    expect(toBase64Url(ascii(plain))).toBe(b64);
    expect(bytesToUtf8(fromBase64Url(b64))).toBe(plain);
  });

  it('uses the URL-safe alphabet and writes no padding', () => {
    expect(toBase64Url(Uint8Array.of(0xfb, 0xff, 0xbf))).toBe('-_-_');
    expect(toBase64Url(Uint8Array.of(0xfb, 0xff))).toBe('-_8');
  });

  it.each([
    [16, 22],
    [24, 32],
    [32, 43],
    [64, 86],
    [80, 107],
  ])('%i bytes encode to %i characters', (bytes, chars) => {
    expect(toBase64Url(crypto.getRandomValues(new Uint8Array(bytes)))).toHaveLength(chars);
  });

  it('round-trips every length and agrees with the platform encoder', () => {
    for (let length = 0; length < 300; length++) {
      const bytes = crypto.getRandomValues(new Uint8Array(length));
      const text = toBase64Url(bytes);
      expect(text).toBe(Buffer.from(bytes).toString('base64url'));
      expect(hex(fromBase64Url(text))).toBe(hex(bytes));
      expect(hex(fromBase64Url(text + '=='))).toBe(hex(bytes));
    }
  });

  it.each([
    ['QQ', '41'],
    ['QQ==', '41'],
    ['QQ=====', '41'],
    ['QR', '41'], // unused low bits need not be zero
    ['QUJ', '4142'],
    ['', ''],
    ['====', ''],
  ])('decodes %j', (text, bytes) => {
    expect(hex(fromBase64Url(text))).toBe(bytes);
  });

  it.each(REJECTED)('rejects %j', (text, message) => {
    expect(() => fromBase64Url(text)).toThrow(new Error(message));
  });

  it('reports the first offending character', () => {
    expect(() => fromBase64Url('AB+/AB')).toThrow('Invalid base64url character: +');
    expect(() => fromBase64Url('A'.repeat(100) + '/+AB')).toThrow('Invalid base64url character: /');
  });
});

// Every decoder the platform may pick must agree with the table decoder on clean text.
describe.each(
  Object.entries(base64UrlDecoders).filter(([, d]) => d !== null) as [
    string,
    (s: string) => Uint8Array,
  ][],
)('the %s decoder', (_name, decode) => {
  it('agrees with the reference on every length and on unused low bits', () => {
    for (let length = 0; length < 200; length++) {
      const bytes = crypto.getRandomValues(new Uint8Array(length));
      const text = Buffer.from(bytes).toString('base64url');
      const out = decode(text);
      expect(out).toBeInstanceOf(Uint8Array);
      expect(hex(out)).toBe(hex(bytes));
    }
    expect(hex(decode('QR'))).toBe('41');
    expect(hex(decode('QUJ'))).toBe('4142');
    expect(hex(decode('-_-_'))).toBe('fbffbf');
  });
});

// Uint8Array.fromBase64 refuses foreign characters itself but skips ASCII whitespace; this
// stand-in behaves the same way, so the logic built around it is checked here in Node too.
const fromBase64Like = (text: string): Uint8Array => {
  if (/[^A-Za-z0-9_\-\t\n\f\r ]|=./.test(text)) throw new SyntaxError('bad base64');
  return new Uint8Array(Buffer.from(text.replace(/[\t\n\f\r ]/g, ''), 'base64url'));
};
describe.each<[string, (text: string) => Uint8Array]>([
  ['a strict platform decoder', makeBase64UrlDecoder(fromBase64Like, base64UrlDecoders.table!)],
  ['a lenient platform decoder', makeBase64UrlDecoder(null, base64UrlDecoders.buffer!)],
  ['no platform decoder', makeBase64UrlDecoder(null, base64UrlDecoders.table!)],
])('fromBase64Url over %s', (_name, decode) => {
  it.each(REJECTED)('rejects %j', (text, message) => {
    expect(() => decode(text)).toThrow(new Error(message));
  });

  it('decodes clean text of every length', () => {
    for (let length = 0; length < 120; length++) {
      const bytes = crypto.getRandomValues(new Uint8Array(length));
      const text = Buffer.from(bytes).toString('base64url');
      expect(hex(decode(text))).toBe(hex(bytes));
      expect(hex(decode(text + '='))).toBe(hex(bytes));
    }
    expect(hex(decode('QR=='))).toBe('41');
  });
});

describe('base32', () => {
  it.each(RFC4648)('RFC 4648 vector %j', (plain, _b64, b32) => {
    expect(bytesToUtf8(fromBase32(b32))).toBe(plain);
  });

  it.each([
    ['mzxw6ytboi', 'foobar'], // lower case
    ['MZXW 6YTB OI', 'foobar'], // inner whitespace
    ['  MZXW6YTBOI======', 'foobar'],
    ['\tMZXW6\nYTBOI ', 'foobar'],
    ['MZXW6YTBO', 'fooba'], // leftover bits are dropped
  ])('decodes %j', (text, plain) => {
    expect(bytesToUtf8(fromBase32(text))).toBe(plain);
  });

  it.each([
    ['MZXW6YTB1', 'Invalid base32 character: 1'],
    ['MZ=XW', 'Invalid base32 character: ='],
    // padding is stripped before whitespace, so padding followed by a space stays and fails
    ['MZXW6=== ', 'Invalid base32 character: ='],
    ['MZXW-6', 'Invalid base32 character: -'],
    ['MZXW8', 'Invalid base32 character: 8'],
  ])('rejects %j', (text, message) => {
    expect(() => fromBase32(text)).toThrow(new Error(message));
  });

  it('gives no bytes for empty input', () => {
    expect(fromBase32('')).toHaveLength(0);
    expect(fromBase64Url('')).toHaveLength(0);
  });
});

describe('UTF-8', () => {
  it.each([
    ['', ''],
    ['A', '41'],
    ['é', 'c3a9'],
    ['€', 'e282ac'],
    ['😀', 'f09f9880'],
    ['a\ud800b', '61efbfbd62'], // unpaired surrogate becomes U+FFFD
  ])('encodes %j', (text, bytes) => {
    expect(hex(utf8ToBytes(text))).toBe(bytes);
  });

  it.each([
    [Uint8Array.of(0xef, 0xbb, 0xbf, 0x41), 'A'],
    [Uint8Array.of(0x41, 0xff, 0x42), 'A\ufffdB'],
    [Uint8Array.of(0xc3), '\ufffd'],
    [Uint8Array.of(0x41, 0xef, 0xbb, 0xbf), 'A\ufeff'], // only a leading BOM is dropped
  ])('decodes %j leniently', (bytes, text) => {
    expect(bytesToUtf8(bytes)).toBe(text);
  });
});

// Uint8Array.prototype.setFromBase64 as the platforms have it: refuses foreign characters,
// skips ASCII whitespace, and stops early when the target is full.
const setFromBase64Like: IntoDecoder = (target, text) => {
  if (/[^A-Za-z0-9_\-\t\n\f\r ]|=./.test(text)) throw new SyntaxError('bad base64');
  const bytes = Buffer.from(text.replace(/[\t\n\f\r ]/g, ''), 'base64url');
  const written = Math.min(bytes.length, target.length);
  target.set(bytes.subarray(0, written));
  return { read: written === bytes.length ? text.length : Math.floor(written / 3) * 4, written };
};
describe.each<[string, IntoDecoder | null]>([
  ['an in-place platform decoder', setFromBase64Like],
  ['no in-place platform decoder', null],
])('decoding base64url into a buffer over %s', (_name, into) => {
  const decodeInto = makeBase64UrlIntoDecoder(into);

  it.each(REJECTED)('declines %j, which fromBase64Url refuses', (text) => {
    expect(decodeInto(text, new Uint8Array(200).fill(1))).toBe(-1);
  });

  it('writes what fromBase64Url gives, at the start of a larger buffer', () => {
    for (let length = 0; length < 120; length++) {
      const bytes = crypto.getRandomValues(new Uint8Array(length));
      const text = Buffer.from(bytes).toString('base64url');
      for (const t of [text, text + '==']) {
        const target = new Uint8Array(length + 5).fill(0xee);
        expect(decodeInto(t, target)).toBe(length);
        expect(hex(target.subarray(0, length))).toBe(hex(fromBase64Url(t)));
        expect(hex(target.subarray(length))).toBe('eeeeeeeeee');
      }
    }
  });

  it('declines text that does not fit, and fits text that exactly does', () => {
    expect(decodeInto('QUJD', new Uint8Array(2))).toBe(-1);
    const target = new Uint8Array(3);
    expect(decodeInto('QUJD', target)).toBe(3);
    expect(hex(target)).toBe('414243');
  });
});

describe('utf8Into', () => {
  it.each(['', 'ryn.item.v1|5:vault|4:item', 'coffre-☕ 😀', 'lone \ud800 surrogate'])(
    'writes the bytes utf8ToBytes gives for %j',
    (text) => {
      const target = new Uint8Array(text.length * 3 + 4);
      const written = utf8Into(text, target);
      expect(hex(target.subarray(0, written))).toBe(hex(utf8ToBytes(text)));
    },
  );
});
