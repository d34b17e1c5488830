import { describe, expect, it } from 'vitest';
import { newItemFromTemplate } from '../catalog';
import { NO_RECOGNIZED_COLUMNS_WARNING } from './csv-sources';
import { parseImport } from './parse';
import { allItems, byTitle, customs, filled, fixture } from '../../testing/import-fixtures';

const SEP = '\u241f';
const BW_HEADER =
  'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp';
const LP_HEADER = 'url,username,password,totp,extra,name,grouping,fav';

describe('Bitwarden CSV', () => {
  const result = parseImport('bitwarden-csv', fixture('bitwarden.csv'));

  it('groups by folder in order of first appearance, blank folders into the root vault', () => {
    expect(result.vaults.map((v) => [v.sourceId, v.name, v.items.length])).toEqual([
      ['Work', 'Work', 2],
      ['__root__', 'Bitwarden Import', 2],
      ['Personal', 'Personal', 1],
    ]);
    expect(result.summary.totalItems).toBe(5);
    expect(result.summary.categoryCounts).toEqual({
      login: 2,
      'secure-note': 1,
      'credit-card': 1,
      identity: 1,
    });
    expect(result.warnings).toEqual([]);
  });

  it('fills a login from its columns, keeping quoted commas, line breaks and quotes', () => {
    const item = byTitle(result, 'GitLab');
    expect(item.category).toBe('login');
    expect(item.sourceCategory).toBe('login');
    expect(filled(item.plain)).toEqual({
      username: 'ada@example.com',
      password: 'p"ss,word',
      website: 'https://gitlab.example.com/users/sign_in',
      otp: 'JBSWY3DPEHPK3PXP',
    });
    expect(customs(item.plain)).toEqual([
      ['Note', 'multiline', 'Deploy notes, line one\nline two'],
    ]);
    expect(item.plain.favorite).toBe(true);
    expect(item.plain.tags).toEqual([]);
    expect(item.plain.overview).toEqual({
      title: 'GitLab',
      monogram: 'GI',
      subtitle: 'ada@example.com',
      url: 'https://gitlab.example.com/users/sign_in',
    });
    expect(item.dedupeKey).toBe(`gitlab${SEP}ada@example.com${SEP}gitlab.example.com`);
    expect(item.unknownCategory).toBe(false);
    expect(item.skippedAttachments).toEqual([]);
  });

  it('puts the notes of a secure note into its note field', () => {
    const item = byTitle(result, 'Wi-Fi at home');
    expect(item.category).toBe('secure-note');
    expect(item.sourceCategory).toBe('note');
    expect(filled(item.plain)).toEqual({ note: 'SSID: home\nPassword on the router' });
    expect(item.plain.customFields).toEqual([]);
    expect(item.sourceVaultId).toBe('__root__');
  });

  it('keeps login columns of a card as custom fields and reads the fields cell line by line', () => {
    const item = byTitle(result, 'Company Visa');
    expect(item.category).toBe('credit-card');
    expect(filled(item.plain)).toEqual({});
    expect(customs(item.plain)).toEqual([
      ['Website', 'url', 'https://bank.example'],
      ['Username', 'text', 'cardholder-user'],
      ['Password', 'concealed', 'cardpass'],
      ['PIN', 'concealed', '4321'],
      ['Field', 'text', 'a line without a colon'],
    ]);
    expect(item.plain.favorite).toBe(false);
  });

  it('names an item without a name "Untitled" and takes a bare secret as it is', () => {
    const item = byTitle(result, 'Untitled');
    expect(filled(item.plain)).toEqual({ website: 'example.org', otp: 'JBSWY3DPEHPK3PXP' });
    expect(item.plain.favorite).toBe(true);
    expect(item.dedupeKey).toBe(`untitled${SEP}${SEP}example.org`);
  });

  it('lays out every section of the template, empty where nothing was given', () => {
    const item = byTitle(result, 'Ada Lovelace');
    const blank = newItemFromTemplate('identity', 'Ada Lovelace');
    expect(item.plain.sections).toEqual(blank.sections);
    expect(item.plain.overview.title).toBe('Ada Lovelace');
  });

  it.each([
    ['', 'login', 'login'],
    ['LOGIN', 'login', 'login'],
    ['Note', 'secure-note', 'note'],
    ['card', 'credit-card', 'card'],
    ['identity', 'identity', 'identity'],
    ['sshkey', 'login', 'sshkey'],
  ])('type %j becomes %s with source category %j', (type, category, sourceCategory) => {
    const [item] = allItems(parseImport('bitwarden-csv', `${BW_HEADER}\n,,${type},X,,,,,,,\n`));
    expect([item.category, item.sourceCategory]).toEqual([category, sourceCategory]);
  });

  it.each([
    ['1', true],
    ['TRUE', true],
    ['yes', true],
    ['0', false],
    ['', false],
    ['y', false],
  ])('favorite %j → %s', (flag, favorite) => {
    const [item] = allItems(
      parseImport('bitwarden-csv', `${BW_HEADER}\n,${flag},login,X,,,,,,,\n`),
    );
    expect(item.plain.favorite).toBe(favorite);
  });

  it('keeps unknown columns with humanised labels and guessed kinds, in column order', () => {
    const csv = `name,login_fido2-credentials,recovery_email,reprompt,fields\nX,blob,a@b.c,1,"Label only:\n: value\n\n  "\n`;
    const [item] = allItems(parseImport('bitwarden-csv', csv));
    expect(customs(item.plain)).toEqual([
      ['Login fido2 credentials', 'text', 'blob'],
      ['Recovery email', 'email', 'a@b.c'],
      ['Label only', 'text', ''],
      ['Field', 'text', 'value'],
    ]);
  });
});

describe('LastPass CSV', () => {
  const result = parseImport('lastpass-csv', fixture('lastpass.csv'));

  it('groups by grouping and tells notes from logins by the url marker', () => {
    expect(result.vaults.map((v) => [v.sourceId, v.name, v.items.map((i) => i.category)])).toEqual([
      ['Email\\Personal', 'Email\\Personal', ['login']],
      ['Secure Notes', 'Secure Notes', ['secure-note']],
      ['__root__', 'LastPass Import', ['login']],
    ]);
  });

  it('maps a login, keeping extra as a custom "Notes" field', () => {
    const item = byTitle(result, 'Mail');
    expect(filled(item.plain)).toEqual({
      website: 'https://mail.example.com/login',
      username: 'ada',
      password: 'hunter2',
    });
    expect(customs(item.plain)).toEqual([['Notes', 'multiline', 'Recovery codes:\r\n1234, 5678']]);
    expect(item.plain.favorite).toBe(true);
    expect(item.sourceCategory).toBe('login');
    expect(item.dedupeKey).toBe(`mail${SEP}ada${SEP}mail.example.com`);
  });

  it('maps a secure note, whose dedupe key keeps the marker host', () => {
    const item = byTitle(result, 'Tax notes');
    expect(filled(item.plain)).toEqual({ note: 'SSN: 000-00-0000' });
    expect(item.plain.customFields).toEqual([]);
    expect(item.sourceCategory).toBe('note');
    expect(item.dedupeKey).toBe(`tax notes${SEP}${SEP}sn`);
  });

  it('stores only the secret of an otpauth link', () => {
    expect(filled(byTitle(result, 'Shop').plain).otp).toBe('ABCDEFGH');
  });

  it.each([
    ['http://sn', 'secure-note', { note: 'text' }, []],
    [' HTTPS://SN ', 'secure-note', { note: 'text' }, []],
    [
      'https://sn.example',
      'login',
      { website: 'https://sn.example' },
      [['Notes', 'multiline', 'text']],
    ],
    ['', 'login', {}, [['Notes', 'multiline', 'text']]],
  ])('url %j gives a %s', (url, category, expected, custom) => {
    const [item] = allItems(parseImport('lastpass-csv', `${LP_HEADER}\n${url},,,,text,N,,\n`));
    expect(item.category).toBe(category);
    expect(filled(item.plain)).toEqual(expected);
    expect(customs(item.plain)).toEqual(custom);
  });

  it('keeps a one-time password of a note as a custom field and extra columns after it', () => {
    const csv = `${LP_HEADER},api_key\nhttp://sn,u,p,secret,body,N,,,k\n`;
    const [item] = allItems(parseImport('lastpass-csv', csv));
    expect(filled(item.plain)).toEqual({ note: 'body' });
    expect(customs(item.plain)).toEqual([
      ['Username', 'text', 'u'],
      ['Password', 'concealed', 'p'],
      ['One-Time Password', 'totp', 'secret'],
      ['Api key', 'concealed', 'k'],
    ]);
  });
});

describe('generic CSV', () => {
  const result = parseImport('generic-csv', fixture('generic.csv'));

  it('puts everything into one vault and recognises Title and URL case-insensitively', () => {
    expect(result.vaults.map((v) => [v.sourceId, v.name, v.items.length])).toEqual([
      ['__root__', 'CSV Import', 3],
    ]);
    expect(result.warnings).toEqual([]);
    const router = byTitle(result, 'Router');
    expect(router.category).toBe('login');
    expect(filled(router.plain)).toEqual({ website: '192.168.1.1', password: 'admin' });
    expect(customs(router.plain)).toEqual([
      ['Notes', 'multiline', 'first boot'],
      ['Secret', 'concealed', 's3cr3t'],
    ]);
  });

  it('makes a row without url, username, password or one-time password a secure note', () => {
    const diary = byTitle(result, 'Diary');
    expect(diary.category).toBe('secure-note');
    expect(diary.sourceCategory).toBe('note');
  });

  it('does not read E-mail as a username, and titles by the url when the name is blank', () => {
    const forum = byTitle(result, 'https://forum.example');
    expect(filled(forum.plain)).toEqual({ website: 'https://forum.example', password: 'pw' });
    expect(customs(forum.plain)).toEqual([
      ['E mail', 'email', 'ada@example.com'],
      ['Phone', 'text', '555-0100'],
    ]);
    expect(forum.dedupeKey).toBe(`https://forum.example${SEP}${SEP}forum.example`);
  });

  it('takes each role from the first non-empty recognised column and keeps the others', () => {
    const csv =
      'user,Email,login,PWD,comment,otpauth\n,ada@x.org,ada,pw,note here,otpauth://totp/a?secret=ab%20c\n';
    const [item] = allItems(parseImport('generic-csv', csv));
    expect(item.plain.overview.title).toBe('ada@x.org');
    expect(filled(item.plain)).toEqual({ username: 'ada@x.org', password: 'pw', otp: 'ABC' });
    expect(customs(item.plain)).toEqual([
      ['Notes', 'multiline', 'note here'],
      ['Login', 'text', 'ada'],
    ]);
  });

  it('puts notes into the note field of a secure note', () => {
    const [item] = allItems(parseImport('generic-csv', 'title,notes\nPlan,step one\n'));
    expect(item.category).toBe('secure-note');
    expect(filled(item.plain)).toEqual({ note: 'step one' });
  });

  it.each([
    ['nothing recognised', 'foo,bar\n1,2\n', [NO_RECOGNIZED_COLUMNS_WARNING], 1],
    ['a header only, recognised', 'name,url\n', [], 0],
    ['a header only, nothing recognised', 'foo\n', [NO_RECOGNIZED_COLUMNS_WARNING], 0],
    ['empty file', '', [], 0],
  ])('%s', (_name, csv, warnings, count) => {
    const r = parseImport('generic-csv', csv);
    expect(r.warnings).toEqual(warnings);
    expect(r.summary.totalItems).toBe(count);
  });

  it('keeps every column as a custom field when nothing is recognised', () => {
    const [item] = allItems(parseImport('generic-csv', 'Site Key,expires_on\nabc,2030-01-01\n'));
    expect(item.category).toBe('secure-note');
    expect(item.plain.overview.title).toBe('Untitled');
    expect(customs(item.plain)).toEqual([
      ['Site Key', 'concealed', 'abc'],
      ['Expires on', 'date', '2030-01-01'],
    ]);
  });
});
