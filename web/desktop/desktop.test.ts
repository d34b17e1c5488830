// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  forgetDevice,
  initDesktopLockBridge,
  invokeHost,
  isDesktop,
  KeychainTokenStorage,
  rememberedEmail,
  rememberedSecretKey,
  rememberSecretKey,
  secureStore,
} from './index';
import { installFakeHost, removeFakeHost, type FakeHost } from '../testing/fake-host';

afterEach(() => {
  removeFakeHost();
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('host detection and command calls', () => {
  it('follows the presence of the bridge object at every call', async () => {
    expect(isDesktop()).toBe(false);
    await expect(invokeHost('secure_list')).rejects.toThrow();
    installFakeHost();
    expect(isDesktop()).toBe(true);
    expect(await invokeHost('secure_list')).toEqual([]);
    removeFakeHost();
    expect(isDesktop()).toBe(false);
  });

  it('hands back the CommandError rejection unchanged', async () => {
    installFakeHost();
    await expect(invokeHost('secure_get', { key: 'AUK' })).rejects.toEqual({
      message: "secure_store: key 'AUK' is not an allowed secret name",
    });
  });

  it('lets secure storage failures through', async () => {
    const host = installFakeHost();
    host.failWith = "Couldn't access platform secure storage: locked";
    await expect(secureStore.get('email')).rejects.toEqual({ message: host.failWith });
    await expect(secureStore.set('email', 'x')).rejects.toEqual({ message: host.failWith });
  });
});

describe('KeychainTokenStorage', () => {
  let host: FakeHost;
  const storage = new KeychainTokenStorage();
  beforeEach(() => {
    host = installFakeHost();
  });

  it('round-trips the expiry as decimal text', async () => {
    await storage.setTokens({
      accessToken: 'a',
      refreshToken: 'r',
      accessExpiresAt: 1765884000123,
    });
    expect(host.store.get('accessExpiresAt')).toBe('1765884000123');
    expect(await storage.getTokens()).toEqual({
      accessToken: 'a',
      refreshToken: 'r',
      accessExpiresAt: 1765884000123,
    });
  });

  it.each([
    [
      'both tokens, no expiry',
      { accessToken: 'a', refreshToken: 'r' },
      { accessToken: 'a', refreshToken: 'r', accessExpiresAt: 0 },
    ],
    [
      'both tokens, empty expiry',
      { accessToken: 'a', refreshToken: 'r', accessExpiresAt: '' },
      { accessToken: 'a', refreshToken: 'r', accessExpiresAt: 0 },
    ],
    ['only the refresh token', { refreshToken: 'r', accessExpiresAt: '5' }, null],
    ['an empty access token', { accessToken: '', refreshToken: 'r' }, null],
    ['nothing', {}, null],
  ])('reads %s', async (_label, entries, expected) => {
    for (const [k, v] of Object.entries(entries)) host.store.set(k, v);
    expect(await storage.getTokens()).toEqual(expected);
  });

  it('clears only the three token keys', async () => {
    host.store.set('secretKey', 'QX-1');
    await storage.setTokens({ accessToken: 'a', refreshToken: 'r', accessExpiresAt: 1 });
    await storage.clear();
    expect([...host.store.keys()]).toEqual(['secretKey']);
    expect(await storage.getTokens()).toBeNull();
  });

  it('rejects when the keyring fails', async () => {
    host.failWith = 'Platform secure storage failure: boom';
    await expect(storage.getTokens()).rejects.toEqual({ message: host.failWith });
    await expect(
      storage.setTokens({ accessToken: 'a', refreshToken: 'r', accessExpiresAt: 1 }),
    ).rejects.toEqual({ message: host.failWith });
    await expect(storage.clear()).rejects.toEqual({ message: host.failWith });
  });
});

describe('device memory', () => {
  it('desktop: stores the email trimmed and lower-cased, and forgetting ends the session', async () => {
    const host = installFakeHost();
    await rememberSecretKey('  Alice@Example.COM \n', 'QX-ABCDEF-ABCDEF-ABCDE-ABCDE-ABCDE');
    expect(await rememberedEmail()).toBe('alice@example.com');
    expect(await rememberedSecretKey()).toBe('QX-ABCDEF-ABCDEF-ABCDE-ABCDE-ABCDE');
    await new KeychainTokenStorage().setTokens({
      accessToken: 'a',
      refreshToken: 'r',
      accessExpiresAt: 1,
    });
    await forgetDevice();
    expect(host.store.size).toBe(0);
    expect(await new KeychainTokenStorage().getTokens()).toBeNull();
    expect(localStorage.length).toBe(0);
  });

  it('desktop: never raises when the keyring fails', async () => {
    const host = installFakeHost();
    host.failWith = "Couldn't access platform secure storage: no service";
    await expect(rememberSecretKey('a@b.c', 'k')).resolves.toBeUndefined();
    await expect(rememberedSecretKey()).resolves.toBeNull();
    await expect(rememberedEmail()).resolves.toBeNull();
    host.invoke = async () => {
      throw { message: 'gone' };
    };
    await expect(forgetDevice()).resolves.toBeUndefined();
  });

  it('browser: falls back to local storage', async () => {
    await rememberSecretKey(' Bob@Example.com', 'QX-K');
    expect(localStorage.getItem('ryn.device.email')).toBe('bob@example.com');
    expect(localStorage.getItem('ryn.device.secretKey')).toBe('QX-K');
    expect(await rememberedEmail()).toBe('bob@example.com');
    expect(await rememberedSecretKey()).toBe('QX-K');
    localStorage.setItem('other', 'kept');
    await forgetDevice();
    expect(await rememberedSecretKey()).toBeNull();
    expect(await rememberedEmail()).toBeNull();
    expect(localStorage.getItem('other')).toBe('kept');
  });

  it('browser: a failing local storage reads as empty and skips writes', async () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    vi.spyOn(Storage.prototype, 'removeItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    await expect(rememberSecretKey('a@b.c', 'k')).resolves.toBeUndefined();
    await expect(rememberedSecretKey()).resolves.toBeNull();
    await expect(rememberedEmail()).resolves.toBeNull();
    await expect(forgetDevice()).resolves.toBeUndefined();
  });
});

describe('lock bridge', () => {
  it('calls back once per host event and stops after unsubscribing', async () => {
    const host = installFakeHost();
    const onLock = vi.fn();
    const stop = await initDesktopLockBridge(onLock);
    host.emit('ryn://lock', null);
    host.emit('ryn://lock', { ignored: true });
    host.emit('ryn://other');
    expect(onLock).toHaveBeenCalledTimes(2);
    expect(onLock).toHaveBeenCalledWith();
    stop();
    stop();
    host.emit('ryn://lock');
    expect(onLock).toHaveBeenCalledTimes(2);
    expect(host.listenerCount('ryn://lock')).toBe(0);
  });

  it('does nothing in a plain browser', async () => {
    const onLock = vi.fn();
    const stop = await initDesktopLockBridge(onLock);
    expect(() => stop()).not.toThrow();
    expect(onLock).not.toHaveBeenCalled();
  });
});
