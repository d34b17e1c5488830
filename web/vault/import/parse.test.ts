import { describe, expect, it } from 'vitest';
import { NOT_UTF8, REPLACED_CHARACTERS_WARNING, parseImport } from './parse';
import { fixtureBytes } from '../../testing/import-fixtures';

const BW_HEADER =
  'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp';

describe('parseImport', () => {
  it('fails on an unknown source id', () => {
    expect(() => parseImport('keepass-xml', 'x')).toThrow(
      new Error('Unknown import source: keepass-xml'),
    );
  });

  it.each(['bitwarden-csv', 'lastpass-csv', 'generic-csv'])(
    '%s decodes bytes as UTF-8',
    (source) => {
      const text = 'name,username,login_username,url\nCafé ☕,zoë,zoë,\n';
      const fromBytes = parseImport(source, new TextEncoder().encode(text));
      expect(fromBytes).toEqual(parseImport(source, text));
      expect(fromBytes.vaults[0].items[0].plain.overview.title).toBe('Café ☕');
    },
  );

  it('reads a CSV file with a byte order mark the same as its text', () => {
    const bytes = fixtureBytes('bitwarden.csv');
    expect(bytes.subarray(0, 3)).toEqual(Uint8Array.from([0xef, 0xbb, 0xbf]));
    expect(parseImport('bitwarden-csv', bytes.slice().buffer).summary.totalItems).toBe(5);
  });

  it.each(['bitwarden-csv', 'lastpass-csv', 'generic-csv'])(
    '%s refuses bytes that are not UTF-8',
    (source) => {
      const bytes = Uint8Array.from([...new TextEncoder().encode('name\n'), 0xc3, 0x28, 0x0a]);
      expect(() => parseImport(source, bytes)).toThrow(new Error(NOT_UTF8));
    },
  );

  it('warns when text read by the page had invalid bytes replaced', () => {
    // What File.text() gives for the bytes "Caf", 0xE9, "": the invalid byte becomes U+FFFD.
    const text = new TextDecoder().decode(
      Uint8Array.from([...new TextEncoder().encode('name\nCaf'), 0xe9]),
    );
    const r = parseImport('generic-csv', text);
    expect(r.vaults[0].items[0].plain.overview.title).toBe('Caf\uFFFD');
    expect(r.warnings).toEqual([REPLACED_CHARACTERS_WARNING]);
    expect(parseImport('generic-csv', 'name\nCafé').warnings).toEqual([]);
  });

  it.each([
    ['bitwarden-csv', `${BW_HEADER}\r\n`],
    ['lastpass-csv', 'url,username,password,totp,extra,name,grouping,fav\n'],
    ['generic-csv', 'name,url\n'],
    ['bitwarden-csv', ''],
    ['lastpass-csv', '\ufeff'],
    ['generic-csv', '\n\n\r\n'],
  ])('%s gives zero items for %j', (source, text) => {
    const r = parseImport(source, text);
    expect(r.summary.totalItems).toBe(0);
    expect(r.vaults).toEqual([]);
    expect(r.summary.vaults).toEqual([]);
  });

  it('gives zero items for a 50 MB file that is one long line', () => {
    const r = parseImport('bitwarden-csv', 'x'.repeat(50 * 1024 * 1024));
    expect(r.summary.totalItems).toBe(0);
  });

  it('refuses a 50 MB file of binary data as text', () => {
    const junk = new Uint8Array(50 * 1024 * 1024);
    for (let i = 0; i < junk.length; i++) junk[i] = 0x80 + (i % 64);
    expect(() => parseImport('generic-csv', junk)).toThrow(new Error(NOT_UTF8));
  });

  it('keeps the source on the result and its summary', () => {
    const r = parseImport('lastpass-csv', 'url,name\nhttps://a.example,A\n');
    expect([r.source, r.summary.source]).toEqual(['lastpass-csv', 'lastpass-csv']);
    expect(r.summary.vaults).toEqual([
      { sourceId: '__root__', name: 'LastPass Import', itemCount: 1 },
    ]);
  });
});
