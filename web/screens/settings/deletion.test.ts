import { describe, expect, it } from 'vitest';
import {
  canSubmitDeletion,
  deletionSecretKey,
  filterMfaInput,
  type DeletionForm,
} from './deletion';

const ready: DeletionForm = {
  masterPassword: 'pw',
  confirmation: 'DELETE',
  secretKey: '',
  mfaCode: '',
  secretKeyShown: false,
  mfaShown: false,
  working: false,
};

describe('when the deletion button is active', () => {
  it.each<[string, Partial<DeletionForm>, boolean]>([
    ['everything in place', {}, true],
    ['the word in lower case', { confirmation: 'delete' }, false],
    ['the word with blanks around it', { confirmation: '  DELETE ' }, true],
    ['a longer word', { confirmation: 'DELETED' }, false],
    ['no master password', { masterPassword: '' }, false],
    ['Secret Key asked for and blank', { secretKeyShown: true, secretKey: '  ' }, false],
    ['Secret Key asked for and typed', { secretKeyShown: true, secretKey: 'QX-1' }, true],
    ['code asked for and blank', { mfaShown: true }, false],
    ['code asked for and typed', { mfaShown: true, mfaCode: '123456' }, true],
    ['while working', { working: true }, false],
  ])('%s', (_name, patch, expected) => {
    expect(canSubmitDeletion({ ...ready, ...patch })).toBe(expected);
  });
});

describe('the Secret Key sent', () => {
  it.each<[string, boolean, string, string | null, string]>([
    ['the typed one when the field is shown', true, ' QX-TYPED ', 'QX-SAVED', 'QX-TYPED'],
    ['the saved one otherwise', false, '', 'QX-SAVED', 'QX-SAVED'],
    ['the typed one when the saved one has gone', false, 'QX-TYPED', null, 'QX-TYPED'],
    ['blank when there is neither', false, '', null, ''],
  ])('%s', (_name, shown, typed, saved, expected) => {
    expect(deletionSecretKey(shown, typed, saved)).toBe(expected);
  });
});

it('keeps only ASCII letters and digits of a typed code', () => {
  expect(filterMfaInput(' 12-34 ５6ab!')).toBe('12346ab');
});
