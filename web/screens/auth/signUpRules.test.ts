import { describe, expect, it } from 'vitest';
import { canCreate, plausibleEmail } from './SignUpFlow';

describe('sign-up enabling rules', () => {
  it.each([
    ['', false],
    ['ann', false],
    ['ann@example', false],
    ['@.', false],
    ['a@b.c', true],
    ['  a@b.c  ', true],
    ['ann smith@example.com', true],
    ['x a@b.c y', true],
  ])('email %j may continue: %s', (email, ok) => {
    expect(plausibleEmail(email)).toBe(ok);
  });

  it.each([
    ['123456789', '123456789', false],
    ['1234567890', '1234567890', true],
    ['aaaaaaaaaa', 'aaaaaaaaaa', true], // weak but long enough
    ['1234567890', '123456789', false],
    ['', '', false],
    ['😀😀😀😀😀', '😀😀😀😀😀', true], // ten UTF-16 code units
    ['😀😀😀😀', '😀😀😀😀', false],
  ])('%j confirmed by %j may create: %s', (password, confirmation, ok) => {
    expect(canCreate(password, confirmation)).toBe(ok);
  });
});
