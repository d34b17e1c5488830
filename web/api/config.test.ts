import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from '../testing/fake-host';
import { SERVICE_URL_GLOBAL } from '../desktop/host-names';

afterEach(() => {
  removeFakeHost();
  vi.unstubAllGlobals();
  vi.unstubAllEnvs();
  vi.resetModules();
});

async function freshConfig() {
  vi.resetModules();
  const config = await import('./config');
  const tokens = await import('./tokens');
  const desktop = await import('../desktop');
  return { ...config, ...tokens, ...desktop };
}

describe('application-wide client', () => {
  it.each([
    ['Node, no build setting', undefined, undefined, false, 'http://127.0.0.1:8787'],
    [
      'Node, build setting',
      undefined,
      'https://vault.example.org/',
      false,
      'https://vault.example.org',
    ],
    [
      'browser page served by the service',
      'https://team.example:8443',
      'https://ignored.example',
      false,
      'https://team.example:8443',
    ],
    [
      'browser page on a random test port',
      'http://127.0.0.1:41234',
      undefined,
      false,
      'http://127.0.0.1:41234',
    ],
    [
      'desktop host origin',
      'quillox://localhost',
      'https://vault.example.org',
      true,
      'https://vault.example.org',
    ],
    ['desktop host, default', 'quillox://localhost', undefined, true, 'http://127.0.0.1:8787'],
    ['a file page', 'file://', undefined, false, 'http://127.0.0.1:8787'],
    [
      'desktop host with an address read at start',
      'quillox://localhost',
      'https://vault.example.org',
      true,
      'https://team.example:8443',
      'https://team.example:8443/',
    ],
    [
      'desktop host page without the bridge (the receive page)',
      'quillox://localhost',
      undefined,
      false,
      'https://team.example',
      'https://team.example',
    ],
  ] as [string, string | undefined, string | undefined, boolean, string, string?][])(
    'base URL for %s',
    async (_label, origin, setting, desktop, expected, hostAddress) => {
      if (origin) {
        const url = new URL(origin.startsWith('file') ? 'file:///x.html' : `${origin}/index.html`);
        vi.stubGlobal('location', { protocol: url.protocol, origin: url.origin });
      }
      if (setting !== undefined) vi.stubEnv('VITE_API_BASE_URL', setting);
      if (desktop) installFakeHost();
      if (hostAddress !== undefined) vi.stubGlobal(SERVICE_URL_GLOBAL, hostAddress);
      const { API_BASE_URL, api } = await freshConfig();
      expect(API_BASE_URL).toBe(expected);
      expect(api.http.baseUrl).toBe(expected);
      expect(api.apiPrefix).toBe('/v1');
    },
  );

  it('keeps tokens in the keychain inside the desktop host and in memory elsewhere', async () => {
    let m = await freshConfig();
    expect(m.tokenStorage).toBeInstanceOf(m.MemoryTokenStorage);
    expect(m.api.storage).toBe(m.tokenStorage);
    installFakeHost();
    m = await freshConfig();
    expect(m.tokenStorage).toBeInstanceOf(m.KeychainTokenStorage);
    expect(m.api.storage).toBe(m.tokenStorage);
  });
});
