// The browser's per-window session cache: lets a reload reopen the vault without the password.
// Never used inside the desktop host, where the application always starts locked.
import { fromBase64Url, toBase64Url } from '../crypto';
import type { StoredTokens } from '../api';
import type { KeyValueStorage } from './platform';

import { SESSION_CACHE_KEY } from '../storedNames';

export interface CachedSession {
  /** The account unlock key, unpadded base64url. */
  auk: string;
  accessToken: string;
  refreshToken: string;
  accessExpiresAt: number;
  /** The device this session signed in as; absent in caches written before it was kept. */
  deviceId?: string;
}

export class SessionCache {
  constructor(
    private readonly storage: KeyValueStorage | null,
    private readonly isDesktop: () => boolean,
  ) {}

  /** False inside the desktop host: nothing is read, written or removed there. */
  inUse(): boolean {
    return !this.isDesktop();
  }

  /** The cached session; a damaged one is removed and reads as none. */
  read(): CachedSession | null {
    if (!this.inUse() || !this.storage) return null;
    let raw: string | null;
    try {
      raw = this.storage.getItem(SESSION_CACHE_KEY);
    } catch {
      return null;
    }
    if (raw === null) return null;
    try {
      const v = JSON.parse(raw) as Record<string, unknown>;
      if (
        v &&
        typeof v === 'object' &&
        typeof v.auk === 'string' &&
        typeof v.accessToken === 'string' &&
        typeof v.refreshToken === 'string' &&
        typeof v.accessExpiresAt === 'number' &&
        (v.deviceId === undefined || typeof v.deviceId === 'string')
      ) {
        fromBase64Url(v.auk);
        return {
          auk: v.auk,
          accessToken: v.accessToken,
          refreshToken: v.refreshToken,
          accessExpiresAt: v.accessExpiresAt,
          ...(v.deviceId === undefined ? {} : { deviceId: v.deviceId }),
        };
      }
    } catch {
      // A cache that does not parse is as damaged as one with the wrong fields.
    }
    this.remove();
    return null;
  }

  write(auk: Uint8Array, tokens: StoredTokens, deviceId?: string | null): void {
    if (!this.inUse()) return;
    try {
      this.storage?.setItem(
        SESSION_CACHE_KEY,
        JSON.stringify({
          auk: toBase64Url(auk),
          accessToken: tokens.accessToken,
          refreshToken: tokens.refreshToken,
          accessExpiresAt: tokens.accessExpiresAt,
          ...(deviceId ? { deviceId } : {}),
        }),
      );
    } catch {
      // Without the cache a reload asks for the password again.
    }
  }

  remove(): void {
    if (!this.inUse()) return;
    try {
      this.storage?.removeItem(SESSION_CACHE_KEY);
    } catch {
      // Storage that refuses removal refused the write too; there is nothing left to remove.
    }
  }
}
