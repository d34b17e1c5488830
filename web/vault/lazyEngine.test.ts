// The stand-in that lets the page run before the engine has loaded: what it publishes at
// start, and that operations called early reach the engine once it is there.
import { describe, expect, it, vi } from 'vitest';
import { MemoryTokenStorage, VaultApiClient } from '../api';
import { VaultEngine } from './engine';
import { LazyEngine, startState, type StartFacts } from './lazyEngine';
import { browserPlatform, type KeyValueStorage } from './platform';

function memoryStorage(entries: Record<string, string> = {}): KeyValueStorage {
  const m = new Map(Object.entries(entries));
  return {
    getItem: (k) => m.get(k) ?? null,
    setItem: (k, v) => void m.set(k, v),
    removeItem: (k) => void m.delete(k),
  };
}

const refusing: KeyValueStorage = {
  getItem() {
    throw new Error('storage is disabled');
  },
  setItem() {},
  removeItem() {},
};

const CACHE = { 'quillox.session.v1': '{"auk":"x"}' };

function facts(over: Partial<StartFacts> = {}): StartFacts {
  return {
    isDesktop: () => false,
    sessionStorage: memoryStorage(),
    localStorage: memoryStorage(),
    ...over,
  };
}

// A real engine whose service is unreachable: nothing here needs an answer from it.
function newEngine(sessionStorage: KeyValueStorage = memoryStorage()) {
  const tokens = new MemoryTokenStorage();
  return new VaultEngine({
    api: new VaultApiClient({ baseUrl: 'http://127.0.0.1:9', storage: tokens }),
    tokenStorage: tokens,
    platform: { ...browserPlatform(), sessionStorage, events: null },
    isDesktop: () => false,
    lockBridge: async () => () => {},
    device: {
      rememberedSecretKey: async () => null,
      rememberedEmail: async () => null,
      forgetDevice: async () => {},
    },
  });
}

describe('startState', () => {
  it.each([
    [
      'the desktop host, even with a cache',
      facts({ isDesktop: () => true, sessionStorage: memoryStorage(CACHE) }),
      'locked',
    ],
    ['a browser without a cache', facts(), 'locked'],
    ['a browser with a cache', facts({ sessionStorage: memoryStorage(CACHE) }), 'restoring'],
    ['a browser whose storage refuses', facts({ sessionStorage: refusing }), 'locked'],
    ['a browser without session storage', facts({ sessionStorage: null }), 'locked'],
  ])('%s starts %s', (_, f, lockState) => {
    expect(startState(f).lockState).toBe(lockState);
  });

  it('reads the chosen auto-lock limit as the engine does', () => {
    const chosen = memoryStorage({ 'ryn.autolock.minutes': '60', 'ryn.autolock.chosen': '1' });
    expect(startState(facts({ localStorage: chosen })).autoLockMinutes).toBe(60);
    expect(startState(facts()).autoLockMinutes).toBe(10080);
  });
});

describe('LazyEngine', () => {
  it('publishes its start state until the engine has loaded, then the engine', async () => {
    const engine = newEngine();
    const lazy = new LazyEngine(async () => engine, startState(facts()));
    const seen: string[] = [];
    lazy.subscribe(() => seen.push(lazy.getState().lockState));
    lazy.start();
    expect(lazy.getState().lockState).toBe('locked');
    expect(lazy.current()).toBeNull();
    await lazy.load();
    expect(lazy.current()).toBe(engine);
    expect(lazy.getState()).toBe(engine.getState());
    // Started before it was published, the fresh engine never shows "restoring".
    expect(seen).not.toContain('restoring');
    expect(lazy.getState().lockState).toBe('locked');
    lazy.stop();
  });

  it('runs an operation called early on the engine once it has loaded, with its arguments', async () => {
    const engine = newEngine();
    const unlock = vi.spyOn(engine, 'unlock').mockResolvedValue({ mfaRequired: true } as never);
    const create = vi.fn(async () => engine);
    const lazy = new LazyEngine(create, startState(facts()));
    const before = lazy.operations.unlock;
    await expect(
      lazy.operations.unlock('a@example.com', 'pw', 'QX-KEY', '123456'),
    ).resolves.toEqual({
      mfaRequired: true,
    });
    expect(unlock).toHaveBeenCalledWith('a@example.com', 'pw', 'QX-KEY', '123456');
    // The published members keep their identity across the load.
    expect(lazy.operations.unlock).toBe(before);
    await lazy.operations.lock();
    expect(create).toHaveBeenCalledTimes(1);
  });

  it('passes the engine’s failure through to the caller', async () => {
    const lazy = new LazyEngine(async () => newEngine(), startState(facts()));
    await expect(lazy.operations.unlock('a@example.com', 'pw', 'QX-KEY')).rejects.toBeDefined();
  });

  it('tries a failed load again at the next call', async () => {
    const engine = newEngine();
    const create = vi
      .fn<() => Promise<VaultEngine>>()
      .mockRejectedValueOnce(new Error('chunk failed to load'))
      .mockResolvedValue(engine);
    const lazy = new LazyEngine(create, startState(facts()));
    await expect(lazy.operations.revealSecretKey('pw')).rejects.toThrow('chunk failed to load');
    // A setter neither throws nor leaves a rejection behind when the load fails.
    create.mockRejectedValueOnce(new Error('chunk failed to load'));
    expect(lazy.operations.clearAccountDeleted()).toBeUndefined();
    await new Promise((r) => setTimeout(r, 0));
    await expect(lazy.load()).resolves.toBe(engine);
    expect(create).toHaveBeenCalledTimes(3);
  });

  it('loads at once to reopen a cached session, and gives the sign-in when it cannot', async () => {
    const create = vi.fn(() => Promise.reject(new Error('offline')));
    const lazy = new LazyEngine(
      create,
      startState(facts({ sessionStorage: memoryStorage(CACHE) })),
    );
    expect(lazy.getState().lockState).toBe('restoring');
    const changed = new Promise<void>((r) => lazy.subscribe(r));
    lazy.start();
    expect(create).toHaveBeenCalledTimes(1);
    await changed;
    expect(lazy.getState().lockState).toBe('locked');
  });

  it('lets the engine restore a cached session it loaded for', async () => {
    // A damaged cache: the engine removes it and settles on "locked".
    const session = memoryStorage({ 'quillox.session.v1': 'not json' });
    const engine = newEngine(session);
    const lazy = new LazyEngine(async () => engine, startState(facts({ sessionStorage: session })));
    lazy.start();
    await lazy.load();
    await vi.waitFor(() => expect(lazy.getState().lockState).toBe('locked'));
    expect(session.getItem('quillox.session.v1')).toBeNull();
    lazy.stop();
  });

  it('uses a ready engine from the start and starts it with the stand-in', () => {
    const engine = newEngine();
    const start = vi.spyOn(engine, 'start');
    const create = vi.fn(async () => newEngine());
    const lazy = new LazyEngine(create, startState(facts()), engine);
    expect(lazy.current()).toBe(engine);
    expect(start).not.toHaveBeenCalled();
    lazy.start();
    expect(start).toHaveBeenCalledTimes(1);
    expect(create).not.toHaveBeenCalled();
    lazy.stop();
  });
});
