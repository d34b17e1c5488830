// Engine behaviour that needs no service: start-up restore decisions, the auto-lock setting,
// the clipboard helper, the desktop lock subscription and the guards of locked operations.
import { describe, expect, it } from 'vitest';
import { MemoryTokenStorage } from '../api';
import { VaultEngine, type EngineApi } from './engine';
import { flush, testPlatform } from '../testing/fake-platform';

const CACHE = 'quillox.session.v1';

function unusedApi(): EngineApi & { calls: string[] } {
  const calls: string[] = [];
  return new Proxy({ calls } as EngineApi & { calls: string[] }, {
    get(target, prop) {
      if (prop === 'calls') return calls;
      if (prop === 'then') return undefined;
      return async () => {
        calls.push(String(prop));
        throw new Error('service unreachable');
      };
    },
  });
}

function engineWith(
  opts: {
    desktop?: boolean;
    cache?: string | null;
    autolock?: [string | null, string | null];
  } = {},
) {
  const t = testPlatform();
  if (opts.cache !== undefined && opts.cache !== null) t.sessionStorage.setItem(CACHE, opts.cache);
  if (opts.autolock) {
    const [chosen, minutes] = opts.autolock;
    if (chosen !== null) t.localStorage.setItem('ryn.autolock.chosen', chosen);
    if (minutes !== null) t.localStorage.setItem('ryn.autolock.minutes', minutes);
  }
  const api = unusedApi();
  const tokens = new MemoryTokenStorage();
  let lockListener: (() => void) | null = null;
  let unsubscribed = 0;
  const engine = new VaultEngine({
    api,
    tokenStorage: tokens,
    platform: t.platform,
    isDesktop: () => opts.desktop ?? false,
    lockBridge: async (cb) => {
      lockListener = cb;
      return () => {
        unsubscribed++;
        lockListener = null;
      };
    },
  });
  return {
    ...t,
    api,
    tokens,
    engine,
    fireLock: () => lockListener?.(),
    unsubscribed: () => unsubscribed,
  };
}

describe('start-up restore', () => {
  const goodCache = JSON.stringify({
    auk: 'AAAA',
    accessToken: 'a',
    refreshToken: 'r',
    accessExpiresAt: 1,
  });

  it('starts in "restoring"', () => {
    expect(engineWith().engine.getState().lockState).toBe('restoring');
  });

  it('inside the desktop host locks without looking at the session cache', async () => {
    const t = engineWith({ desktop: true, cache: goodCache });
    await t.engine.start();
    expect(t.engine.getState().lockState).toBe('locked');
    expect(t.api.calls).toEqual([]);
    expect(t.sessionStorage.getItem(CACHE)).toBe(goodCache);
  });

  it.each([
    [
      'expiry as a string',
      JSON.stringify({ auk: 'AAAA', accessToken: 'a', refreshToken: 'r', accessExpiresAt: '1' }),
    ],
    [
      'missing refresh token',
      JSON.stringify({ auk: 'AAAA', accessToken: 'a', accessExpiresAt: 1 }),
    ],
    ['not JSON', '{oops'],
    ['JSON null', 'null'],
  ])('discards a cache with %s', async (_n, cache) => {
    const t = engineWith({ cache });
    await t.engine.start();
    expect(t.engine.getState().lockState).toBe('locked');
    expect(t.sessionStorage.getItem(CACHE)).toBeNull();
    expect(t.api.calls).toEqual([]);
  });

  it('locks, clears the tokens and removes the cache when the cached session does not open', async () => {
    const t = engineWith({ cache: goodCache });
    await t.engine.start();
    expect(t.api.calls).toEqual(['account']);
    expect(t.engine.getState()).toMatchObject({ lockState: 'locked', syncing: false });
    expect(await t.tokens.getTokens()).toBeNull();
    expect(t.sessionStorage.getItem(CACHE)).toBeNull();
  });

  it('runs once per engine', async () => {
    const t = engineWith({ cache: goodCache });
    await t.engine.start();
    t.engine.stop();
    await t.engine.start();
    expect(t.api.calls).toEqual(['account']);
  });
});

describe('auto-lock setting', () => {
  it.each<[string, [string | null, string | null], number]>([
    ['nothing stored', [null, null], 10080],
    ['a chosen option', ['1', '60'], 60],
    ['a value that is not an option', ['1', '30'], 10080],
    ['a value never chosen', [null, '60'], 10080],
    ['a chosen flag other than "1"', ['true', '15'], 10080],
    ['an empty value', ['1', ''], 10080],
  ])('%s', (_n, autolock, minutes) => {
    expect(engineWith({ autolock }).engine.getState().autoLockMinutes).toBe(minutes);
  });

  it('stores a new limit under both keys', () => {
    const t = engineWith();
    t.engine.setAutoLockMinutes(15);
    expect(t.engine.getState().autoLockMinutes).toBe(15);
    expect(t.localStorage.getItem('ryn.autolock.minutes')).toBe('15');
    expect(t.localStorage.getItem('ryn.autolock.chosen')).toBe('1');
  });
});

describe('clipboard helper', () => {
  it('copies, notifies and clears its own text after 30 seconds', async () => {
    const t = engineWith();
    await t.engine.copyToClipboard('s3cret', 'Password copied');
    expect(t.clipboard.text).toBe('s3cret');
    expect(t.notifier.log).toEqual([
      'success: Password copied to clipboard | Clears automatically in 30 seconds.',
    ]);
    t.clock.advance(29_999);
    await flush();
    expect(t.clipboard.text).toBe('s3cret');
    t.clock.advance(1);
    await flush();
    expect(t.clipboard.text).toBe('');
  });

  it('uses "Copied" as the default label', async () => {
    const t = engineWith();
    await t.engine.copyToClipboard('x');
    expect(t.notifier.log).toEqual([
      'success: Copied to clipboard | Clears automatically in 30 seconds.',
    ]);
  });

  it('a second copy cancels the first clear', async () => {
    const t = engineWith();
    await t.engine.copyToClipboard('first');
    t.clock.advance(20_000);
    await t.engine.copyToClipboard('second');
    t.clock.advance(10_000);
    await flush();
    expect(t.clipboard.text).toBe('second');
    t.clock.advance(20_000);
    await flush();
    expect(t.clipboard.text).toBe('');
  });

  it('leaves foreign clipboard content alone', async () => {
    const t = engineWith();
    await t.engine.copyToClipboard('mine');
    t.clipboard.text = 'copied elsewhere';
    t.clock.advance(30_000);
    await flush();
    expect(t.clipboard.text).toBe('copied elsewhere');
  });

  it('clears anyway when the clipboard cannot be read', async () => {
    const t = engineWith();
    await t.engine.copyToClipboard('mine');
    t.clipboard.text = 'unknown';
    t.clipboard.failRead = true;
    t.clock.advance(30_000);
    await flush();
    expect(t.clipboard.text).toBe('');
  });

  it('reports an unavailable clipboard and schedules nothing', async () => {
    const t = engineWith();
    t.clipboard.failWrite = true;
    await t.engine.copyToClipboard('mine');
    expect(t.notifier.log).toEqual(['error: Clipboard unavailable']);
    expect(t.clock.pending()).toBe(0);
  });

  it('still clears after the vault locks', async () => {
    const t = engineWith();
    await t.engine.copyToClipboard('mine');
    await t.engine.lock();
    t.clock.advance(30_000);
    await flush();
    expect(t.clipboard.text).toBe('');
  });
});

describe('desktop lock bridge', () => {
  it('locks on the host event and unsubscribes when stopped', async () => {
    const t = engineWith({ desktop: true });
    await t.engine.start();
    await flush();
    t.fireLock();
    expect(t.engine.getState().lockState).toBe('locked');
    t.engine.stop();
    expect(t.unsubscribed()).toBe(1);
  });
});

describe('operations while locked', () => {
  it.each<[string, (e: VaultEngine) => Promise<unknown>, string]>([
    ['revealSecretKey', (e) => e.revealSecretKey('pw'), 'Vault is locked'],
    [
      'enableBiometricUnlock',
      (e) => e.enableBiometricUnlock(),
      'Unlock your vault before enabling biometric unlock',
    ],
    ['createVault', (e) => e.createVault('x'), 'Locked'],
    ['createOrgVault', (e) => e.createOrgVault('o', 'x'), 'Locked'],
    ['updateItem', (e) => e.updateItem('nope', {} as never), 'Item not found'],
    ['createItem', (e) => e.createItem('login', 'nope'), 'Vault not found'],
  ])('%s fails with its message', async (_n, op, message) => {
    const t = engineWith();
    await expect(op(t.engine)).rejects.toThrow(message);
    expect(t.api.calls).toEqual([]);
  });

  it('deleteAccount without a known email reports the locked outcome', async () => {
    const t = engineWith();
    expect(await t.engine.deleteAccount({ masterPassword: 'p', secretKey: 's' })).toEqual({
      ok: false,
      reason: 'unauthorized',
      message: 'Vault is locked',
    });
  });

  it.each<[string, (e: VaultEngine) => Promise<unknown>]>([
    ['toggleFavorite', (e) => e.toggleFavorite('nope')],
    ['archiveItem', (e) => e.archiveItem('nope', true)],
    ['trashItem', (e) => e.trashItem('nope')],
    ['restoreItem', (e) => e.restoreItem('nope')],
    ['renameVault', (e) => e.renameVault('nope', 'x')],
    ['refresh', (e) => e.sync()],
  ])('%s of an unknown id does nothing', async (_n, op) => {
    const t = engineWith();
    await expect(op(t.engine)).resolves.toBeUndefined();
    expect(t.api.calls).toEqual([]);
  });
});
