import { describe, expect, it } from 'vitest';
import { dedupeKey } from '../search';
import {
  guessKind,
  humanizeLabel,
  importDedupeKey,
  normalizeOtp,
  normalizeOtpByUrl,
  normalizeTimestamp,
} from './normalize';

describe('guessKind', () => {
  it.each([
    ['Password', 'concealed'],
    ['Client Secret', 'concealed'],
    ['PIN', 'concealed'],
    ['CVV', 'concealed'],
    ['SSH private key', 'concealed'],
    ['API token', 'concealed'],
    ['Passphrase', 'concealed'],
    ['License key', 'concealed'],
    ['Recovery url', 'url'],
    ['Website', 'url'],
    ['Download link', 'url'],
    ['login_uri', 'url'],
    ['Email', 'email'],
    ['E-mail', 'email'],
    ['OTP', 'totp'],
    ['Authenticator', 'totp'],
    ['One-time code', 'totp'],
    ['one time', 'totp'],
    ['onetime', 'totp'],
    ['one  time', 'text'],
    ['Expiry', 'date'],
    ['Date of birth', 'date'],
    ['Issued', 'date'],
    ['Valid until', 'date'],
    ['Notes', 'multiline'],
    ['Description', 'multiline'],
    ['Billing address', 'multiline'],
    ['Nickname', 'text'],
    ['', 'text'],
    // First rule wins: "pin" inside "shipping" is concealed before "address" is multiline.
    ['Shipping address', 'concealed'],
    // "key" only counts at the end.
    ['Keyboard layout', 'text'],
  ])('%s → %s', (label, kind) => {
    expect(guessKind(label)).toBe(kind);
  });
});

describe('humanizeLabel', () => {
  it.each([
    ['login_fido2-credentials', 'Login fido2 credentials'],
    ['__weird__--name__', 'Weird name'],
    ['custom', 'Custom'],
    ['   ', 'Field'],
    ['_-_', 'Field'],
    ['', 'Field'],
  ])('%j → %j', (column, label) => {
    expect(humanizeLabel(column)).toBe(label);
  });
});

describe('normalizeOtp', () => {
  it.each([
    ['otpauth://totp/Acme:ada?secret=jbsw%20y3dp+ehpk&issuer=Acme', 'JBSWY3DPEHPK'],
    ['  OTPAUTH://TOTP/x?secret=abc  ', 'ABC'],
    ['otpauth://totp/x?issuer=Acme', 'otpauth://totp/x?issuer=Acme'],
    ['  JBSWY3DPEHPK3PXP ', 'JBSWY3DPEHPK3PXP'],
    ['not otpauth://totp/x?secret=abc', 'not otpauth://totp/x?secret=abc'],
  ])('%j → %j', (input, output) => {
    expect(normalizeOtp(input)).toBe(output);
  });
});

describe('normalizeOtp agrees with the URL parser', () => {
  it.each([
    'otpauth://totp/Acme:ada@x.org?secret=jbsw%20y3dp+ehpk&issuer=Acme',
    'otpauth://totp/x?issuer=A&secret=abc&secret=def',
    'otpauth://totp/x?secret=',
    'otpauth://totp/x?secret',
    'otpauth://totp/x?SECRET=abc',
    'otpauth://totp/x?secret=ab%ZZcd',
    'otpauth://totp/x?secret=caf%C3%A9',
    'otpauth://totp/x?secret=ab cd#secret=zz',
    'otpauth://totp/x#?secret=abc',
    'otpauth://totp',
    'otpauth://totp?secret=abc',
    'otpauth://?secret=abc',
    'otpauth:///path?secret=abc',
    'otpauth://totp:99/x?secret=abc',
    'otpauth://totp:port/x?secret=abc',
    'otpauth://to tp/x?secret=abc',
    'otpauth://[::1]/x?secret=abc',
    'otpauth://[bad/x?secret=abc',
    'otpauth://user@host/x?secret=abc',
    'otpauth://totp/x?secret=a\tb\nc',
    'OTPAUTH://TOTP/X?secret=abc',
    'otpauth://totp/Ünïcode?secret=äbc',
  ])('%j', (value) => {
    expect(normalizeOtp(value)).toBe(normalizeOtpByUrl(value));
  });
});

describe('normalizeTimestamp', () => {
  it.each([
    [1_600_000_000, '2020-09-13T12:26:40.000Z'],
    [1_600_000_000_123, '2020-09-13T12:26:40.123Z'],
    // Exactly 10^12 is not above the threshold, so it is read as seconds.
    [1_000_000_000_000, '+033658-09-27T01:46:40.000Z'],
    [1_000_000_000_001, '2001-09-09T01:46:40.001Z'],
    ['2024-03-01T10:00:00+02:00', '2024-03-01T08:00:00.000Z'],
    ['2024-03-01', '2024-03-01T00:00:00.000Z'],
    ['yesterday', undefined],
    ['', undefined],
    [Number.NaN, undefined],
    [1e20, undefined],
    [null, undefined],
    [{}, undefined],
  ])('%j → %j', (input, output) => {
    expect(normalizeTimestamp(input)).toBe(output);
  });
});

describe('importDedupeKey', () => {
  // The fast host reading must agree with duplicate detection's own key for every address.
  it.each([
    'https://GitLab.example.com/users/sign_in',
    'gitlab.example.com',
    'HTTP://Example.COM',
    'https://example.com:8443/x',
    'example.com:443',
    'http://example.com:80/',
    'www.example.com',
    'https://www.example.com?q=1',
    'example.com#frag',
    '  spaced.example.com  ',
    'example.com/redirect?to=https://other.example',
    'https://user:pw@host.example/',
    'http://192.168.001.1/admin',
    '10.0.0.1',
    'router.1',
    'host.0x7f',
    'https://xn--bcher-kva.example/',
    'https://xn--zz.example/',
    'Bücher.example',
    'https://ex ample.com',
    'https://example.com\\path',
    'localhost',
    'sn',
    'http://sn',
    'otpauth://totp/Acme:ada?secret=x',
    'android://hash@com.example.app/',
    'not a url at all',
    'example..com',
    'example.com.',
    '-dash.example',
    '',
  ])('%j', (address) => {
    expect(importDedupeKey(' Title ', ' Ada@X.org ', address)).toBe(
      dedupeKey(' Title ', ' Ada@X.org ', address),
    );
  });
});
