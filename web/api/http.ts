// One small HTTP client for every exchange with the service. It is deliberately thin: no retry,
// no automatic token refresh, no cache and no general time-out; the caller decides what a
// failure means.
import { ApiError, ConflictError, UnauthorizedError } from './errors';
import type { TokenStorage } from './tokens';

export interface TransportRequest {
  method: string;
  headers: Record<string, string>;
  body?: string;
  signal?: AbortSignal;
}

export interface TransportResponse {
  status: number;
  statusText: string;
  text(): Promise<string>;
  /** The body as it arrives, where the platform offers it (`fetch` does). */
  body?: ReadableStream<Uint8Array> | null;
}

/** Performs one HTTP exchange; the platform's `fetch` satisfies it. */
export type Transport = (url: string, init: TransportRequest) => Promise<TransportResponse>;

export interface ClientOptions {
  /** Scheme and host of the service; trailing "/" characters are dropped. */
  baseUrl: string;
  storage?: TokenStorage;
  fetch?: Transport;
  /** Used by VaultApiClient only. */
  apiPrefix?: string;
}

export interface RequestOptions {
  /** Exactly false sends no Authorization header. */
  auth?: boolean;
  /** Sent as If-Match when present, 0 included. */
  ifMatch?: string | number | boolean | bigint;
  signal?: AbortSignal;
}

export function stripTrailingSlashes(text: string): string {
  let end = text.length;
  while (end > 0 && text[end - 1] === '/') end--;
  return text.slice(0, end);
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function errorMessage(body: unknown, status: number, statusText: string): string {
  if (isPlainObject(body)) {
    for (const key of ['message', 'error', 'detail']) {
      if (typeof body[key] === 'string') return body[key] as string;
    }
  } else if (typeof body === 'string') {
    return body;
  }
  if (statusText) return statusText;
  return `HTTP ${status}`;
}

/**
 * The body as text, read chunk by chunk where the response offers a stream. Browsers take in a
 * large body (a full sync of a big account is many megabytes) several times faster this way than
 * through `text()`, which gathers it into one buffer and decodes that afterwards. Decoding is the
 * same as `text()`'s: UTF-8, a byte order mark dropped, bad bytes replaced. A connection that
 * breaks in the middle rejects, as `text()` does: a partial body is never returned.
 */
export async function readBodyText(response: TransportResponse): Promise<string> {
  const body = response.body;
  if (!body || typeof body.getReader !== 'function' || typeof TextDecoder !== 'function')
    return response.text();
  const reader = body.getReader();
  const decoder = new TextDecoder();
  const parts: string[] = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    parts.push(decoder.decode(value, { stream: true }));
  }
  parts.push(decoder.decode());
  return parts.join('');
}

export class HttpClient {
  readonly baseUrl: string;
  readonly storage?: TokenStorage;
  private readonly transport: Transport;

  constructor(options: ClientOptions) {
    this.baseUrl = stripTrailingSlashes(options.baseUrl);
    this.storage = options.storage;
    if (options.fetch) {
      this.transport = options.fetch;
    } else if (typeof globalThis.fetch === 'function') {
      // Browsers refuse fetch called with another `this`.
      this.transport = globalThis.fetch.bind(globalThis) as Transport;
    } else {
      throw new Error('No fetch implementation available; pass one via options.fetch');
    }
  }

  get<T = unknown>(path: string, options?: RequestOptions): Promise<T> {
    return this.request<T>('GET', path, undefined, options);
  }

  delete<T = unknown>(path: string, options?: RequestOptions): Promise<T> {
    return this.request<T>('DELETE', path, undefined, options);
  }

  post<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T> {
    return this.request<T>('POST', path, body, options);
  }

  put<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T> {
    return this.request<T>('PUT', path, body, options);
  }

  patch<T = unknown>(path: string, body?: unknown, options?: RequestOptions): Promise<T> {
    return this.request<T>('PATCH', path, body, options);
  }

  async request<T = unknown>(
    method: string,
    path: string,
    body?: unknown,
    options: RequestOptions = {},
  ): Promise<T> {
    const headers: Record<string, string> = { Accept: 'application/json' };
    const hasBody = body !== undefined;
    if (hasBody) headers['Content-Type'] = 'application/json';
    if (options.auth !== false && this.storage) {
      const tokens = await this.storage.getTokens();
      if (tokens && tokens.accessToken) headers.Authorization = `Bearer ${tokens.accessToken}`;
    }
    if (options.ifMatch !== undefined && options.ifMatch !== null) {
      headers['If-Match'] = String(options.ifMatch);
    }
    const init: TransportRequest = { method, headers };
    if (hasBody) init.body = JSON.stringify(body);
    if (options.signal) init.signal = options.signal;
    const response = await this.transport(this.baseUrl + path, init);
    return (await this.handle(response)) as T;
  }

  private async handle(response: TransportResponse): Promise<unknown> {
    const { status } = response;
    if (status === 204) return undefined;
    const text = await readBodyText(response);
    let body: unknown;
    if (text !== '') {
      try {
        body = JSON.parse(text);
      } catch {
        body = text;
      }
    }
    if (status >= 200 && status <= 299) return body;

    const message = errorMessage(body, status, response.statusText);
    const code = isPlainObject(body) && typeof body.code === 'string' ? body.code : undefined;
    if (status === 401) throw new UnauthorizedError(message, body);
    if (status === 409) {
      const serverItem =
        isPlainObject(body) && isPlainObject(body.serverItem) ? body.serverItem : undefined;
      throw new ConflictError(serverItem, body);
    }
    throw new ApiError(status, message, code, body);
  }
}
