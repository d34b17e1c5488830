// The HTTP client the Send calls use by default: the service's base URL and the session's token
// storage, so a signed-in sender's link is tied to the account.
import { API_BASE_URL, HttpClient, tokenStorage } from '../api';

/**
 * The origin links are built on. In a browser the pages are served by the service, so this is
 * the page's own origin; inside the desktop host it is the service's configured address, never
 * the host's private origin, because links are for other people.
 */
export function sendBaseUrl(): string {
  return API_BASE_URL;
}

export function defaultSendHttp(): HttpClient {
  return new HttpClient({ baseUrl: API_BASE_URL, storage: tokenStorage });
}
