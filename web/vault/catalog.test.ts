import { describe, expect, it } from 'vitest';
import {
  ARCHIVE_TAG,
  FILTER_CATEGORIES,
  MORE_CATEGORIES,
  PRIMARY_CATEGORIES,
  TEMPLATES,
  TEMPLATE_META,
  deriveMonogram,
  deriveOverview,
  formatMonthYear,
  getTemplate,
  hasPasskey,
  isEmptyItem,
  newItemFromTemplate,
  parseMonthYear,
  parsePasskey,
  type ItemPlaintext,
} from './catalog';

function withValues(id: string, values: Record<string, string>, title = ''): ItemPlaintext {
  const p = newItemFromTemplate(id, title);
  for (const s of p.sections)
    for (const f of s.fields) if (f.key in values) f.value = values[f.key];
  return p;
}

describe('template catalog', () => {
  // id, name, sections, field count, subtitle source, identifier keys, url keys
  const table: Array<[string, string, string[], number, string | null, string[], string[]]> = [
    ['login', 'Login', ['Main'], 5, 'username', [], ['website']],
    ['password', 'Password', ['Main'], 1, null, [], []],
    ['secure-note', 'Secure Note', ['Main'], 1, null, [], []],
    [
      'credit-card',
      'Credit Card',
      ['Main', 'Details', 'Contact Information'],
      9,
      'cardholder',
      ['number'],
      [],
    ],
    [
      'identity',
      'Identity',
      ['Identification', 'Address', 'Contact Information'],
      14,
      'firstName',
      [],
      [],
    ],
    ['api-credential', 'API Credential', ['Main', 'Details'], 7, 'username', [], ['hostname']],
    ['ssh-key', 'SSH Key', ['Main', 'Details'], 5, 'fingerprint', [], []],
    ['document', 'Document', ['Main', 'Details'], 2, 'fileName', [], []],
    [
      'bank-account',
      'Bank Account',
      ['Main', 'Details'],
      9,
      'bankName',
      ['accountNumber', 'iban'],
      [],
    ],
    ['crypto-wallet', 'Crypto Wallet', ['Main', 'Details'], 6, 'walletName', [], []],
    ['database', 'Database', ['Main', 'Details'], 9, 'server', [], []],
    ['driver-license', 'Driver License', ['Main', 'Details'], 10, 'fullName', [], []],
    [
      'email',
      'Email Account',
      ['Main', 'Server (SMTP)', 'Server (IMAP)'],
      13,
      'emailAddress',
      [],
      [],
    ],
    ['medical-record', 'Medical Record', ['Main', 'Details', 'Medication'], 9, 'name', [], []],
    ['membership', 'Membership', ['Main', 'Details'], 8, 'organisation', [], ['website']],
    ['outdoor-license', 'Outdoor License', ['Main', 'Details'], 7, 'fullName', [], []],
    ['passport', 'Passport', ['Main', 'Details'], 11, 'fullName', [], []],
    [
      'rewards',
      'Rewards Program',
      ['Main', 'Details', 'More Information'],
      8,
      'company',
      [],
      ['website'],
    ],
    [
      'server',
      'Server',
      ['Main', 'Admin Console', 'Hosting Provider'],
      9,
      'url',
      [],
      ['url', 'adminConsoleUrl', 'providerWebsite'],
    ],
    ['national-id', 'National ID', ['Main'], 2, 'name', ['number'], []],
    [
      'software-license',
      'Software License',
      ['Main', 'Customer', 'Publisher'],
      11,
      'application',
      [],
      ['publisherWebsite'],
    ],
    [
      'wireless-router',
      'Wireless Router',
      ['Main', 'Wireless Network'],
      8,
      'baseStationName',
      [],
      [],
    ],
  ];

  it('holds the 22 categories in catalog order', () => {
    expect(TEMPLATES.map((t) => t.id)).toEqual(table.map((r) => r[0]));
  });

  it.each(table)(
    '%s: name, sections, fields and flags',
    (id, name, sections, count, subtitle, identifiers, urls) => {
      const t = getTemplate(id);
      expect(t.name).toBe(name);
      expect(t.sections).toEqual(sections);
      expect(t.fields).toHaveLength(count);
      expect(new Set(t.fields.map((f) => f.key)).size).toBe(count);
      expect(t.fields.filter((f) => f.subtitleSource).map((f) => f.key)).toEqual(
        subtitle ? [subtitle] : [],
      );
      expect(t.fields.filter((f) => f.identifier).map((f) => f.key)).toEqual(identifiers);
      expect(t.fields.filter((f) => f.kind === 'url').map((f) => f.key)).toEqual(urls);
      // identifiers are always concealed numbers
      for (const f of t.fields.filter((x) => x.identifier)) expect(f.kind).toBe('concealed');
    },
  );

  it('spells a few labels and kinds exactly', () => {
    const label = (id: string, key: string) => getTemplate(id).fields.find((f) => f.key === key);
    expect(label('login', 'otp')).toEqual({
      key: 'otp',
      label: 'One-Time Password',
      kind: 'totp',
      section: 'Main',
    });
    expect(label('credit-card', 'phone')?.label).toBe('Phone (Local)');
    expect(label('identity', 'zip')?.label).toBe('ZIP / Postal Code');
    expect(label('wireless-router', 'networkName')?.label).toBe('Network Name (SSID)');
    expect(label('rewards', 'membershipNumber')?.label).toBe('Membership No.');
    expect(label('membership', 'memberSince')?.kind).toBe('month-year');
    expect(label('outdoor-license', 'approvedWildlife')?.label).toBe('Approved Wildlife/Game');
  });

  it('offers the creation and filter lists', () => {
    expect([...PRIMARY_CATEGORIES, ...MORE_CATEGORIES].sort()).toEqual(
      TEMPLATES.map((t) => t.id).sort(),
    );
    expect(TEMPLATE_META.filter((m) => m.creation === 'primary').map((m) => m.id)).toEqual(
      PRIMARY_CATEGORIES,
    );
    expect(TEMPLATE_META.filter((m) => m.filter).map((m) => m.id)).toEqual(FILTER_CATEGORIES);
    expect(FILTER_CATEGORIES).toEqual([
      'login',
      'password',
      'secure-note',
      'credit-card',
      'identity',
      'api-credential',
      'ssh-key',
      'bank-account',
      'crypto-wallet',
      'passport',
      'server',
    ]);
    expect(TEMPLATE_META.find((m) => m.id === 'outdoor-license')?.icon).toBe('trees');
  });

  it('rejects an unknown id', () => {
    expect(() => getTemplate('note')).toThrow('Unknown template id: note');
    expect(() => newItemFromTemplate('note')).toThrow('Unknown template id: note');
  });
});

describe('newItemFromTemplate', () => {
  it('lays out an identity in three sections of empty fields', () => {
    const p = newItemFromTemplate('identity');
    expect(p.sections.map((s) => [s.title, s.fields.length])).toEqual([
      ['Identification', 7],
      ['Address', 5],
      ['Contact Information', 2],
    ]);
    expect(p.sections.flatMap((s) => s.fields).every((f) => f.value === '')).toBe(true);
    expect(p).toMatchObject({
      templateId: 'identity',
      customFields: [],
      tags: [],
      favorite: false,
    });
    expect(p.overview).toEqual({ title: '', monogram: '?' });
  });

  it('serialises its members in record order', () => {
    expect(Object.keys(newItemFromTemplate('login', 'Mail'))).toEqual([
      'templateId',
      'overview',
      'sections',
      'customFields',
      'tags',
      'favorite',
    ]);
    expect(newItemFromTemplate('login', 'Mail').overview).toEqual({
      title: 'Mail',
      monogram: 'MA',
    });
  });
});

describe('deriveOverview', () => {
  const card = (number: string) =>
    deriveOverview(withValues('credit-card', { number, cardholder: 'Ann Lee' }));
  it.each([
    ['4111 1111 1111 1234', '4111 \u2022\u2022\u2022\u2022 1234'],
    ['4111-1111', '4111 \u2022\u2022\u2022\u2022 1111'],
    ['12345', '\u2022\u2022\u2022\u2022 2345'],
    ['1234', '\u2022\u2022\u2022\u2022 1234'],
    ['123', 'Ann Lee'],
    ['', 'Ann Lee'],
  ])('credit card number %j gives subtitle %j', (number, subtitle) => {
    expect(card(number).subtitle).toBe(subtitle);
  });

  it('takes the title, falls back to the template name, and derives the monogram', () => {
    expect(deriveOverview(withValues('login', {}, 'GitHub'))).toEqual({
      title: 'GitHub',
      monogram: 'GI',
    });
    expect(deriveOverview(withValues('secure-note', {}))).toEqual({
      title: 'Secure Note',
      monogram: 'SN',
    });
  });

  it('derives subtitle and url from the fields, leaving out empty ones', () => {
    const o = deriveOverview(
      withValues('login', { username: 'ann', website: 'https://x.org' }, 'X'),
    );
    expect(o).toEqual({ title: 'X', monogram: 'X', subtitle: 'ann', url: 'https://x.org' });
    const stale = withValues('login', {}, 'X');
    stale.overview.url = 'https://old.example';
    stale.overview.subtitle = 'old';
    expect(deriveOverview(stale)).toEqual({ title: 'X', monogram: 'X' });
  });

  it('keeps the url of a template without url fields', () => {
    const p = withValues('password', { password: 'pw' }, 'Wifi');
    p.overview.url = 'router.local';
    expect(deriveOverview(p).url).toBe('router.local');
  });

  it('lets a later field with the same key win', () => {
    const p = withValues('login', {}, 'X');
    p.sections.push({ title: 'Extra', fields: [{ key: 'username', value: 'later' }] });
    p.sections[0].fields[0].value = 'first';
    expect(deriveOverview(p).subtitle).toBe('later');
  });
});

describe('deriveMonogram', () => {
  it.each([
    ['', '?'],
    ['   ', '?'],
    ['github', 'GI'],
    ['x', 'X'],
    ['bank of  america', 'BO'],
    ['  Ann Lee ', 'AL'],
  ])('%j gives %j', (text, mono) => expect(deriveMonogram(text)).toBe(mono));
});

describe('month-year', () => {
  it.each([
    ['03 / 27', '2027-03'],
    ['2027-03', '2027-03'],
    ['2027-13', null],
    ['2027', null],
    ['1225', '2025-12'],
    ['12-2027', '2027-12'],
    ['202703', '2027-03'],
    ['3/2027', '2027-03'],
    ['3/27', '2027-03'],
    ['0/27', null],
    ['12/0999', null],
    ['  ', null],
    ['next year', null],
    ['1 2 / 2 7', '2027-12'],
  ])('parseMonthYear(%j) = %j', (text, want) => expect(parseMonthYear(text)).toBe(want));

  it.each([
    ['2027-03', '03/27'],
    ['1999-12', '12/1999'],
    ['2100-01', '01/2100'],
    ['03/27', '03/27'],
    ['soon', 'soon'],
  ])('formatMonthYear(%j) = %j', (text, want) => expect(formatMonthYear(text)).toBe(want));
});

describe('passkeys', () => {
  const valid = {
    v: 1,
    rpId: 'example.com',
    credentialId: 'Y3JlZA',
    userHandle: 'dXNlcg',
    alg: -7,
    privateKey: 'cHJpdg',
    publicKey: 'cHVi',
    counter: 0,
    createdAt: '2026-01-01T00:00:00Z',
  };

  it('keeps exactly the known members, required first, optional only when non-empty', () => {
    const p = parsePasskey(
      JSON.stringify({ extra: 1, userName: 'ann', rpName: '', lastUsedAt: 'x', ...valid }),
    );
    expect(p && Object.keys(p)).toEqual([...Object.keys(valid), 'userName', 'lastUsedAt']);
  });

  it.each([
    ['counter -1', { counter: -1 }],
    ['counter 1.5', { counter: 1.5 }],
    ['alg -257', { alg: -257 }],
    ['padded credentialId', { credentialId: 'Y3JlZA==' }],
    ['empty userHandle', { userHandle: '' }],
    ['v 2', { v: 2 }],
    ['empty rpId', { rpId: '' }],
    ['missing createdAt', { createdAt: undefined }],
    ['numeric privateKey', { privateKey: 5 }],
  ])('rejects %s', (_name, patch) => {
    expect(parsePasskey(JSON.stringify({ ...valid, ...patch }))).toBeNull();
  });

  it.each([[undefined], [null], [''], ['not json'], ['[1]'], ['"text"'], ['null']])(
    'reads %j as null',
    (text) => {
      expect(parsePasskey(text as string)).toBeNull();
    },
  );

  it('hasPasskey only for logins with a valid record', () => {
    const login = withValues('login', { passkey: JSON.stringify(valid) });
    expect(hasPasskey(login)).toBe(true);
    expect(hasPasskey(withValues('login', { passkey: '{"v":1}' }))).toBe(false);
    const other = withValues('password', {});
    other.sections[0].fields.push({ key: 'passkey', value: JSON.stringify(valid) });
    expect(hasPasskey(other)).toBe(false);
  });
});

describe('isEmptyItem', () => {
  const base = () => newItemFromTemplate('login');
  it.each<[string, (p: ItemPlaintext) => void, boolean]>([
    ['untouched', () => {}, true],
    ['only the archive tag', (p) => p.tags.push(ARCHIVE_TAG), true],
    ['title equal to the template name', (p) => (p.overview.title = ' Login '), true],
    [
      'blank custom field',
      (p) => p.customFields.push({ label: ' ', kind: 'text', value: '' }),
      true,
    ],
    ['blank field value', (p) => (p.sections[0].fields[0].value = '   '), true],
    ['a title', (p) => (p.overview.title = 'Bank'), false],
    ['favourite', (p) => (p.favorite = true), false],
    ['another tag', (p) => p.tags.push('work'), false],
    ['custom label', (p) => p.customFields.push({ label: 'PIN', kind: 'text', value: '' }), false],
    ['field value', (p) => (p.sections[0].fields[1].value = 'pw'), false],
    [
      'unknown template with a title',
      (p) => {
        p.templateId = 'gone';
        p.overview.title = 'Login';
      },
      false,
    ],
  ])('%s → %s', (_name, change, empty) => {
    const p = base();
    change(p);
    expect(isEmptyItem(p)).toBe(empty);
  });
});
