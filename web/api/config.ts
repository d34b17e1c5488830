// The application-wide client, created once when the application loads.
import { isDesktop, KeychainTokenStorage } from '../desktop';
import { SERVICE_URL_GLOBAL } from '../desktop/host-names';
import { VaultApiClient } from './client';
import { MemoryTokenStorage, type TokenStorage } from './tokens';

const DEFAULT_API_BASE_URL = 'http://127.0.0.1:8787';

function buildSetting(): string | undefined {
  try {
    const value = import.meta.env?.VITE_API_BASE_URL;
    return typeof value === 'string' && value !== '' ? value : undefined;
  } catch {
    return undefined;
  }
}

/** The address the desktop host read at start (its configuration or environment). */
function hostSetting(): string | undefined {
  const value: unknown = (globalThis as Record<string, unknown>)[SERVICE_URL_GLOBAL];
  return typeof value === 'string' && value !== '' ? value : undefined;
}

/**
 * Inside the desktop host the address the host read at start names the service, and the build
 * setting when the host gives none. A plain browser page was served by the service itself, so its
 * own origin is the service (self-hosted deployments and test servers on random ports need no
 * rebuild).
 */
export function resolveApiBaseUrl(): string {
  if (!isDesktop()) {
    try {
      const loc = globalThis.location;
      if (loc && (loc.protocol === 'http:' || loc.protocol === 'https:') && loc.origin) {
        return loc.origin;
      }
    } catch {
      // No page location (Node): fall through to the build setting.
    }
  }
  return (hostSetting() ?? buildSetting() ?? DEFAULT_API_BASE_URL).replace(/\/+$/, '');
}

export const API_BASE_URL: string = resolveApiBaseUrl();

export const tokenStorage: TokenStorage = isDesktop()
  ? new KeychainTokenStorage()
  : new MemoryTokenStorage();

export const api = new VaultApiClient({ baseUrl: API_BASE_URL, storage: tokenStorage });
