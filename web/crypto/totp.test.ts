import { describe, expect, it } from 'vitest';
import {
  DEFAULT_TOTP,
  authenticatorStorageValue,
  generateTotp,
  parseAuthenticatorInput,
  parseOtpauthUri,
  readStoredAuthenticator,
  totpTimeRemaining,
  type TotpConfig,
} from './index';
import { ascii, toBase32 } from '../testing/bytes';

// RFC 6238 appendix B: seeds are the ASCII digits repeated to the hash's output size.
const SEEDS = {
  SHA1: toBase32(ascii('12345678901234567890')),
  SHA256: toBase32(ascii('12345678901234567890123456789012')),
  SHA512: toBase32(ascii('1234567890123456789012345678901234567890123456789012345678901234')),
} as const;
const RFC6238: [number, string, string, string][] = [
  [59, '94287082', '46119246', '90693936'],
  [1111111109, '07081804', '68084774', '25091201'],
  [1111111111, '14050471', '67062674', '99943326'],
  [1234567890, '89005924', '91819424', '93441116'],
  [2000000000, '69279037', '90698825', '38618901'],
  [20000000000, '65353130', '77737706', '47863826'],
];

describe('generateTotp', () => {
  it.each(RFC6238)('RFC 6238 at T=%i', async (seconds, sha1, sha256, sha512) => {
    const at = seconds * 1000;
    const config = (algorithm: TotpConfig['algorithm']) => ({
      secret: SEEDS[algorithm],
      digits: 8,
      period: 30,
      algorithm,
    });
    expect(await generateTotp(config('SHA1'), at)).toBe(sha1);
    expect(await generateTotp(config('SHA256'), at)).toBe(sha256);
    expect(await generateTotp(config('SHA512'), at)).toBe(sha512);
  });

  it('keeps leading zeros of a short code', async () => {
    // RFC 6238 at T=1111111109 gives 07081804; its last six digits start with a zero.
    const code = await generateTotp({ secret: SEEDS.SHA1, ...DEFAULT_TOTP }, 1111111109 * 1000);
    expect(code).toBe('081804');
  });

  it('uses the whole period and the current time by default', async () => {
    const config = { secret: SEEDS.SHA1, digits: 8, period: 30, algorithm: 'SHA1' as const };
    expect(await generateTotp(config, 1111111110 * 1000 - 1)).toBe('07081804'); // same window as ...109
    expect(await generateTotp({ ...config, period: 60 }, 59 * 1000)).toBe(
      await generateTotp(config, 1000),
    );
    expect(await generateTotp(config)).toMatch(/^\d{8}$/);
  });

  it('reads the secret as lenient base32 and fails on foreign characters', async () => {
    const config = {
      secret: SEEDS.SHA1.toLowerCase().replace(/=/g, ''),
      digits: 8,
      period: 30,
      algorithm: 'SHA1' as const,
    };
    expect(await generateTotp(config, 59_000)).toBe('94287082');
    await expect(generateTotp({ ...config, secret: 'ABC!' }, 59_000)).rejects.toThrow(
      'Invalid base32 character: !',
    );
  });
});

describe('totpTimeRemaining', () => {
  it.each([
    [30, 60_000, 30],
    [30, 61_000, 29],
    [30, 61_999, 29],
    [30, 89_999, 1],
    [60, 0, 60],
  ])('period %i at %i ms leaves %i s', (period, now, left) => {
    expect(totpTimeRemaining(period, now)).toBe(left);
  });
});

describe('parseOtpauthUri', () => {
  it('reads every field of a full link', () => {
    expect(
      parseOtpauthUri(
        'otpauth://totp/ACME%20Co:john.doe@email.com?secret=hxdm vjec+jjws&issuer=ACME+Co&algorithm=sha256&digits=8&period=60',
      ),
    ).toEqual({
      secret: 'HXDMVJECJJWS',
      digits: 8,
      period: 60,
      algorithm: 'SHA256',
      issuer: 'ACME Co',
      account: 'john.doe@email.com',
    });
  });

  it.each<[string, string, Partial<TotpConfig>]>([
    [
      'issuer from the label',
      'otpauth://totp/Example: alice ?secret=JBSW',
      { issuer: 'Example', account: 'alice' },
    ],
    [
      'the parameter wins over the label',
      'otpauth://totp/Old:alice?secret=JBSW&issuer=New',
      { issuer: 'New', account: 'alice' },
    ],
    [
      'an empty parameter falls back to the label',
      'otpauth://totp/Old:alice?secret=JBSW&issuer=',
      { issuer: 'Old', account: 'alice' },
    ],
    [
      'no colon: the label untrimmed is the account',
      'otpauth://totp/%20alice%20?secret=JBSW',
      { account: ' alice ' },
    ],
    [
      'further colons stay in the account',
      'otpauth://totp/A:b:c?secret=JBSW',
      { issuer: 'A', account: 'b:c' },
    ],
    ['an empty label', 'otpauth://totp/?secret=JBSW', {}],
    ['an upper-case host', 'otpauth://TOTP/x?secret=JBSW', { account: 'x' }],
    ['defaults', 'otpauth://totp/?secret=JBSW', { digits: 6, period: 30, algorithm: 'SHA1' }],
    [
      'numeric prefixes',
      'otpauth://totp/?secret=JBSW&digits=7x&period=45s',
      { digits: 7, period: 45 },
    ],
    [
      'empty digits and period',
      'otpauth://totp/?secret=JBSW&digits=&period=',
      { digits: 6, period: 30 },
    ],
    [
      'algorithm in lower case',
      'otpauth://totp/?secret=JBSW&algorithm=sha512',
      { algorithm: 'SHA512' },
    ],
  ])('%s', (_name, link, expected) => {
    const parsed = parseOtpauthUri(link);
    expect(parsed).toMatchObject(expected);
    if (!('issuer' in expected)) expect(parsed).not.toHaveProperty('issuer');
    if (!('account' in expected)) expect(parsed).not.toHaveProperty('account');
  });

  it('leaves digits and period unvalidated', () => {
    expect(parseOtpauthUri('otpauth://totp/x?secret=JBSW&digits=abc').digits).toBeNaN();
  });

  it.each([
    ['https://totp/x?secret=JBSW', 'Not an otpauth URI'],
    ['otpauth://hotp/x?secret=JBSW&counter=1', 'Only otpauth://totp is supported'],
    ['otpauth:totp?secret=JBSW', 'Only otpauth://totp is supported'],
    ['otpauth://totp/x', 'otpauth URI missing secret'],
    ['otpauth://totp/x?secret=', 'otpauth URI missing secret'],
    ['otpauth://totp/x?secret=JBSW&algorithm=md5', 'Unsupported TOTP algorithm: MD5'],
    ['otpauth://totp/%E0%A4%A?secret=JBSW', 'URI malformed'],
  ])('%s fails with %j', (link, message) => {
    expect(() => parseOtpauthUri(link)).toThrow(message);
  });

  it('passes the URL parser error through', () => {
    expect(() => parseOtpauthUri('not a url')).toThrow(TypeError);
  });
});

describe('parseAuthenticatorInput', () => {
  const KEY16 = 'JBSWY3DPEHPK3PXP';

  it.each<[string, string, Partial<TotpConfig>]>([
    ['a bare key', KEY16, { secret: KEY16, digits: 6, period: 30, algorithm: 'SHA1' }],
    ['lower case with spaces and dashes', '  jbsw y3dp-ehpk 3pxp  ', { secret: KEY16 }],
    ['trailing padding', 'JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP====', { secret: KEY16 + KEY16 }],
    [
      'a link',
      `OTPAUTH://totp/Acme:me?secret=${KEY16.toLowerCase()}&digits=8`,
      { secret: KEY16, digits: 8, issuer: 'Acme', account: 'me' },
    ],
    ['period 10', `otpauth://totp/x?secret=${KEY16}&period=10`, { period: 10 }],
    ['period 300', `otpauth://totp/x?secret=${KEY16}&period=300`, { period: 300 }],
    ['7 digits', `otpauth://totp/x?secret=${KEY16}&digits=7`, { digits: 7 }],
  ])('accepts %s', (_name, input, expected) => {
    expect(parseAuthenticatorInput(input)).toMatchObject(expected);
  });

  it.each([
    ['', 'Paste the setup key or the QR code link'],
    ['  \n ', 'Paste the setup key or the QR code link'],
    ['otpauth://hotp/x?secret=JBSWY3DPEHPK3PXP', 'Counter-based (HOTP) codes are not supported'],
    ['otpauth://steam/x?secret=JBSWY3DPEHPK3PXP', 'Counter-based (HOTP) codes are not supported'],
    ['otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&algorithm=md5', 'Unsupported TOTP algorithm: MD5'],
    ['otpauth://totp/x', 'That QR code link is not a valid authenticator setup'],
    ['otpauth:// bad', 'That QR code link is not a valid authenticator setup'],
    [
      'otpauth://totp/%E0%A4%A?secret=JBSWY3DPEHPK3PXP',
      'That QR code link is not a valid authenticator setup',
    ],
    ['JBSWY3DPEHPK3PX1', 'The setup key has characters an authenticator key never uses'],
    ['JBSWY3DP=EHPK3PXP', 'The setup key has characters an authenticator key never uses'],
    ['JBSWY3DPEHPK3PX', 'The setup key is too short; copy the whole key'],
    ['otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=9', 'Unsupported code length'],
    ['otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=5', 'Unsupported code length'],
    ['otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=x', 'Unsupported code length'],
    ['otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&period=5', 'Unsupported code period'],
    ['otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&period=301', 'Unsupported code period'],
    ['otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&period=x', 'Unsupported code period'],
    // checks run in order: the secret before the code length, the length before the period
    [
      'otpauth://totp/x?secret=JBSW&digits=9&period=1',
      'The setup key is too short; copy the whole key',
    ],
    ['otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=9&period=1', 'Unsupported code length'],
  ])('%j fails with %j', (input, message) => {
    expect(() => parseAuthenticatorInput(input)).toThrow(new Error(message));
  });
});

describe('stored authenticator values', () => {
  const secret = 'JBSWY3DPEHPK3PXP';

  it('keeps only the secret for default settings', () => {
    expect(
      authenticatorStorageValue({ secret, ...DEFAULT_TOTP, issuer: 'Acme', account: 'me' }),
    ).toBe(secret);
  });

  it.each<[string, TotpConfig, string]>([
    [
      'issuer and account',
      { secret, digits: 8, period: 30, algorithm: 'SHA1', issuer: 'ACME Co', account: 'jo@ex.com' },
      `otpauth://totp/ACME%20Co:jo%40ex.com?secret=${secret}&digits=8&period=30&algorithm=SHA1&issuer=ACME+Co`,
    ],
    [
      'issuer only',
      { secret, digits: 6, period: 60, algorithm: 'SHA1', issuer: 'A&B' },
      `otpauth://totp/A%26B:?secret=${secret}&digits=6&period=60&algorithm=SHA1&issuer=A%26B`,
    ],
    [
      'account only',
      { secret, digits: 6, period: 30, algorithm: 'SHA256', account: "o'neil (home)!~*" },
      `otpauth://totp/o'neil%20(home)!~*?secret=${secret}&digits=6&period=30&algorithm=SHA256`,
    ],
    [
      'neither',
      { secret, digits: 7, period: 30, algorithm: 'SHA1' },
      `otpauth://totp/?secret=${secret}&digits=7&period=30&algorithm=SHA1`,
    ],
    [
      'non-ASCII and form-encoded characters',
      { secret, digits: 8, period: 30, algorithm: 'SHA512', issuer: 'Zürich*Bank~', account: 'ü' },
      `otpauth://totp/Z%C3%BCrich*Bank~:%C3%BC?secret=${secret}&digits=8&period=30&algorithm=SHA512&issuer=Z%C3%BCrich*Bank%7E`,
    ],
  ])('writes a link for %s', (_name, config, link) => {
    expect(authenticatorStorageValue(config)).toBe(link);
    expect(parseOtpauthUri(link)).toEqual(config);
  });

  it.each<[string, TotpConfig | null]>([
    ['', null],
    ['   ', null],
    [' jbsw y3dp ehpk 3pxp ', { secret, ...DEFAULT_TOTP }],
    [
      `OTPAUTH://totp/x?secret=${secret}&digits=8`,
      { secret, digits: 8, period: 30, algorithm: 'SHA1', account: 'x' },
    ],
  ])('reads %j', (value, expected) => {
    expect(readStoredAuthenticator(value)).toEqual(expected);
  });

  it.each([['not a secret!'], ['otpauth://hotp/x?secret=AAAA'], ['otpauth://totp/x']])(
    'refuses %j',
    (value) => {
      expect(() => readStoredAuthenticator(value)).toThrow();
    },
  );

  it('round-trips what the item editor stores', () => {
    for (const input of [
      'jbsw y3dp ehpk 3pxp',
      `otpauth://totp/Acme:me?secret=${secret}&digits=8&period=45&algorithm=sha256`,
    ]) {
      const parsed = parseAuthenticatorInput(input);
      expect(readStoredAuthenticator(authenticatorStorageValue(parsed))).toMatchObject({
        secret: parsed.secret,
        digits: parsed.digits,
        period: parsed.period,
        algorithm: parsed.algorithm,
      });
    }
  });
});
