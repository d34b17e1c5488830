// @vitest-environment jsdom
import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { useExclusive } from './useExclusive';

function deferred() {
  let resolve!: () => void;
  let reject!: (err: Error) => void;
  const promise = new Promise<void>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('useExclusive', () => {
  it('refuses a second action while one runs, and takes the next one after it', async () => {
    const { result } = renderHook(() => useExclusive());
    const first = deferred();
    let ran = 0;
    let running!: Promise<void>;
    act(() => {
      running = result.current.exclusive(() => first.promise);
    });
    expect(result.current.busy).toBe(true);
    await act(() =>
      result.current.exclusive(async () => {
        ran++;
      }),
    );
    expect(ran).toBe(0);
    first.resolve();
    await act(() => running);
    expect(result.current.busy).toBe(false);
    await act(() =>
      result.current.exclusive(async () => {
        ran++;
      }),
    );
    expect(ran).toBe(1);
  });

  it('lets a failure through to the caller and is free again after it', async () => {
    const { result } = renderHook(() => useExclusive());
    const failing = deferred();
    let running!: Promise<void>;
    act(() => {
      running = result.current.exclusive(() => failing.promise);
    });
    failing.reject(new Error('refused'));
    await act(() => expect(running).rejects.toThrow('refused'));
    expect(result.current.busy).toBe(false);
    let ran = false;
    await act(() =>
      result.current.exclusive(async () => {
        ran = true;
      }),
    );
    expect(ran).toBe(true);
  });
});
