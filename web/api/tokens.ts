// Session credentials and where they live. The HTTP client reads them afresh for every request
// and never keeps a copy of its own.

export interface StoredTokens {
  accessToken: string;
  refreshToken: string;
  /** Expiry of the access token, milliseconds since the Unix epoch. */
  accessExpiresAt: number;
}

type MaybePromise<T> = T | Promise<T>;

export interface TokenStorage {
  getTokens(): MaybePromise<StoredTokens | null>;
  /** Replaces all three fields at once. */
  setTokens(tokens: StoredTokens): MaybePromise<void>;
  clear(): MaybePromise<void>;
}

/** Keeps the session for the life of the page only (the plain-browser case). */
export class MemoryTokenStorage implements TokenStorage {
  private tokens: StoredTokens | null = null;

  async getTokens(): Promise<StoredTokens | null> {
    return this.tokens ? { ...this.tokens } : null;
  }

  async setTokens(tokens: StoredTokens): Promise<void> {
    this.tokens = {
      accessToken: tokens.accessToken,
      refreshToken: tokens.refreshToken,
      accessExpiresAt: tokens.accessExpiresAt,
    };
  }

  async clear(): Promise<void> {
    this.tokens = null;
  }
}
