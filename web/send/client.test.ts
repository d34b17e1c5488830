import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { HttpClient, MemoryTokenStorage } from '../api';
import { recordingTransport, type ScriptedAnswer } from '../testing/fake-transport';
import { startServer, type RunningServer } from '../testing/server';
import { openSecret, sealSecret } from '../crypto/send';
import {
  buildSendLink,
  createSend,
  getSendMeta,
  idFromPathname,
  keyFromHash,
  SendGoneError,
  setSendHttpClient,
  viewSend,
} from './index';

afterEach(() => setSendHttpClient(null));

describe('Send calls on the wire', () => {
  async function scripted(...answers: ScriptedAnswer[]) {
    const transport = recordingTransport();
    transport.answer(...answers);
    const storage = new MemoryTokenStorage();
    await storage.setTokens({ accessToken: 'tok', refreshToken: 'ref', accessExpiresAt: 0 });
    setSendHttpClient(
      new HttpClient({ baseUrl: 'https://send.example/', storage, fetch: transport.fetch }),
    );
    return transport;
  }

  it('creates with the session token and only the fields given', async () => {
    const t = await scripted(
      { body: { id: 'abc', expiresAt: '2030-01-01T00:00:00Z' } },
      { body: { id: 'x', expiresAt: '' } },
    );
    expect(
      await createSend({
        blob: 'B',
        maxViews: 2,
        expiresInSeconds: 300,
        passphraseProtected: true,
      }),
    ).toEqual({
      id: 'abc',
      expiresAt: '2030-01-01T00:00:00Z',
    });
    expect(t.last().url).toBe('https://send.example/v1/sends');
    expect(t.last().method).toBe('POST');
    expect(t.last().headers.Authorization).toBe('Bearer tok');
    expect(JSON.parse(t.last().body!)).toEqual({
      blob: 'B',
      maxViews: 2,
      expiresInSeconds: 300,
      passphraseProtected: true,
    });

    await createSend({
      blob: 'B',
      maxViews: 1,
      expiresInSeconds: 300,
      passphraseProtected: false,
      notifyEmail: 'a@b.co',
    });
    expect(JSON.parse(t.last().body!)).toMatchObject({ notifyEmail: 'a@b.co' });
  });

  it('reads and spends without a token, with the id percent-encoded', async () => {
    const t = await scripted(
      {
        body: {
          exists: true,
          consumed: false,
          viewsRemaining: 1,
          expiresAt: '2999-01-01T00:00:00Z',
          passphraseProtected: false,
        },
      },
      { body: { blob: '{}', viewsRemaining: 0 } },
    );
    await getSendMeta('a/b c');
    expect(t.last().url).toBe('https://send.example/v1/sends/a%2Fb%20c/meta');
    expect(t.last().method).toBe('GET');
    expect(t.last().headers.Authorization).toBeUndefined();
    expect(await viewSend('a/b c')).toEqual({ blob: '{}', viewsRemaining: 0 });
    expect(t.last().url).toBe('https://send.example/v1/sends/a%2Fb%20c/view');
    expect(t.last().body).toBe('{}');
    expect(t.last().headers.Authorization).toBeUndefined();
  });

  const future = new Date(Date.now() + 3600_000).toISOString();
  const meta = {
    exists: true,
    consumed: false,
    viewsRemaining: 2,
    expiresAt: future,
    passphraseProtected: true,
  };
  it.each<[string, string, ScriptedAnswer]>([
    ['a live send', 'ok', { body: meta }],
    ['exists false', 'unknown', { body: { ...meta, exists: false } }],
    ['consumed', 'gone', { body: { ...meta, consumed: true } }],
    ['no views left though not consumed', 'gone', { body: { ...meta, viewsRemaining: 0 } }],
    ['negative views', 'gone', { body: { ...meta, viewsRemaining: -1 } }],
    [
      'expired a second ago',
      'gone',
      { body: { ...meta, expiresAt: new Date(Date.now() - 1000).toISOString() } },
    ],
    ['an unreadable expiry', 'ok', { body: { ...meta, expiresAt: 'whenever' } }],
    ['status 404', 'unknown', { status: 404, body: { error: 'not_found', message: 'gone' } }],
    ['status 410', 'gone', { status: 410, body: { error: 'gone', message: 'gone' } }],
  ])('meta of %s is %s', async (_name, kind, answer) => {
    await scripted(answer);
    const result = await getSendMeta('id');
    expect(result.kind).toBe(kind);
    if (result.kind === 'ok') expect(result.meta.passphraseProtected).toBe(true);
  });

  it('passes other meta failures through', async () => {
    await scripted({ status: 500, body: { error: 'internal', message: 'boom' } });
    await expect(getSendMeta('id')).rejects.toMatchObject({ status: 500, message: 'boom' });
    setSendHttpClient(
      new HttpClient({
        baseUrl: 'https://send.example',
        fetch: () => Promise.reject(new TypeError('Failed to fetch')),
      }),
    );
    await expect(getSendMeta('id')).rejects.toThrow('Failed to fetch');
  });

  it.each([404, 410])('turns a view answered %i into SendGoneError', async (status) => {
    await scripted({ status, body: { error: 'gone', message: 'x' } });
    const err = await viewSend('id').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(SendGoneError);
    expect((err as Error).message).toBe('This secret is no longer available.');
  });

  it('passes other view failures through', async () => {
    await scripted({ status: 429, body: { error: 'rate_limited', message: 'Slow down' } });
    const err = await viewSend('id').catch((e: unknown) => e);
    expect(err).not.toBeInstanceOf(SendGoneError);
    expect(err).toMatchObject({ status: 429, message: 'Slow down' });
  });
});

describe('Send against the service', () => {
  let server: RunningServer;

  beforeAll(async () => {
    server = await startServer();
  });
  afterAll(async () => {
    await server?.stop();
  });

  function useServer() {
    setSendHttpClient(new HttpClient({ baseUrl: server.url }));
  }

  async function share(text: string, maxViews: number, passphrase?: string) {
    const sealed = await sealSecret(text, passphrase);
    const created = await createSend({
      blob: sealed.blob,
      maxViews,
      expiresInSeconds: 300,
      passphraseProtected: sealed.passphraseProtected,
    });
    return { ...created, sealed, link: buildSendLink(server.url, created.id, sealed.keyFragment) };
  }

  it('shares a secret for its number of views, then reports it gone', async () => {
    useServer();
    const { id, expiresAt, link } = await share('two looks', 2);
    expect(Date.parse(expiresAt)).toBeGreaterThan(Date.now());
    const url = new URL(link);
    expect(idFromPathname(url.pathname)).toBe(id);
    const key = keyFromHash(url.hash)!;

    const meta = await getSendMeta(id);
    expect(meta).toMatchObject({
      kind: 'ok',
      meta: { exists: true, viewsRemaining: 2, passphraseProtected: false },
    });
    // Reading the meta spends nothing.
    expect((await getSendMeta(id)).kind).toBe('ok');

    const first = await viewSend(id);
    expect(first.viewsRemaining).toBe(1);
    expect(await openSecret(first.blob, key)).toBe('two looks');
    const second = await viewSend(id);
    expect(second.viewsRemaining).toBe(0);
    expect(await openSecret(second.blob, key)).toBe('two looks');

    expect((await getSendMeta(id)).kind).toBe('gone');
    await expect(viewSend(id)).rejects.toBeInstanceOf(SendGoneError);
  });

  it('keeps the pass phrase flag and spends the view even when the phrase is wrong', async () => {
    useServer();
    const { id, sealed } = await share('guarded', 1, 'open sesame');
    const meta = await getSendMeta(id);
    expect(meta).toMatchObject({ kind: 'ok', meta: { passphraseProtected: true } });
    const view = await viewSend(id);
    await expect(openSecret(view.blob, sealed.keyFragment, 'open sesame!')).rejects.toThrow(
      'ciphertext cannot be decrypted using that key',
    );
    expect((await getSendMeta(id)).kind).toBe('gone');
  });

  it('classifies an id it never issued as unknown', async () => {
    useServer();
    expect((await getSendMeta('no-such-send')).kind).toBe('unknown');
    await expect(viewSend('no-such-send')).rejects.toBeInstanceOf(SendGoneError);
  });
});
