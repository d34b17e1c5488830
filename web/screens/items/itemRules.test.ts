import { describe, expect, it } from 'vitest';
import {
  newItemFromTemplate,
  type DecryptedItem,
  type DecryptedVault,
  type ItemPlaintext,
} from '../../vault';
import {
  dayGroup,
  groupCode,
  groupRows,
  listRows,
  linkTarget,
  linkText,
  maskMonthYear,
  offeredCategories,
  otpValidationMessage,
  readTotpSetup,
  setOtpField,
  shareSecret,
  targetVault,
  toStorageValue,
  vaultChoiceLabel,
} from './itemRules';
import { editedPlaintext } from './ItemEditor';

const KEY = 'JBSWY3DPEHPK3PXP';
const DAY = 86_400_000;
// Local midnight of some day; the groups are judged against it.
const T = new Date(2026, 5, 15).getTime();
const at = (ms: number) => new Date(ms).toISOString();

function item(id: string, updatedAt: string): DecryptedItem {
  return {
    id,
    vaultId: 'v',
    category: 'login',
    version: 1,
    revision: 1,
    createdAt: updatedAt,
    updatedAt,
    deletedAt: null,
    plain: newItemFromTemplate('login', id),
  };
}

function withFields(templateId: string, values: Record<string, string>): ItemPlaintext {
  const plain = newItemFromTemplate(templateId);
  for (const s of plain.sections)
    for (const f of s.fields) if (f.key in values) f.value = values[f.key];
  return plain;
}

describe('date groups', () => {
  it.each([
    ['just after midnight today', T + 1000, 'Today'],
    ['a little after midnight yesterday', T - DAY + 60_000, 'Yesterday'],
    ['a second before yesterday began', T - DAY - 1000, 'This week'],
    ['6 days ago', T - 6 * DAY, 'This week'],
    ['29 days ago', T - 29 * DAY, 'This month'],
    ['31 days ago', T - 31 * DAY, 'Earlier'],
  ])('%s is under the right heading', (_, when, group) => {
    expect(dayGroup(at(when), T)).toBe(group);
  });

  it('keeps an unreadable timestamp, under "Earlier"', () => {
    expect(dayGroup('not a date', T)).toBe('Earlier');
  });

  it('lists groups in fixed order, leaves empty ones out, and keeps the order within each', () => {
    const items = [item('a', at(T + 5)), item('b', at(T - 40 * DAY)), item('c', at(T + 1))];
    const rows = groupRows(items, false, T).map((r) => (r.kind === 'heading' ? r.name : r.item.id));
    expect(rows).toEqual(['Today', 'a', 'c', 'Earlier', 'b']);
  });

  it('puts a search in one "Results" group in ranked order', () => {
    const items = [item('b', at(T - 40 * DAY)), item('a', at(T + 5))];
    const rows = groupRows(items, true, T).map((r) => (r.kind === 'heading' ? r.name : r.item.id));
    expect(rows).toEqual(['Results', 'b', 'a']);
  });

  // The rows the virtual list reads by position must be those of the groups, row for row, with
  // each item found at its own position, whether a search's results or date groups.
  it.each([
    ['date groups', false],
    ['search results', true],
  ])('reads the rows of %s by position', (_, searching) => {
    const items = [item('a', at(T + 5)), item('b', at(T - 40 * DAY)), item('c', at(T + 1))];
    const rows = listRows(items, searching, T);
    const expected = groupRows(items, searching, T);
    const read = Array.from({ length: rows.count }, (_, i) => rows.row(i));
    expect(read).toEqual(expected);
    expect(Array.from({ length: rows.count }, (_, i) => rows.key(i))).toEqual(
      expected.map((r) => r.key),
    );
    expect(rows.headings).toEqual(expected.flatMap((r, i) => (r.kind === 'heading' ? [i] : [])));
    for (const [i, r] of expected.entries()) {
      expect(rows.isHeading(i)).toBe(r.kind === 'heading');
      if (r.kind === 'item') expect(rows.indexOf(r.item.id)).toBe(i);
    }
    expect(rows.indexOf('missing')).toBe(-1);
    expect(rows.indexOf(null)).toBe(-1);
  });

  it.each([false, true])('has no rows at all for no items (searching: %s)', (searching) => {
    const rows = listRows([], searching, T);
    expect([rows.count, rows.headings]).toEqual([0, []]);
  });
});

describe('the secret offered to the send page', () => {
  it.each<[string, ItemPlaintext, string | null]>([
    ['a login password', withFields('login', { password: 'pw', username: 'u' }), 'pw'],
    ['a blank password is skipped', withFields('login', { password: '   ' }), null],
    ['an API credential', withFields('api-credential', { credential: 'tok' }), 'tok'],
    ['a note has none', withFields('secure-note', { notes: 'hello' }), null],
  ])('%s', (_, plain, expected) => {
    expect(shareSecret(plain)).toBe(expected);
  });

  it('falls back to the first non-blank concealed custom field', () => {
    const plain = withFields('secure-note', {});
    plain.customFields = [
      { label: 'a', kind: 'text', value: 'visible' },
      { label: 'b', kind: 'concealed', value: ' ' },
      { label: 'c', kind: 'concealed', value: 'hidden' },
    ];
    expect(shareSecret(plain)).toBe('hidden');
  });
});

describe('links', () => {
  it.each([
    ['example.com/a', 'https://example.com/a', 'example.com/a'],
    ['http://example.com', 'http://example.com', 'example.com'],
    ['HTTPS://Example.com', 'HTTPS://Example.com', 'Example.com'],
    ['javascript:alert(1)', 'https://javascript:alert(1)', 'javascript:alert(1)'],
  ])('%s', (url, target, text) => {
    expect(linkTarget(url)).toBe(target);
    expect(linkText(url)).toBe(text);
  });
});

describe('month-year editing', () => {
  it.each([
    ['1225', '12/25'],
    ['12', '12'],
    ['122', '12/2'],
    ['12/2030', '12/2030'],
    ['a1b2c3d4e5f6g7', '12/3456'],
    ['', ''],
  ])('masks %j as %j', (typed, shown) => {
    expect(maskMonthYear(typed)).toBe(shown);
  });
});

describe('stored values', () => {
  it.each<[string, Parameters<typeof toStorageValue>[0], string, string]>([
    [
      'a bare key with default settings stays a bare upper-case key',
      'totp',
      'jbsw y3dp ehpk 3pxp',
      KEY,
    ],
    [
      'an 8-digit setup becomes a link',
      'totp',
      `otpauth://totp/x?secret=${KEY}&digits=8`,
      'otpauth://totp/x?secret=JBSWY3DPEHPK3PXP&digits=8&period=30&algorithm=SHA1',
    ],
    ['a blank setup is empty', 'totp', '   ', ''],
    ['an unusable setup is kept as typed', 'totp', 'not base32!', 'not base32!'],
    ['an expiry becomes canonical', 'month-year', '12/25', '2025-12'],
    ['a month that is not one stays as typed', 'month-year', '13/25', '13/25'],
    ['other kinds are unchanged', 'text', ' x ', ' x '],
  ])('%s', (_, kind, text, stored) => {
    expect(toStorageValue(kind, text)).toBe(stored);
  });

  it.each([
    ['', null],
    [KEY, null],
    ['abc', 'The setup key is too short; copy the whole key'],
    ['otpauth://hotp/x?secret=' + KEY, 'Counter-based (HOTP) codes are not supported'],
  ])('validation of %j', (text, message) => {
    expect(otpValidationMessage(text)).toBe(message);
  });
});

describe('reading a stored one-time-code setup', () => {
  it.each([
    ['a bare key', KEY, true],
    ['a key with blanks in lower case', 'jbsw y3dp ehpk 3pxp', true],
    ['a setup link', `otpauth://totp/a?secret=${KEY}&digits=8`, true],
    ['a secret that is not base32', 'not-a-secret!', false],
    ['a link without a secret', 'otpauth://totp/a', false],
    ['a link with a zero period', `otpauth://totp/a?secret=${KEY}&period=0`, false],
    ['a link with unreadable digits', `otpauth://totp/a?secret=${KEY}&digits=x`, false],
    ['nothing', '  ', false],
  ])('%s', (_, value, ok) => {
    expect(readTotpSetup(value) !== null).toBe(ok);
  });

  it('groups a 6-digit code in threes and leaves others whole', () => {
    expect([groupCode('123456'), groupCode('12345678')]).toEqual(['123 456', '12345678']);
  });
});

describe('setting the one-time-code field', () => {
  it('replaces every "otp" field and keeps the rest', () => {
    const plain = withFields('login', { otp: 'OLD', password: 'pw' });
    const next = setOtpField(plain, 'NEW');
    const otp = next.sections.flatMap((s) => s.fields).filter((f) => f.key === 'otp');
    expect(otp.map((f) => f.value)).toEqual(['NEW']);
    expect(next.sections.flatMap((s) => s.fields).find((f) => f.key === 'password')?.value).toBe(
      'pw',
    );
    expect(plain.sections.flatMap((s) => s.fields).find((f) => f.key === 'otp')?.value).toBe('OLD');
  });

  it('appends to "Main", else to the first section, and adds nothing for an empty value', () => {
    const main: ItemPlaintext = {
      ...newItemFromTemplate('login'),
      sections: [
        { title: 'Other', fields: [] },
        { title: 'Main', fields: [] },
      ],
    };
    expect(setOtpField(main, 'K').sections[1].fields).toEqual([{ key: 'otp', value: 'K' }]);
    const other: ItemPlaintext = { ...main, sections: [{ title: 'Other', fields: [] }] };
    expect(setOtpField(other, 'K').sections[0].fields).toEqual([{ key: 'otp', value: 'K' }]);
    expect(setOtpField(other, '').sections[0].fields).toEqual([]);
  });
});

describe('the New Item dialog', () => {
  it('offers eight first, all 22 when expanded, and what a search matches from all', () => {
    expect(offeredCategories('', false)).toHaveLength(8);
    expect(offeredCategories('', true)).toHaveLength(22);
    expect(offeredCategories('  CARD ', false)).toEqual(['credit-card']);
    expect(offeredCategories('zzz', false)).toEqual([]);
  });

  const v = (
    id: string,
    permission: DecryptedVault['permission'],
    extra: Partial<DecryptedVault> = {},
  ) =>
    ({
      id,
      name: id,
      source: 'shared',
      orgId: 'o',
      orgName: 'Org',
      permission,
      awaitingKey: false,
      ...extra,
    }) as DecryptedVault;

  it('targets the last choice, else the default, else the first writable vault', () => {
    const vaults = [v('ro', 'read'), v('a', 'write'), v('b', 'manage')];
    expect(targetVault(vaults, 'b', 'a')?.id).toBe('b');
    expect(targetVault(vaults, null, 'b')?.id).toBe('b');
    expect(targetVault(vaults, null, 'ro')?.id).toBe('a');
    expect(targetVault([v('ro', 'read')], null, undefined)).toBeNull();
  });

  it('names a shared vault with its organisation', () => {
    expect(vaultChoiceLabel(v('Team', 'write'))).toBe('Org · Team');
    expect(vaultChoiceLabel(v('Mine', 'write', { source: 'personal', orgName: null }))).toBe(
      'Mine',
    );
  });
});

describe('saving the editor', () => {
  it('rebuilds sections from the template, converts values and drops blank custom rows', () => {
    const initial = withFields('credit-card', { number: '4111111111111111' });
    initial.sections[0].fields.push({ key: 'legacy', value: 'kept out' });
    initial.favorite = true;
    const texts = new Map([
      ['number', '4111111111111111'],
      ['expiry', '12/25'],
      ['legacy', 'kept out'],
    ]);
    const next = editedPlaintext(initial, 'Visa', texts, [
      { label: '', kind: 'text', value: '  ' },
      { label: 'PIN hint', kind: 'text', value: '' },
      { label: '', kind: 'month-year', value: '01/2031' },
    ]);
    const fields = next.sections.flatMap((s) => s.fields);
    expect(fields.find((f) => f.key === 'expiry')?.value).toBe('2025-12');
    expect(fields.some((f) => f.key === 'legacy')).toBe(false);
    expect(next.customFields).toEqual([
      { label: 'PIN hint', kind: 'text', value: '' },
      { label: '', kind: 'month-year', value: '2031-01' },
    ]);
    expect(next.overview.title).toBe('Visa');
    expect(next.overview.subtitle).toBe('4111 •••• 1111');
    expect(next.favorite).toBe(true);
  });
});
