import { describe, expect, it } from 'vitest';
import { buildPlainFromDraft } from './build';
import { customs, filled } from '../../testing/import-fixtures';
import type { ImportDraft } from './types';

const draft = (over: Partial<ImportDraft>): ImportDraft => ({
  category: 'login',
  title: 'T',
  fields: [],
  tags: [],
  favorite: false,
  ...over,
});

describe('buildPlainFromDraft', () => {
  it('fills each template key once and keeps everything else as custom fields', () => {
    const plain = buildPlainFromDraft(
      draft({
        fields: [
          { key: 'username', label: 'Username', value: 'first' },
          { key: 'username', label: 'Username', value: 'second', kind: 'text' },
          { key: 'cardholder', label: '', value: 'not a login key' },
          { key: 'extra', label: '', value: 'x' },
          { label: '', value: 'no label', kind: 'text' },
          { label: 'API token', value: 'guessed', section: 'Ignored' },
        ],
      }),
    );
    expect(filled(plain)).toEqual({ username: 'first' });
    expect(customs(plain)).toEqual([
      ['Username', 'text', 'second'],
      ['cardholder', 'text', 'not a login key'],
      ['extra', 'text', 'x'],
      ['Field', 'text', 'no label'],
      ['API token', 'concealed', 'guessed'],
    ]);
  });

  it('adds extra addresses and imported timestamps after the fields', () => {
    const plain = buildPlainFromDraft(
      draft({
        fields: [{ label: 'Note', value: 'n', kind: 'multiline' }],
        extraUrls: ['https://a.example', '', 'https://b.example'],
        createdAt: '2020-01-01T00:00:00.000Z',
        updatedAt: '2021-01-01T00:00:00.000Z',
      }),
    );
    expect(customs(plain)).toEqual([
      ['Note', 'multiline', 'n'],
      ['Website', 'url', 'https://a.example'],
      ['Website', 'url', 'https://b.example'],
      ['Created (imported)', 'date', '2020-01-01T00:00:00.000Z'],
      ['Modified (imported)', 'date', '2021-01-01T00:00:00.000Z'],
    ]);
  });

  it('trims tags, drops blanks and repeats, and keeps the favourite flag', () => {
    const plain = buildPlainFromDraft(draft({ tags: [' a ', '', 'b', 'a', '  '], favorite: true }));
    expect(plain.tags).toEqual(['a', 'b']);
    expect(plain.favorite).toBe(true);
  });

  it.each([
    ['', 'Login', 'LO'],
    ['Bank of Mars', 'Bank of Mars', 'BO'],
  ])('title %j gives the overview title %j', (title, expected, monogram) => {
    const plain = buildPlainFromDraft(draft({ title }));
    expect([plain.overview.title, plain.overview.monogram]).toEqual([expected, monogram]);
  });

  it('derives the overview from the filled values', () => {
    const plain = buildPlainFromDraft(
      draft({
        category: 'credit-card',
        fields: [
          { key: 'cardholder', label: 'Cardholder', value: 'Ada' },
          { key: 'number', label: 'Number', value: '4111 1111 1111 1111' },
        ],
      }),
    );
    expect(plain.templateId).toBe('credit-card');
    expect(plain.overview.subtitle).toBe('4111 \u2022\u2022\u2022\u2022 1111');
  });

  it('fails for a category without a template', () => {
    expect(() => buildPlainFromDraft(draft({ category: 'note' }))).toThrow(
      'Unknown template id: note',
    );
  });
});
