// A vault engine for Node against a real service: another device of an account, as tests and
// benchmarks drive it. Nothing is remembered on this "device" and it never locks by itself.
import { MemoryTokenStorage, VaultApiClient } from '../api';
import { VaultEngine } from '../vault/engine';

export interface NodeEngine {
  engine: VaultEngine;
  api: VaultApiClient;
  tokens: MemoryTokenStorage;
}

export function nodeEngine(origin: string): NodeEngine {
  const tokens = new MemoryTokenStorage();
  const api = new VaultApiClient({ baseUrl: origin, storage: tokens });
  const engine = new VaultEngine({
    api,
    tokenStorage: tokens,
    isDesktop: () => false,
    lockBridge: async () => () => undefined,
    signInAddress: () => origin,
    device: {
      rememberedSecretKey: async () => null,
      rememberedEmail: async () => null,
      forgetDevice: async () => undefined,
    },
  });
  return { engine, api, tokens };
}
