// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { PREFILL_STORAGE_KEY, stashPrefill, takePrefill } from './prefill';

describe('prefill stash', () => {
  afterEach(() => {
    vi.restoreAllMocks();
    sessionStorage.clear();
  });

  it('hands the text over once', () => {
    stashPrefill('line one\nline two');
    expect(sessionStorage.getItem(PREFILL_STORAGE_KEY)).toBe('line one\nline two');
    expect(takePrefill()).toBe('line one\nline two');
    expect(takePrefill()).toBe('');
    expect(sessionStorage.getItem(PREFILL_STORAGE_KEY)).toBeNull();
  });

  it('gives "" when nothing was stashed', () => {
    expect(takePrefill()).toBe('');
  });

  it('swallows storage failures on both sides', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(() => stashPrefill('x')).not.toThrow();
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('blocked', 'SecurityError');
    });
    expect(takePrefill()).toBe('');
  });
});
