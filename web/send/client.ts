// The service calls behind Send. Meta and view never carry a token: a recipient is anonymous,
// and the key never leaves the page (it is not part of any request).
import { ApiError } from '../api/errors';
import type { HttpClient } from '../api/http';
import { defaultSendHttp } from './http';

export interface CreateSendRequest {
  blob: string;
  maxViews: number;
  expiresInSeconds: number;
  passphraseProtected: boolean;
  notifyEmail?: string;
}

export interface CreateSendResponse {
  id: string;
  expiresAt: string;
}

export interface SendMeta {
  exists: boolean;
  consumed: boolean;
  viewsRemaining: number;
  expiresAt: string;
  passphraseProtected: boolean;
}

export type SendMetaResult =
  { kind: 'unknown' } | { kind: 'gone' } | { kind: 'ok'; meta: SendMeta };

export interface ViewSendResponse {
  blob: string;
  viewsRemaining: number;
}

/** The secret was spent or expired before it could be fetched. */
export class SendGoneError extends Error {
  constructor(message = 'This secret is no longer available.') {
    super(message);
    this.name = 'SendGoneError';
  }
}

let configured: Promise<HttpClient> | null = null;

/** Points the Send calls at another client (tests, or a host that knows the service's URL). */
export function setSendHttpClient(client: HttpClient | null): void {
  configured = client ? Promise.resolve(client) : null;
}

function http(): Promise<HttpClient> {
  if (!configured) {
    const loading = defaultSendHttp();
    configured = loading;
    // A failed load (network) is tried again by the next call.
    loading.catch(() => {
      if (configured === loading) configured = null;
    });
  }
  return configured;
}

function sendPath(id: string, tail: string): string {
  return `/v1/sends/${encodeURIComponent(id)}/${tail}`;
}

function statusOf(err: unknown): number | undefined {
  return err instanceof ApiError ? err.status : undefined;
}

/** Stores a sealed blob; signed-in users' bearer tokens go along so the send is theirs. */
export async function createSend(request: CreateSendRequest): Promise<CreateSendResponse> {
  const body: CreateSendRequest = {
    blob: request.blob,
    maxViews: request.maxViews,
    expiresInSeconds: request.expiresInSeconds,
    passphraseProtected: request.passphraseProtected,
  };
  if (request.notifyEmail !== undefined && request.notifyEmail !== '')
    body.notifyEmail = request.notifyEmail;
  return (await http()).post<CreateSendResponse>('/v1/sends', body);
}

function isGone(meta: SendMeta, now: number): boolean {
  if (meta.consumed === true) return true;
  if (typeof meta.viewsRemaining === 'number' && meta.viewsRemaining <= 0) return true;
  // An unreadable expiry never makes a send gone; the service has the final word at view time.
  const expires = typeof meta.expiresAt === 'string' ? Date.parse(meta.expiresAt) : NaN;
  return !Number.isNaN(expires) && expires <= now;
}

/** Classifies a link without spending a view: unknown, gone, or ok with its metadata. */
export async function getSendMeta(id: string): Promise<SendMetaResult> {
  let meta: SendMeta;
  try {
    meta = await (await http()).get<SendMeta>(sendPath(id, 'meta'), { auth: false });
  } catch (err) {
    const status = statusOf(err);
    if (status === 404) return { kind: 'unknown' };
    if (status === 410) return { kind: 'gone' };
    throw err;
  }
  if (!meta || meta.exists === false) return { kind: 'unknown' };
  if (isGone(meta, Date.now())) return { kind: 'gone' };
  return { kind: 'ok', meta };
}

/** Fetches the blob, spending one view on the service. */
export async function viewSend(id: string): Promise<ViewSendResponse> {
  try {
    return await (await http()).post<ViewSendResponse>(sendPath(id, 'view'), {}, { auth: false });
  } catch (err) {
    const status = statusOf(err);
    if (status === 404 || status === 410) throw new SendGoneError();
    throw err;
  }
}
