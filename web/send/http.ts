// The HTTP client the Send calls use by default: the service's base URL and the session's token
// storage, so a signed-in sender's link is tied to the account.
//
// Both come from the service client's configuration, which also carries the whole crypto core.
// It is loaded on first use rather than with the page, so the send form is usable at once.
import type { HttpClient } from '../api/http';

const config = () => import('../api/config');

/**
 * The origin links are built on. In a browser the pages are served by the service, so this is
 * the page's own origin; inside the desktop host it is the service's configured address, never
 * the host's private origin, because links are for other people.
 */
export async function sendBaseUrl(): Promise<string> {
  return (await config()).API_BASE_URL;
}

export async function defaultSendHttp(): Promise<HttpClient> {
  const [{ API_BASE_URL, tokenStorage }, { HttpClient }] = await Promise.all([
    config(),
    import('../api/http'),
  ]);
  return new HttpClient({ baseUrl: API_BASE_URL, storage: tokenStorage });
}
