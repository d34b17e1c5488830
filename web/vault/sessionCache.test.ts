import { describe, expect, it } from 'vitest';
import { MemoryStorage } from '../testing/fake-platform';
import { SESSION_CACHE_KEY } from '../storedNames';
import { SessionCache } from './sessionCache';

const TOKENS = { accessToken: 'a', refreshToken: 'r', accessExpiresAt: 42 };
const AUK = new Uint8Array([1, 2, 3]);

describe('the session cache keeps the device the session signed in as', () => {
  it.each([
    ['with a device', 'dev-1', { deviceId: 'dev-1' }],
    ['without one', null, {}],
  ] as const)('%s', (_n, deviceId, extra) => {
    const storage = new MemoryStorage();
    const cache = new SessionCache(storage, () => false);
    cache.write(AUK, TOKENS, deviceId);
    expect(cache.read()).toEqual({ auk: 'AQID', ...TOKENS, ...extra });
  });

  it('still reads a cache written before devices were kept, and drops a damaged device', () => {
    const storage = new MemoryStorage();
    const cache = new SessionCache(storage, () => false);
    storage.setItem(SESSION_CACHE_KEY, JSON.stringify({ auk: 'AQID', ...TOKENS }));
    expect(cache.read()).toEqual({ auk: 'AQID', ...TOKENS });
    storage.setItem(SESSION_CACHE_KEY, JSON.stringify({ auk: 'AQID', ...TOKENS, deviceId: 7 }));
    expect(cache.read()).toBeNull();
    expect(storage.getItem(SESSION_CACHE_KEY)).toBeNull();
  });
});
