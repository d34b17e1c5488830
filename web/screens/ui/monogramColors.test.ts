import { describe, expect, it } from 'vitest';
import { monogramColors, monogramHue } from './monogramColors';

describe('monogramColors', () => {
  // The hash is Java's String.hashCode; known values: "hello" is 99162322, and
  // "polygenelubricants" is the most negative 32-bit integer, whose absolute value needs 64 bits.
  it.each([
    ['hello', 310], // 99162322 % 12 = 10
    ['polygenelubricants', 12], // 2147483648 % 12 = 8
    ['?', 190], // 63 % 12 = 3
  ])('gives %s the hue %i', (title, hue) => {
    expect(monogramHue(title)).toBe(hue);
  });

  it('ignores case and surrounding blanks, and colours an empty title as "?"', () => {
    expect(monogramColors('  HeLLo ')).toEqual(monogramColors('hello'));
    expect(monogramColors('')).toEqual(monogramColors('?'));
    expect(monogramColors('   ')).toEqual(monogramColors('?'));
  });

  it('derives the three colours from the hue', () => {
    expect(monogramColors('hello')).toEqual({
      background: 'oklch(0.62 0.16 310 / 0.16)',
      foreground: 'oklch(0.82 0.12 310)',
      solid: 'oklch(0.7 0.17 310)',
    });
  });
});
