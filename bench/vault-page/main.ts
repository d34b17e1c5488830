// Opens the account found in the session cache, exactly as a reload of the application does:
// account record, keyset, full sync, decryption of every vault and item, state built.
// The key derivation is not part of it (the cache holds the account unlock key).
import { ready } from '../../web/crypto';
import { MemoryTokenStorage, VaultApiClient } from '../../web/api';
import { VaultEngine } from '../../web/vault/engine';
import { browserPlatform } from '../../web/vault/platform';

declare global {
  interface Window {
    __openVault: () => Promise<{ ms: number; items: number; vaults: number; syncRequestMs: number }>;
  }
}

window.__openVault = async () => {
  await ready();
  const tokens = new MemoryTokenStorage();
  const engine = new VaultEngine({
    api: new VaultApiClient({ baseUrl: location.origin, storage: tokens }),
    tokenStorage: tokens,
    platform: browserPlatform(),
    isDesktop: () => false,
    lockBridge: async () => () => {},
  });
  // The service's share: one full sync request and its JSON decoding, nothing decrypted.
  const cache = JSON.parse(sessionStorage.getItem('quillox.session.v1') ?? '{}');
  await tokens.setTokens(cache);
  const r0 = performance.now();
  await new VaultApiClient({ baseUrl: location.origin, storage: tokens }).syncV2({ since: 0, orgCursors: {} });
  const syncRequestMs = performance.now() - r0;
  const t0 = performance.now();
  await engine.start();
  const ms = performance.now() - t0;
  const s = engine.getState();
  engine.stop();
  if (s.lockState !== 'unlocked') throw new Error(`not unlocked: ${s.lockState}`);
  return { ms, items: s.data.items.length, vaults: s.data.vaults.length, syncRequestMs };
};
