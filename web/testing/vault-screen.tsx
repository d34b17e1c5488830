// Mounting a screen over a real vault engine whose service is a stub and whose page facilities
// (clock, clipboard, notifier, storage) are the recording doubles of fake-platform.
import type { ReactNode } from 'react';
import { render } from '@testing-library/react';
import { MemoryTokenStorage } from '../api';
import { VaultEngine, VaultProvider, type EngineApi, type EngineOptions } from '../vault';
import { testPlatform } from './fake-platform';

export type ApiOverrides = Partial<Record<keyof EngineApi, (...args: never[]) => Promise<unknown>>>;

/** A service that answers only what a case sets; any other call fails loudly. */
export function stubApi(overrides: ApiOverrides = {}): EngineApi {
  const fail = () => Promise.reject(new Error('service not reached'));
  return new Proxy({} as EngineApi, {
    get: (_t, prop: string) => (overrides as Record<string, unknown>)[prop] ?? fail,
  });
}

export interface MountOptions extends EngineOptions {
  /** Runs on the engine before the screen mounts: replace members, seed state. */
  prepare?: (engine: VaultEngine) => void;
}

/** Seeds engine state the way a session would have left it. */
export function seedState(
  engine: VaultEngine,
  patch: Partial<ReturnType<VaultEngine['getState']>>,
) {
  (engine as unknown as { setState(p: typeof patch): void }).setState(patch);
}

export function mountOverEngine(
  ui: ReactNode,
  { api = stubApi(), prepare, ...options }: MountOptions = {},
) {
  const facilities = testPlatform();
  const engine = new VaultEngine({
    api,
    tokenStorage: new MemoryTokenStorage(),
    platform: facilities.platform,
    lockBridge: async () => () => undefined,
    ...options,
  });
  prepare?.(engine);
  const view = render(<VaultProvider engine={engine}>{ui}</VaultProvider>);
  /** Renders the screen again with new props, under the same engine. */
  const rerender = (next: ReactNode) =>
    view.rerender(<VaultProvider engine={engine}>{next}</VaultProvider>);
  return { engine, view, rerender, ...facilities };
}
