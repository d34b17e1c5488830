import { describe, expect, it } from 'vitest';
import { codeCharacters, matchesMaskedEmail } from './pageRules';

describe('typed address against the masked one', () => {
  it.each([
    ['alice@example.com', 'al***@example.com', true],
    ['  ALICE@Example.COM ', 'al***@example.com', true],
    ['alfred@example.com', 'al***@example.com', true],
    ['bob@example.com', 'al***@example.com', false],
    ['alice@example.org', 'al***@example.com', false],
    // Without a "*" the whole local part is the known prefix.
    ['alice@example.com', 'alice@example.com', true],
    ['alice2@example.com', 'alice@example.com', true],
    ['ali@example.com', 'alice@example.com', false],
    // No full stop after the at sign: never a match.
    ['alice@localhost', 'al***@localhost', false],
    ['', 'al***@example.com', false],
    ['alice@example.com', '', false],
    ['@example.com', '***@example.com', false],
    ['alice@example.com', 'al***', false],
  ])('%j against %j: %s', (typed, masked, match) => {
    expect(matchesMaskedEmail(typed, masked)).toBe(match);
  });
});

describe('authentication code', () => {
  it.each([
    ['123 456', '123456'],
    ['12-34-56', '123456'],
    ['abcd-efgh-ij', 'abcdefgh'],
    ['٣٤٥', ''],
  ])('%j is kept as %j', (typed, kept) => {
    expect(codeCharacters(typed)).toBe(kept);
  });
});
