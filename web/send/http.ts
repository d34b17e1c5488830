// The HTTP client the Send calls use by default: the service's base URL and the session's
// token storage, so a signed-in sender's link is tied to the account.
import { HttpClient, MemoryTokenStorage } from '../api';

const FALLBACK_BASE_URL = 'http://127.0.0.1:8787';

/**
 * The service's origin: a page served over http(s) is served by the service itself, so its own
 * origin is the service; elsewhere (the desktop host, Node) the build setting applies.
 */
export function sendBaseUrl(): string {
  if (typeof location !== 'undefined' && /^https?:$/.test(location.protocol)) return location.origin;
  const configured = import.meta.env?.VITE_API_BASE_URL as string | undefined;
  return configured && configured !== '' ? configured : FALLBACK_BASE_URL;
}

export function defaultSendHttp(): HttpClient {
  return new HttpClient({ baseUrl: sendBaseUrl(), storage: new MemoryTokenStorage() });
}
