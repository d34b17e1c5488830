import { describe, expect, it } from 'vitest';
import { getTemplate } from '../catalog';
import {
  BAD_EXPORT_JSON,
  MISSING_EXPORT_DATA,
  ONEPUX_CATEGORIES,
  ONEPUX_FIELD_MAPS,
} from './onepux';
import { parseImport } from './parse';
import { allItems, byTitle, customs, filled } from '../../testing/import-fixtures';
import { buildZip } from '../../testing/zip-writer';
import { INVALID_ZIP } from './zip';

const SEP = '\u241f';

type Item = Record<string, unknown>;

function exportOf(vaults: { attrs?: Record<string, unknown>; items: unknown[] }[]) {
  return JSON.stringify({ accounts: [{ attrs: { name: 'Ada' }, vaults }] });
}

function onepux(vaults: { attrs?: Record<string, unknown>; items: unknown[] }[]) {
  return buildZip([{ name: 'export.data', data: exportOf(vaults) }]);
}

function parseItems(items: unknown[]) {
  return parseImport('1pux', onepux([{ attrs: { uuid: 'v', name: 'V' }, items }]));
}

function one(item: Item) {
  const result = parseItems([item]);
  expect(result.warnings).toEqual([]);
  const [only] = allItems(result);
  return only;
}

const field = (id: string, title: string, value: Record<string, unknown>) => ({ id, title, value });

const LOGIN: Item = {
  uuid: 'i1',
  favIndex: 1,
  createdAt: 1_600_000_000,
  updatedAt: 1_700_000_000_000,
  state: 'active',
  categoryUuid: '001',
  overview: {
    title: '  GitHub ',
    url: ' https://github.com/login ',
    urls: [
      { label: 'alt', url: 'https://gist.github.com' },
      { label: 'main', url: 'https://github.com/login', primary: true },
      { label: 'blank', url: '  ' },
      { label: 'api', url: 'https://api.github.com' },
    ],
    tags: [' work ', '', 'dev', 'work'],
  },
  details: {
    loginFields: [
      { value: 'ada', name: 'login', fieldType: 'T', designation: 'username' },
      { value: 'hunter2', name: 'pass', fieldType: 'P', designation: 'password' },
      { value: '✓', name: 'remember_me', fieldType: 'C' },
      { value: '', name: 'empty', designation: '' },
      { value: 'ada-again', name: 'USERNAME' },
    ],
    sections: [
      {
        title: 'Security',
        fields: [
          field('TOTP_1', 'one-time password', {
            totp: 'otpauth://totp/GitHub:ada?secret=jbsw%20y3dp&issuer=GitHub',
          }),
          field('recovery', 'Recovery codes', { concealed: 'a1b2 c3d4' }),
          field('blank', 'Blank', { string: '' }),
          field('nothing', 'Nothing', {}),
        ],
      },
    ],
    notesPlain: '  personal account  ',
  },
};

describe('1PUX items', () => {
  it('maps a login: fields, addresses, tags, favourite, timestamps and dedupe key', () => {
    const item = one(LOGIN);
    expect(item.category).toBe('login');
    expect(item.sourceCategory).toBe('Login');
    expect(item.unknownCategory).toBe(false);
    expect(item.plain.overview.title).toBe('GitHub');
    expect(filled(item.plain)).toEqual({
      username: 'ada',
      password: 'hunter2',
      website: 'https://github.com/login',
      otp: 'JBSWY3DP',
    });
    expect(customs(item.plain)).toEqual([
      ['remember_me', 'text', '✓'],
      // A second username loses to the first one and is kept rather than dropped.
      ['Username', 'text', 'ada-again'],
      ['Recovery codes', 'concealed', 'a1b2 c3d4'],
      ['Notes', 'multiline', 'personal account'],
      ['Website', 'url', 'https://gist.github.com'],
      ['Website', 'url', 'https://api.github.com'],
      ['Created (imported)', 'date', '2020-09-13T12:26:40.000Z'],
      ['Modified (imported)', 'date', '2023-11-14T22:13:20.000Z'],
    ]);
    expect(item.plain.tags).toEqual(['work', 'dev']);
    expect(item.plain.favorite).toBe(true);
    expect(item.dedupeKey).toBe(`github${SEP}ada${SEP}github.com`);
  });

  it('reads every kind of section value', () => {
    const item = one({
      categoryUuid: '003',
      overview: { title: 'Kinds' },
      details: {
        sections: [
          {
            name: 'all',
            fields: [
              field('a', 'String', { string: 'plain' }),
              field('b', 'Concealed', { concealed: 'hidden' }),
              field('c', 'Link', { url: 'https://x.example' }),
              field('d', 'Code', { totp: ' otpauth://totp/x?secret=ab ' }),
              field('e', 'Menu', { menu: 'choice' }),
              field('f', 'Phone', { phone: '+1 555' }),
              field('g', 'Gender', { gender: 'female' }),
              field('h', 'Card', { creditCardNumber: '4111 1111' }),
              field('i', 'Card type', { creditCardType: 'visa' }),
              field('j', 'Ref', { reference: 'item-uuid' }),
              field('k', 'Mail', { email: 'a@x.org' }),
              field('l', 'Mail object', { email: { email_address: 'b@x.org', provider: null } }),
              field('m', 'Seconds', { date: 1_600_000_000 }),
              field('n', 'Text date', { date: '2024-01-02T03:04:05Z' }),
              field('o', 'Odd date', { date: 'the fifth' }),
              field('p', 'Expiry', { monthYear: 202703 }),
              field('q', 'Odd month', { monthYear: 3 }),
              field('r', 'Home', {
                address: {
                  street: '1 Main St',
                  city: 'Springfield',
                  state: '',
                  zip: '12345',
                  country: 'us',
                  extra: 'Apt 2',
                },
              }),
              field('s', 'Scan', { file: { fileName: 'scan.pdf', documentId: 'd1' } }),
              field('t', '', { file: { fileName: 'other.png' } }),
              // The first member present decides, even when a later one is also there.
              field('u', 'Both', { string: 'first', concealed: 'second' }),
              // A member that is not text is passed over for the next one.
              field('v', 'Not text', { string: 42, concealed: 'fallback' }),
              field('w', 'Unreadable', { sshKey: { privateKey: 'x' } }),
            ],
          },
        ],
      },
    });
    expect(customs(item.plain)).toEqual([
      ['String', 'text', 'plain'],
      ['Concealed', 'concealed', 'hidden'],
      ['Link', 'url', 'https://x.example'],
      ['Code', 'totp', 'AB'],
      ['Menu', 'text', 'choice'],
      ['Phone', 'text', '+1 555'],
      ['Gender', 'text', 'female'],
      ['Card', 'concealed', '4111 1111'],
      ['Card type', 'text', 'visa'],
      ['Ref', 'text', 'item-uuid'],
      ['Mail', 'email', 'a@x.org'],
      ['Mail object', 'email', 'b@x.org'],
      ['Seconds', 'date', '2020-09-13T12:26:40.000Z'],
      ['Text date', 'date', '2024-01-02T03:04:05.000Z'],
      ['Odd date', 'date', 'the fifth'],
      ['Expiry', 'month-year', '2027-03'],
      ['Odd month', 'month-year', '3'],
      ['Home', 'address', '1 Main St, Springfield, 12345, us, Apt 2'],
      ['Scan', 'text', 'scan.pdf'],
      ['Attachment', 'text', 'other.png'],
      ['Both', 'text', 'first'],
      ['Not text', 'concealed', 'fallback'],
    ]);
    expect(item.skippedAttachments).toEqual(['scan.pdf', 'other.png']);
    // A one-time password outside a login has no template key to go to.
    expect(filled(item.plain)).toEqual({});
  });

  it('fills template fields by identifier, designation or title, first one winning', () => {
    const item = one({
      categoryUuid: '002',
      overview: { title: 'Visa', url: 'bank.example' },
      details: {
        sections: [
          {
            title: '',
            fields: [
              field('ccnum', 'number', { creditCardNumber: '4111111111111111' }),
              field('CVV', 'verification number', { concealed: '123' }),
              field('expiry', 'expiry date', { monthYear: 202911 }),
              { designation: 'cardholder', title: 'cardholder name', value: { string: 'Ada L' } },
              field('', 'ValidFrom', { monthYear: 202201 }),
              // Titles map with white space as "_", so this one is not the map's "validfrom".
              field('', 'Valid  From', { monthYear: 202202 }),
              field('x1', 'Issuing   Bank', { string: 'not mapped' }),
              field('bank', 'issuer', { string: 'First Bank' }),
              field('ccnum', 'second number', { creditCardNumber: '5500' }),
            ],
          },
        ],
      },
    });
    expect(filled(item.plain)).toEqual({
      number: '4111111111111111',
      cvv: '123',
      expiry: '2029-11',
      cardholder: 'Ada L',
      validFrom: '2022-01',
      issuingBank: 'First Bank',
    });
    expect(customs(item.plain)).toEqual([
      ['Website', 'url', 'bank.example'],
      ['Valid  From', 'month-year', '2022-02'],
      ['Issuing   Bank', 'text', 'not mapped'],
      ['second number', 'concealed', '5500'],
    ]);
    expect(item.plain.overview.subtitle).toBe('4111 \u2022\u2022\u2022\u2022 1111');
  });

  it.each(Object.entries(ONEPUX_CATEGORIES))('category %s is %j', (code, [name, category]) => {
    const item = one({ categoryUuid: code, overview: { title: `A ${name}` } });
    expect([item.category, item.sourceCategory, item.unknownCategory]).toEqual([
      category,
      name,
      false,
    ]);
    expect(item.plain.templateId).toBe(category);
  });

  it.each([
    [{ categoryUuid: '999' }, 'Unknown (999)'],
    [{ category: '42' }, 'Unknown (42)'],
    [{}, 'Unknown (no category)'],
  ])('an unknown code (%j) becomes a secure note', (code, sourceCategory) => {
    const item = one({ ...code, overview: { title: 'Odd' }, details: { notesPlain: 'body' } });
    expect([item.category, item.sourceCategory, item.unknownCategory]).toEqual([
      'secure-note',
      sourceCategory,
      true,
    ]);
    expect(filled(item.plain)).toEqual({ note: 'body' });
  });

  it('prefers categoryUuid over category', () => {
    expect(one({ categoryUuid: '108', category: '001', overview: { title: 'SSN' } }).category).toBe(
      'national-id',
    );
  });

  // Every mapped identifier must land in a field its template really has.
  it.each(
    Object.entries(ONEPUX_FIELD_MAPS).flatMap(([category, map]) =>
      Object.entries(map).map(([id, key]) => [category, id, key]),
    ),
  )('%s: field %s fills %s', (category, id, key) => {
    const code = Object.entries(ONEPUX_CATEGORIES).find(([, [, c]]) => c === category)![0];
    const item = one({
      categoryUuid: code,
      overview: { title: 'T' },
      details: { sections: [{ fields: [field(id, 'Some title', { string: 'v' })] }] },
    });
    expect(getTemplate(category).fields.map((f) => f.key)).toContain(key);
    expect(filled(item.plain)).toEqual({ [key]: 'v' });
  });

  it.each([
    ['login', '001', { website: 'https://h.example' }, []],
    ['server', '110', { url: 'https://h.example' }, []],
    ['password', '005', {}, [['Website', 'url', 'https://h.example']]],
  ])('the main address of a %s', (_name, code, expected, custom) => {
    const item = one({ categoryUuid: code, overview: { title: 'T', url: 'https://h.example' } });
    expect(filled(item.plain)).toEqual(expected);
    expect(customs(item.plain)).toEqual(custom);
  });

  it('keeps a document file name and counts it as a skipped attachment', () => {
    const item = one({
      categoryUuid: '006',
      overview: { title: 'Lease' },
      details: { documentAttributes: { fileName: 'lease.pdf', size: 1234 }, notesPlain: 'signed' },
    });
    expect(customs(item.plain)).toEqual([
      ['Notes', 'multiline', 'signed'],
      ['Document File', 'text', 'lease.pdf'],
    ]);
    expect(item.skippedAttachments).toEqual(['lease.pdf']);
  });

  it.each([
    [{ favIndex: 3 }, true],
    [{ favIndex: 0, favorite: true }, false],
    [{ favorite: 1 }, true],
    [{ favIndex: '2' }, false],
    [{}, false],
  ])('favourite from %j is %s', (flags, favorite) => {
    expect(one({ categoryUuid: '005', overview: { title: 'T' }, ...flags }).plain.favorite).toBe(
      favorite,
    );
  });

  it.each([
    ['username field', [{ value: 'u1', designation: 'username' }], [], `t${SEP}u1${SEP}`],
    [
      'email address of an email account',
      [],
      [field('pop_username', 'username', { string: 'me@mail.example' })],
      `t${SEP}me@mail.example${SEP}`,
    ],
    [
      'first email field',
      [],
      [field('x', 'Contact', { email: 'c@x.org' })],
      `t${SEP}c@x.org${SEP}`,
    ],
    ['nothing', [], [field('x', 'Other', { string: 'v' })], `t${SEP}${SEP}`],
  ])('dedupe key username from the %s', (_name, loginFields, fields, key) => {
    const code = _name.includes('email account') ? '111' : '001';
    const item = one({
      categoryUuid: code,
      overview: { title: 'T' },
      details: { loginFields, sections: [{ fields }] },
    });
    expect(item.dedupeKey).toBe(key);
  });
});

describe('1PUX vaults', () => {
  it('names and numbers vaults, skips trashed items and warns about items it cannot read', () => {
    const result = parseImport(
      '1pux',
      onepux([
        {
          attrs: { uuid: 'personal-uuid', name: ' Personal ' },
          items: [
            { categoryUuid: '005', overview: { title: 'Kept' } },
            { categoryUuid: '005', state: 'trashed', overview: { title: 'Binned' } },
            null,
            'not an item',
          ],
        },
        { attrs: { name: '  ' }, items: [{ categoryUuid: '003', overview: {} }] },
        { items: [] },
      ]),
    );
    expect(
      result.vaults.map((v) => [v.sourceId, v.name, v.items.map((i) => i.plain.overview.title)]),
    ).toEqual([
      ['personal-uuid', 'Personal', ['Kept']],
      ['vault-0', 'Imported Vault', ['Untitled']],
      ['vault-1', 'Imported Vault', []],
    ]);
    expect(result.warnings).toEqual([
      'Skipped an item in "Personal": Item is not an object',
      'Skipped an item in "Personal": Item is not an object',
    ]);
    expect(result.vaults[0].items[0].sourceVaultId).toBe('personal-uuid');
  });

  it('counts repeated attachments once by name but every time in the count', () => {
    const items = Array.from({ length: 60 }, (_, i) => ({
      categoryUuid: '003',
      overview: { title: `Note ${i}` },
      details: { sections: [{ fields: [field('f', 'File', { file: { fileName: 'scan.pdf' } })] }] },
    }));
    const { summary } = parseItems(items);
    expect(summary.skippedAttachmentCount).toBe(60);
    expect(summary.skippedAttachmentNames).toEqual(['scan.pdf']);
  });

  it('lists at most 50 distinct attachment names, in first-seen order', () => {
    const items = Array.from({ length: 55 }, (_, i) => ({
      categoryUuid: '006',
      overview: { title: `Doc ${i}` },
      details: { documentAttributes: { fileName: `file-${i}.pdf` } },
    }));
    const { summary } = parseItems(items);
    expect(summary.skippedAttachmentCount).toBe(55);
    expect(summary.skippedAttachmentNames).toHaveLength(50);
    expect(summary.skippedAttachmentNames.slice(0, 2)).toEqual(['file-0.pdf', 'file-1.pdf']);
  });

  it('summarises categories and unknown categories', () => {
    const { summary } = parseItems([
      { categoryUuid: '001', overview: { title: 'a' } },
      { categoryUuid: '001', overview: { title: 'b' } },
      { categoryUuid: '108', overview: { title: 'c' } },
      { categoryUuid: '777', overview: { title: 'd' } },
    ]);
    expect(summary).toEqual({
      source: '1pux',
      totalItems: 4,
      vaults: [{ sourceId: 'v', name: 'V', itemCount: 4 }],
      categoryCounts: { login: 2, 'national-id': 1, 'secure-note': 1 },
      unknownCategoryCount: 1,
      skippedAttachmentCount: 0,
      skippedAttachmentNames: [],
    });
  });

  it('gives zero items for an export without accounts', () => {
    const r = parseImport('1pux', buildZip([{ name: 'export.data', data: '{"accounts": []}' }]));
    expect(r.summary.totalItems).toBe(0);
    expect(r.vaults).toEqual([]);
  });
});

describe('1PUX archives', () => {
  const data = exportOf([{ attrs: { uuid: 'v', name: 'V' }, items: [LOGIN] }]);
  const files = [
    { name: 'export.attributes', data: '{"version":3}' },
    { name: 'files/abc__scan.pdf', data: new Uint8Array([1, 2, 3]) },
  ];

  it.each([
    ['deflated', buildZip([...files, { name: 'export.data', data, method: 8 }])],
    ['stored', buildZip([{ name: 'export.data', data, method: 0 }, ...files])],
    ['ZIP64', buildZip([...files, { name: 'export.data', data }], { zip64: true })],
    ['ZIP64 stored', buildZip([{ name: 'export.data', data, method: 0 }], { zip64: true })],
    [
      'with an archive comment',
      buildZip([{ name: 'export.data', data }], { comment: 'made by hand' }),
    ],
    ['named export.data.json', buildZip([{ name: 'export.data.json', data }])],
  ])('reads a %s entry', (_name, archive) => {
    const r = parseImport('1pux', archive);
    expect(r.summary.totalItems).toBe(1);
    expect(byTitle(r, 'GitHub').category).toBe('login');
  });

  it('prefers export.data over export.data.json', () => {
    const other = exportOf([{ attrs: { uuid: 'w', name: 'W' }, items: [] }]);
    const r = parseImport(
      '1pux',
      buildZip([
        { name: 'export.data.json', data: other },
        { name: 'export.data', data },
      ]),
    );
    expect(r.vaults.map((v) => v.sourceId)).toEqual(['v']);
  });

  const png = Uint8Array.from([
    0x89,
    0x50,
    0x4e,
    0x47,
    0x0d,
    0x0a,
    0x1a,
    0x0a,
    ...new Array(64).fill(7),
  ]);
  const good = buildZip([{ name: 'export.data', data }]);
  const truncated = good.subarray(0, good.length - 30);
  const corrupted = buildZip([{ name: 'export.data', data, method: 0 }]);
  corrupted[30 + 'export.data'.length + 5] ^= 0xff;
  const badDeflate = buildZip([
    { name: 'export.data', data: new Uint8Array([0xff, 0xff, 0xff]), method: 8 },
  ]);
  badDeflate.set([0xff, 0xff, 0xff], 30 + 'export.data'.length);

  it.each([
    ['a PNG renamed .1pux', png, INVALID_ZIP],
    ['an empty file', new Uint8Array(0), INVALID_ZIP],
    ['a truncated archive', truncated, INVALID_ZIP],
    ['a stored entry whose bytes were damaged', corrupted, INVALID_ZIP],
    ['a deflated entry that does not inflate', badDeflate, INVALID_ZIP],
    ['an archive without export.data', buildZip(files), MISSING_EXPORT_DATA],
    ['an empty archive', buildZip([]), MISSING_EXPORT_DATA],
    [
      'export.data that is not JSON',
      buildZip([{ name: 'export.data', data: '{"accounts": [' }]),
      BAD_EXPORT_JSON,
    ],
    [
      'export.data that is not UTF-8',
      buildZip([{ name: 'export.data', data: Uint8Array.from([0x22, 0xc3, 0x28, 0x22]) }]),
      BAD_EXPORT_JSON,
    ],
    [
      'bzip2 compression',
      buildZip([{ name: 'export.data', data, method: 12 }]),
      'unknown compression type 12',
    ],
    [
      'ZIP64 with LZMA compression',
      buildZip([{ name: 'export.data', data, method: 14 }], { zip64: true }),
      'unknown compression type 14',
    ],
  ])('fails on %s', (_name, bytes, message) => {
    expect(() => parseImport('1pux', bytes)).toThrow(new Error(message));
  });

  it('fails on 50 MB of random bytes without a central directory', () => {
    const junk = new Uint8Array(50 * 1024 * 1024);
    for (let i = 0; i < junk.length; i += 4096) junk[i] = (i * 2654435761) >>> 24;
    expect(() => parseImport('1pux', junk)).toThrow(new Error(INVALID_ZIP));
  });

  it('accepts an ArrayBuffer but refuses text', () => {
    const copy = good.slice().buffer;
    expect(parseImport('1pux', copy).summary.totalItems).toBe(1);
    expect(() => parseImport('1pux', 'PK\u0003\u0004')).toThrow(
      new Error('1PUX import expects raw file bytes, not text.'),
    );
  });
});
