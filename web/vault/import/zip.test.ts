import { describe, expect, it } from 'vitest';
import { crc32, listZipEntries } from './zip';
import { buildZip } from '../../testing/zip-writer';

describe('crc32', () => {
  it.each([
    ['', 0x00000000],
    ['a', 0xe8b7be43],
    ['abc', 0x352441c2],
    ['123456789', 0xcbf43926],
    ['The quick brown fox jumps over the lazy dog', 0x414fa339],
  ])('%j', (text, expected) => {
    expect(crc32(new TextEncoder().encode(text))).toBe(expected);
  });
});

describe('listZipEntries', () => {
  it('reads names, methods and sizes from the central directory, ZIP64 or not', () => {
    const entries = [
      { name: 'export.attributes', data: '{}', method: 0 },
      { name: 'files/ünïcode name.txt', data: 'x'.repeat(1000), method: 8 },
    ];
    for (const zip64 of [false, true]) {
      const listed = listZipEntries(buildZip(entries, { zip64 }));
      expect(listed.map((e) => [e.name, e.method, e.uncompressedSize])).toEqual([
        ['export.attributes', 0, 2],
        ['files/ünïcode name.txt', 8, 1000],
      ]);
      expect(listed[1].compressedSize).toBeLessThan(1000);
    }
  });
});
