// @vitest-environment jsdom
// The React binding in a DOM: timers are the test's (fake timers), page events are real DOM
// events, the service is the real one.
import { act, cleanup, render, renderHook } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import type { ReactNode } from 'react';
import { MemoryTokenStorage, VaultApiClient } from '../api';
import { startServer, type RunningServer } from '../testing/server';
import { VaultEngine } from './engine';
import { browserPlatform } from './platform';
import { VaultProvider, useVault, type VaultContextValue } from './provider';
import { FakeClipboard, RecordingNotifier } from '../testing/fake-platform';

// jsdom gives the page its own Uint8Array while the text encoder stays Node's; the crypto
// library checks byte arrays by the page's class, so encoded text is copied into it.
vi.hoisted(() => {
  const NodeTextEncoder = globalThis.TextEncoder;
  globalThis.TextEncoder = class extends NodeTextEncoder {
    override encode(input?: string): Uint8Array<ArrayBuffer> {
      return new Uint8Array(super.encode(input));
    }
  } as typeof TextEncoder;
});

let server: RunningServer;
let secretKey = '';
const EMAIL = 'binding@example.com';
const PASSWORD = 'correct horse battery staple';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function makeEngine() {
  const tokens = new MemoryTokenStorage();
  const real = new VaultApiClient({
    baseUrl: server?.url ?? 'http://127.0.0.1:9',
    storage: tokens,
  });
  const counts = { sync: 0 };
  const api = new Proxy(real, {
    get(target, prop, receiver) {
      const v = Reflect.get(target, prop, receiver);
      if (prop === 'syncV2')
        return (...args: Parameters<VaultApiClient['syncV2']>) => (
          counts.sync++,
          real.syncV2(...args)
        );
      return typeof v === 'function' ? v.bind(target) : v;
    },
  });
  const notifier = new RecordingNotifier();
  const clipboard = new FakeClipboard();
  const platform = { ...browserPlatform(notifier), clipboard };
  const engine = new VaultEngine({
    api,
    tokenStorage: tokens,
    platform,
    isDesktop: () => true,
    lockBridge: async () => () => {},
  });
  return { engine, counts, notifier, clipboard };
}

/** An engine unlocked with real timers, then handed to a provider running on fake timers. */
async function mounted() {
  const m = makeEngine();
  await m.engine.unlock(EMAIL, PASSWORD, secretKey);
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
  });
  let current: VaultContextValue | null = null;
  function Probe() {
    current = useVault();
    return null;
  }
  render(
    <VaultProvider engine={m.engine}>
      <Probe />
    </VaultProvider>,
  );
  const syncsBefore = m.counts.sync;
  return { ...m, vault: () => current!, syncs: () => m.counts.sync - syncsBefore };
}

async function tick(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function settle() {
  // Let requests that timers started finish on the real network.
  await act(async () => {
    for (let i = 0; i < 20; i++) await new Promise((r) => setImmediate(r));
  });
}

describe('useVault', () => {
  it('fails outside a provider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => renderHook(() => useVault())).toThrow(
      'useVault must be used within a VaultProvider',
    );
  });

  it('publishes its members in order', () => {
    const wrapper = ({ children }: { children: ReactNode }) => (
      <VaultProvider engine={makeEngine().engine}>{children}</VaultProvider>
    );
    const { result } = renderHook(() => useVault(), { wrapper });
    expect(Object.keys(result.current)).toEqual([
      'lockState',
      'email',
      'mfaEnabled',
      'setMfaEnabled',
      'autoLockMinutes',
      'setAutoLockMinutes',
      'vaults',
      'items',
      'orgs',
      'syncing',
      'register',
      'unlock',
      'completeAccountReset',
      'lock',
      'revealSecretKey',
      'biometricAvailable',
      'enableBiometricUnlock',
      'biometricUnlock',
      'disableBiometricUnlock',
      'savedSecretKey',
      'deleteAccount',
      'accountDeleted',
      'clearAccountDeleted',
      'createItem',
      'justCreatedItemId',
      'clearJustCreated',
      'updateItem',
      'toggleFavorite',
      'archiveItem',
      'trashItem',
      'restoreItem',
      'createVault',
      'renameVault',
      'createOrg',
      'createOrgVault',
      'importItems',
      'copyToClipboard',
      'refresh',
      'currentDeviceId',
      'opening',
    ]);
    // Inside the host there is no session to restore.
    expect(result.current.lockState).toBe('locked');
  });
});

describe('with the service', () => {
  beforeAll(async () => {
    server = await startServer();
    const setup = makeEngine();
    secretKey = (await setup.engine.register(EMAIL, PASSWORD)).secretKey;
    await setup.engine.lock();
  });

  afterAll(async () => {
    await server?.stop();
  });

  describe('timers while unlocked', () => {
    it('syncs every 15 seconds and stops when locked', async () => {
      const m = await mounted();
      expect(m.vault().lockState).toBe('unlocked');
      await tick(14_999);
      expect(m.syncs()).toBe(0);
      await tick(1);
      await settle();
      expect(m.syncs()).toBe(1);
      await tick(15_000);
      await settle();
      expect(m.syncs()).toBe(2);
      await act(() => m.vault().lock());
      await tick(60_000);
      expect(m.syncs()).toBe(2);
    });

    it('syncs on focus and visibility at most every 5 seconds, never while hidden', async () => {
      const m = await mounted();
      const focus = () => act(() => void window.dispatchEvent(new Event('focus')));
      const visible = () => act(() => void document.dispatchEvent(new Event('visibilitychange')));
      await focus();
      await settle();
      expect(m.syncs()).toBe(1);
      await tick(4_000);
      await focus();
      await visible();
      expect(m.syncs()).toBe(1);
      await tick(1_000);
      const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
      await visible();
      expect(m.syncs()).toBe(1);
      hidden.mockRestore();
      await visible();
      await settle();
      expect(m.syncs()).toBe(2);
    });

    it('locks after the chosen inactivity; activity restarts the timer', async () => {
      const m = await mounted();
      await act(async () => m.vault().setAutoLockMinutes(5));
      await tick(4 * 60_000);
      await act(() => void window.dispatchEvent(new Event('keydown')));
      await tick(4 * 60_000);
      await act(() => void window.dispatchEvent(new Event('mousemove')));
      await tick(4 * 60_000);
      expect(m.vault().lockState).toBe('unlocked');
      await tick(60_000);
      expect(m.vault().lockState).toBe('locked');
      expect(m.vault().email).toBe(EMAIL);
      expect(m.vault().items).toEqual([]);
      expect(m.notifier.log).toContain('info: Vault locked | Auto-locked after inactivity.');
      expect(localStorage.getItem('ryn.autolock.minutes')).toBe('5');
    });
  });

  describe('clipboard through the binding', () => {
    it('second copy cancels the first clear; foreign content is left alone', async () => {
      const m = await mounted();
      await act(() => m.vault().copyToClipboard('first', 'Username copied'));
      await tick(20_000);
      await act(() => m.vault().copyToClipboard('second'));
      await tick(10_000);
      expect(m.clipboard.text).toBe('second');
      await tick(20_000);
      expect(m.clipboard.text).toBe('');

      await act(() => m.vault().copyToClipboard('third'));
      m.clipboard.text = 'something the user copied';
      await tick(30_000);
      expect(m.clipboard.text).toBe('something the user copied');
      expect(m.notifier.log.slice(0, 1)).toEqual([
        'success: Username copied to clipboard | Clears automatically in 30 seconds.',
      ]);
    });
  });
});
