import { describe, expect, it } from 'vitest';
import { newItemFromTemplate, type ItemPlaintext } from './catalog';
import {
  dedupeHost,
  dedupeKeyOfPlain,
  detectDuplicates,
  listSearcher,
  rankBySearch,
  refFromPlain,
  searchScore,
} from './search';

function item(
  id: string,
  title: string,
  values: Record<string, string> = {},
  extra: Partial<ItemPlaintext> = {},
) {
  const p = newItemFromTemplate(id, title);
  for (const s of p.sections)
    for (const f of s.fields) if (f.key in values) f.value = values[f.key];
  return { ...p, ...extra };
}

const rank = (list: ItemPlaintext[], q: string) =>
  rankBySearch(list, q, (p) => p).map((p) => p.overview.title);

describe('rankBySearch', () => {
  const github = item('login', 'GitHub', {
    username: 'ann',
    password: 'hunter2',
    website: 'https://www.github.com/login',
  });
  const bank = item('bank-account', 'Savings Bank', {
    accountNumber: 'DE12 3456 7890 4321',
    bankName: 'Sparkasse',
  });
  const other = item('bank-account', 'Savings Other', { accountNumber: '9999 0000' });
  const card = item('credit-card', 'Visa', {
    number: '4111 1111 2222 3333',
    cardholder: 'Ann Lee',
  });
  const note = item('secure-note', 'Note', { note: 'door code' }, { tags: ['home'] });
  const all = [github, bank, other, card, note];

  it('returns a copy of the list for a blank query', () => {
    const out = rankBySearch(all, '   ', (p) => p);
    expect(out).toEqual(all);
    expect(out).not.toBe(all);
  });

  it('needs every word to match; title word plus identifier digits', () => {
    expect(rank(all, 'savings 4321')).toEqual(['Savings Bank']);
    expect(rank(all, 'savings 7777')).toEqual([]);
  });

  it.each([
    ['title at start', item('login', 'Mailbox'), 'mail', 100],
    ['title after a letter', item('login', 'Gmail'), 'mail', 70],
    ['title after a hyphen', item('login', 'G-mail'), 'mail', 90],
    ['title after a space', item('login', 'My mail'), 'mail', 90],
    ['tag', item('login', 'X', {}, { tags: ['work'] }), 'work', 80],
    ['subtitle (username)', item('login', 'X', { username: 'zed' }), 'zed', 70],
    [
      'url host without www',
      item('login', 'X', { website: 'https://www.example.org/a' }),
      'example',
      70,
    ],
    [
      'hyphenated digits at start of card number',
      item('credit-card', 'C', { number: '4111 1111 2222 3333' }),
      '4111-1111',
      60,
    ],
    [
      'digits in the middle of an identifier',
      item('credit-card', 'C', { number: '4111 1111 2222 3333' }),
      '1122',
      48,
    ],
    ['plain field', item('database', 'DB', { database: 'orders' }), 'orders', 40],
    ['digits in a plain field with spaces', item('database', 'DB', { sid: 'x 12 34' }), '1234', 32],
    ['username field of a database', item('database', 'DB', { username: 'root' }), 'root', 70],
    [
      'custom field label',
      item('login', 'X', {}, { customFields: [{ label: 'Locker', kind: 'text', value: '' }] }),
      'locker',
      40,
    ],
  ])('%s', (_name, plain, query, score) => {
    expect(searchScore(plain, query)).toBeCloseTo(score, 6);
  });

  it.each([
    ['a password', github, 'hunter2'],
    ['a one-time password secret', item('login', 'X', { otp: 'JBSWY3DPEHPK3PXP' }), 'jbswy3'],
    ['a passkey', item('login', 'X', { passkey: '{"rpId":"secretsite"}' }), 'secretsite'],
    [
      'a concealed custom field',
      item('login', 'X', {}, { customFields: [{ label: 'L', kind: 'concealed', value: 'zzz' }] }),
      'zzz',
    ],
    ['an identifier by letters', bank, 'de12'],
  ])('never matches %s', (_name, plain, query) => {
    expect(searchScore(plain, query)).toBe(0);
  });

  it('orders by score and keeps input order on ties', () => {
    const a = item('login', 'Alpha mail');
    const b = item('login', 'Mail');
    const c = item('login', 'Beta mail');
    expect(rank([a, b, c], 'mail')).toEqual(['Mail', 'Alpha mail', 'Beta mail']);
    expect(rank([c, b, a], 'MAIL')).toEqual(['Mail', 'Beta mail', 'Alpha mail']);
    // Three scores interleaved in the input: each score's items come out in input order.
    const mixed = ['My mail', 'Mail one', 'Gmail', 'G-mail', 'Hotmail', 'Mailbox', 'Your mail'];
    expect(
      rank(
        mixed.map((t) => item('login', t)),
        'mail',
      ),
    ).toEqual(['Mail one', 'Mailbox', 'My mail', 'G-mail', 'Your mail', 'Gmail', 'Hotmail']);
  });

  it('sums the best score of each word', () => {
    expect(searchScore(github, 'git ann')).toBe(170);
  });
});

describe('listSearcher', () => {
  // Each text of a sequence must give exactly what a search of the whole list gives, whatever
  // the searcher kept from the texts before it.
  const list = [
    item('login', 'Alpha-Beta', { username: 'ann' }),
    item('bank-account', 'Savings', { accountNumber: '1234 5678' }),
    item('login', 'Mail 12 34'),
    item('login', 'Gmail', { username: 'bea' }),
    item('login', 'My mail', { website: 'mail.example.org' }),
    item('login', 'Beta', { username: 'alpha' }),
  ];
  const titles = (xs: ItemPlaintext[]) => xs.map((p) => p.overview.title);

  it.each([
    ['a word typed letter by letter, then deleted', ['m', 'ma', 'mai', 'mail', 'mai', 'ma']],
    ['a second word, then removed', ['mail', 'mail ', 'mail 1', 'mail 12', 'mail 1', 'mail']],
    // "-" matches only texts with a hyphen; "-1" also matches the digits of the number and of
    // the title written with spaces, which "-" never saw.
    ['hyphens, then digits after them', ['-', '-1', '-12', '-1234']],
    ['digits with hyphens and without', ['12', '12-', '12-3', '12-34', '123', '1234']],
    ['a word that is no longer an extension', ['mail', 'ail', 'gmail', 'mail']],
    ['words in another order, then joined', ['beta alpha', 'alpha beta', 'alpha-beta']],
    ['a text that matches nothing, then one that does', ['zzz', 'zzzz', 'a']],
  ])('%s', (_name, texts) => {
    const search = listSearcher(list, (p) => p);
    for (const text of texts) {
      expect(titles(search(text)), text).toEqual(titles(rankBySearch(list, text, (p) => p)));
    }
  });

  it('gives back the same array for a text searched a moment ago, and a copy for a blank one', () => {
    const search = listSearcher(list, (p) => p);
    const first = search('mail');
    search('mail 1');
    expect(search('MAIL')).toBe(first);
    const blank = search('  ');
    expect(blank).toEqual(list);
    expect(blank).not.toBe(list);
  });
});

describe('refFromPlain', () => {
  it.each<[string, ItemPlaintext, { username: string; origin: string }]>([
    [
      'login',
      item('login', 'L', { username: 'u', website: 'x.org' }),
      { username: 'u', origin: 'x.org' },
    ],
    [
      'email account',
      item('email', 'E', { emailAddress: 'a@b.c' }),
      { username: 'a@b.c', origin: '' },
    ],
    [
      'identity email',
      item('identity', 'I', { email: 'i@d.e' }),
      { username: 'i@d.e', origin: '' },
    ],
    [
      'custom email field',
      item(
        'password',
        'P',
        {},
        {
          customFields: [
            { label: 'e', kind: 'email', value: '' },
            { label: 'f', kind: 'email', value: 'c@d.e' },
          ],
          overview: { title: 'P', monogram: 'P', url: 'kept.example' },
        },
      ),
      { username: 'c@d.e', origin: 'kept.example' },
    ],
    [
      'server url field first',
      item('server', 'S', { url: 'srv.example', providerWebsite: 'host.example' }),
      { username: '', origin: 'srv.example' },
    ],
  ])('%s', (_n, plain, want) => {
    expect(refFromPlain('id1', plain)).toEqual({ id: 'id1', title: plain.overview.title, ...want });
  });
});

describe('detectDuplicates', () => {
  const existing = [
    refFromPlain(
      'e1',
      item('login', 'GitHub', { username: 'Ann', website: 'https://github.com:8443/login' }),
    ),
    refFromPlain('e2', item('login', 'Shop', { username: 'ann', website: 'www.shop.example' })),
    refFromPlain('e3', item('secure-note', '')),
  ];
  const imp = (plain: ItemPlaintext) => ({ dedupeKey: dedupeKeyOfPlain(plain), plain });

  it('matches on normalised title, username and host with port', () => {
    const a = imp(item('login', '  github ', { username: 'ANN', website: 'github.com:8443' }));
    const b = imp(item('login', 'GitHub', { username: 'ann', website: 'github.com' }));
    const c = imp(item('login', 'Shop', { username: 'ann', website: 'shop.example' }));
    const d = imp(item('secure-note', ''));
    const e = imp(
      item('login', 'GitHub', { username: 'ann', website: 'https://github.com:8443/other' }),
    );
    expect(detectDuplicates([a, b, c, d, e], existing)).toEqual([
      { dedupeKey: a.dedupeKey, title: '  github ', existingId: 'e1' },
      { dedupeKey: e.dedupeKey, title: 'GitHub', existingId: 'e1' },
    ]);
  });

  it('lets a later existing reference with the same key win', () => {
    const twin = refFromPlain(
      'e4',
      item('login', 'Shop', { username: 'ANN', website: 'https://www.shop.example' }),
    );
    const c = imp(item('login', 'shop', { username: 'ann', website: 'www.shop.example/x' }));
    expect(detectDuplicates([c], [...existing, twin]).map((m) => m.existingId)).toEqual(['e4']);
  });
});

describe('host of a web address', () => {
  // What the URL parser makes of each address; the quick reading of plain ones must agree.
  const byParser = (a: string) => {
    const s = a.trim();
    if (s === '') return '';
    try {
      return new URL(s.includes('://') ? s : `https://${s}`).host.toLowerCase();
    } catch {
      return s.toLowerCase();
    }
  };
  it.each([
    'Example.COM',
    'https://www.Example.com/login?x=1',
    'http://example.com#frag',
    'HTTPS://sub.example.co.uk/',
    'example.com:8443/path',
    'https://example.com:443/',
    'http://example.com:80',
    'localhost',
    'http://192.168.0.1/admin',
    '10.0.0.1',
    'example.0x1f',
    'host.123',
    'xn--bcher-kva.example',
    'bücher.example',
    'user:pw@example.com',
    'ftp://files.example.com/x',
    'example.com/redirect?to=https://other.example',
    '  spaced.example.com  ',
    'exa mple.com',
    'a..b.com',
    '-dash-.example',
    'example.com\\path',
  ])('%j', (address) => {
    expect(dedupeHost(address)).toBe(byParser(address));
  });

  it('search reads the same host without "www." and without the port', () => {
    const withUrl = (url: string) => ({
      ...newItemFromTemplate('password', 'X'),
      overview: { title: 'X', monogram: 'X', url },
    });
    expect(searchScore(withUrl('https://www.Shop.example/x'), 'shop.example')).toBe(70);
    expect(searchScore(withUrl('shop.example:8080/x'), 'shop.example')).toBe(70);
    expect(searchScore(withUrl('https://www.0x1f/'), '31')).toBe(0);
  });
});
