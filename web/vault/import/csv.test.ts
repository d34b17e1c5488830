import { describe, expect, it } from 'vitest';
import { readCsv, splitCsvRecords } from './csv';

describe('splitCsvRecords', () => {
  it.each([
    [
      'plain fields',
      'a,b\nc,d',
      [
        ['a', 'b'],
        ['c', 'd'],
      ],
    ],
    [
      'CRLF line ends',
      'a,b\r\nc,d\r\n',
      [
        ['a', 'b'],
        ['c', 'd'],
      ],
    ],
    [
      'lone CR line ends',
      'a,b\rc,d\r',
      [
        ['a', 'b'],
        ['c', 'd'],
      ],
    ],
    ['mixed line ends', 'a\rb\r\nc\nd', [['a'], ['b'], ['c'], ['d']]],
    [
      'byte order mark is skipped',
      '\ufeffa,b\n1,2',
      [
        ['a', 'b'],
        ['1', '2'],
      ],
    ],
    ['quoted comma', 'x\n"one, two"', [['x'], ['one, two']]],
    ['quoted line breaks of every kind', '"a\nb\r\nc\rd",e', [['a\nb\r\nc\rd', 'e']]],
    ['doubled quotes stand for one', '"say ""hi""",x', [['say "hi"', 'x']]],
    ['text after the closing quote continues the field', '"ab"cd,e', [['abcd', 'e']]],
    ['a quote may open mid-field', 'ab"c,d"e,f', [['abc,de', 'f']]],
    ['empty quoted field', '"",x', [['', 'x']]],
    ['lone empty quoted record at the end counts', 'h\n""', [['h'], ['']]],
    [
      'trailing comma gives an empty last field',
      'a,\nb,',
      [
        ['a', ''],
        ['b', ''],
      ],
    ],
    ['unterminated quote runs to the end', 'a,"b\nc', [['a', 'b\nc']]],
    ['a trailing empty line is not a record', 'a\n', [['a']]],
    ['an empty line in the middle is a record', 'a\n\nb', [['a'], [''], ['b']]],
    ['empty input', '', []],
    ['only a byte order mark', '\ufeff', []],
  ])('%s', (_name, text, expected) => {
    expect(splitCsvRecords(text)).toEqual(expected);
  });
});

describe('readCsv', () => {
  const rows = (text: string) => readCsv(text).rows.map((r) => Object.fromEntries(r));

  it('trims headers and maps each record onto them', () => {
    const t = readCsv(' name , url \nGitLab, https://x \n');
    expect(t.headers).toEqual(['name', 'url']);
    expect(t.rows.map((r) => Object.fromEntries(r))).toEqual([
      { name: 'GitLab', url: ' https://x ' },
    ]);
  });

  it('pads short records and names surplus columns by position', () => {
    expect(rows('a,b\n1\n1,2,3,4')).toEqual([
      { a: '1', b: '' },
      { a: '1', b: '2', column_3: '3', column_4: '4' },
    ]);
  });

  it('skips records whose fields are all blank', () => {
    expect(rows('a,b\n , \n,\n\n1,2')).toEqual([{ a: '1', b: '2' }]);
  });

  it('lets the later of two equal headers win but keeps the first position', () => {
    const t = readCsv('x,y,x\n1,2,3');
    expect([...t.rows[0]]).toEqual([
      ['x', '3'],
      ['y', '2'],
    ]);
  });

  it('gives no headers and no records for empty input, and no records for a header only', () => {
    expect(readCsv('')).toEqual({ headers: [], rows: [] });
    expect(readCsv('name,url\r\n')).toEqual({ headers: ['name', 'url'], rows: [] });
  });

  it('round-trips a value with a quoted comma, line break and doubled quotes', () => {
    const value = 'a, "quoted"\nsecond line';
    const cell = `"${value.replace(/"/g, '""')}"`;
    expect(rows(`notes,n\r\n${cell},1\r\n`)).toEqual([{ notes: value, n: '1' }]);
  });
});
