import { describe, expect, it } from 'vitest';
import {
  ApiError,
  ConflictError,
  HttpClient,
  MemoryTokenStorage,
  readBodyText,
  UnauthorizedError,
  type StoredTokens,
  type TokenStorage,
} from './index';
import { recordingTransport } from '../testing/fake-transport';

const session: StoredTokens = { accessToken: 'acc-1', refreshToken: 'ref-1', accessExpiresAt: 5 };

async function clientWith(tokens: StoredTokens | null = session, baseUrl = 'https://svc.example') {
  const t = recordingTransport();
  const storage = new MemoryTokenStorage();
  if (tokens) await storage.setTokens(tokens);
  return { t, storage, http: new HttpClient({ baseUrl, storage, fetch: t.fetch }) };
}

describe('HttpClient requests', () => {
  it('drops every trailing slash of the base URL and appends the path verbatim', async () => {
    const { t, http } = await clientWith(null, 'https://svc.example///');
    await http.get('/v1/items?vaultId=a%2Fb');
    expect(t.last().url).toBe('https://svc.example/v1/items?vaultId=a%2Fb');
    expect(t.last().method).toBe('GET');
  });

  it('sends the bearer token unless auth is exactly false', async () => {
    const { t, http } = await clientWith();
    await http.get('/a');
    expect(t.last().headers.Authorization).toBe('Bearer acc-1');
    await http.get('/a', { auth: false });
    expect(t.last().headers).not.toHaveProperty('Authorization');
    await http.get('/a', { auth: undefined });
    expect(t.last().headers.Authorization).toBe('Bearer acc-1');
  });

  it.each([
    ['no session', null],
    ['an empty access token', { ...session, accessToken: '' }],
  ])('sends no Authorization with %s', async (_label, tokens) => {
    const { t, http } = await clientWith(tokens as StoredTokens | null);
    await http.get('/a');
    expect(t.last().headers).not.toHaveProperty('Authorization');
  });

  it('sends no Authorization without a storage', async () => {
    const t = recordingTransport();
    await new HttpClient({ baseUrl: 'http://x', fetch: t.fetch }).get('/a');
    expect(t.last().headers).toEqual({ Accept: 'application/json' });
  });

  it('asks the storage afresh for every request', async () => {
    const { t, http, storage } = await clientWith();
    await http.get('/a');
    await storage.setTokens({ ...session, accessToken: 'acc-2' });
    await http.get('/a');
    await storage.clear();
    await http.get('/a');
    expect(t.requests.map((r) => r.headers.Authorization)).toEqual([
      'Bearer acc-1',
      'Bearer acc-2',
      undefined,
    ]);
  });

  it('accepts a storage that answers synchronously', async () => {
    const t = recordingTransport();
    const storage: TokenStorage = {
      getTokens: () => session,
      setTokens: () => {},
      clear: () => {},
    };
    await new HttpClient({ baseUrl: 'http://x', storage, fetch: t.fetch }).get('/a');
    expect(t.last().headers.Authorization).toBe('Bearer acc-1');
  });

  it.each([
    [0, '0'],
    [7, '7'],
    ['"etag"', '"etag"'],
  ])('sends If-Match %s as %s', async (ifMatch, header) => {
    const { t, http } = await clientWith();
    await http.put('/items/x', { a: 1 }, { ifMatch });
    expect(t.last().headers['If-Match']).toBe(header);
  });

  it('sends no If-Match when none is given', async () => {
    const { t, http } = await clientWith();
    await http.put('/items/x', { a: 1 });
    expect(t.last().headers).not.toHaveProperty('If-Match');
  });

  it.each([
    ['absent', undefined, undefined, undefined],
    ['JSON null', null, 'null', 'application/json'],
    ['an object', { a: [1, 'x'] }, '{"a":[1,"x"]}', 'application/json'],
    ['false', false, 'false', 'application/json'],
  ])('POST with a body %s', async (_label, body, sent, contentType) => {
    const { t, http } = await clientWith();
    await http.post('/p', body);
    expect(t.last().body).toBe(sent);
    expect(t.last().headers['Content-Type']).toBe(contentType);
    expect(t.last().headers.Accept).toBe('application/json');
  });

  it.each(['GET', 'DELETE'] as const)('%s carries no body', async (method) => {
    const { t, http } = await clientWith();
    await (method === 'GET' ? http.get('/p') : http.delete('/p'));
    expect(t.last().method).toBe(method);
    expect(t.last()).not.toHaveProperty('body');
    expect(t.last().headers).not.toHaveProperty('Content-Type');
  });

  it('uses the verb of each helper', async () => {
    const { t, http } = await clientWith();
    await http.put('/p', {});
    await http.patch('/p', {});
    await http.request('OPTIONS', '/p');
    expect(t.requests.map((r) => r.method)).toEqual(['PUT', 'PATCH', 'OPTIONS']);
  });

  it('passes the abort signal to the transport and lets an abort through unchanged', async () => {
    const controller = new AbortController();
    const failure = new DOMException('The operation was aborted.', 'AbortError');
    let seen: AbortSignal | undefined;
    const http = new HttpClient({
      baseUrl: 'http://x',
      fetch: async (_url, init) => {
        seen = init.signal;
        throw failure;
      },
    });
    await expect(http.get('/slow', { signal: controller.signal })).rejects.toBe(failure);
    expect(seen).toBe(controller.signal);
  });

  it('fails construction without any transport', () => {
    const saved = globalThis.fetch;
    try {
      // @ts-expect-error simulating a platform without fetch
      delete globalThis.fetch;
      expect(() => new HttpClient({ baseUrl: 'http://x' })).toThrow(
        'No fetch implementation available; pass one via options.fetch',
      );
    } finally {
      globalThis.fetch = saved;
    }
  });
});

describe('HttpClient answers', () => {
  it.each([
    ['204 without reading the body', { status: 204 }, undefined],
    ['200 with an empty body', { status: 200, body: '' }, undefined],
    ['200 with JSON', { status: 200, body: { a: 1 } }, { a: 1 }],
    ['201 with a JSON string', { status: 201, body: '"hi"' }, 'hi'],
    ['200 with text that is not JSON', { status: 200, body: 'plain words' }, 'plain words'],
  ])('%s', async (_label, answer, result) => {
    const { t, http } = await clientWith();
    t.answer(answer);
    expect(await http.get('/a')).toEqual(result);
  });

  interface ErrorCase {
    label: string;
    status: number;
    statusText?: string;
    body?: unknown;
    cls: new (...args: never[]) => ApiError;
    message: string;
    code?: string;
    errorBody?: unknown;
    serverItem?: unknown;
    currentVersion?: number;
  }
  const cases: ErrorCase[] = [
    {
      label: '500 with only a string error',
      status: 500,
      body: { error: 'boom' },
      cls: ApiError,
      message: 'boom',
      errorBody: { error: 'boom' },
    },
    {
      label: 'message wins over error and detail',
      status: 400,
      body: { detail: 'd', error: 'e', message: 'm', code: 'bad_input' },
      cls: ApiError,
      message: 'm',
      code: 'bad_input',
      errorBody: { detail: 'd', error: 'e', message: 'm', code: 'bad_input' },
    },
    {
      label: 'detail when message and error are not strings',
      status: 400,
      body: { message: 3, error: null, detail: 'd' },
      cls: ApiError,
      message: 'd',
      errorBody: { message: 3, error: null, detail: 'd' },
    },
    {
      label: '422 with a nested detail and no status text',
      status: 422,
      body: { detail: { code: 'x', message: 'inner' } },
      cls: ApiError,
      message: 'HTTP 422',
      errorBody: { detail: { code: 'x', message: 'inner' } },
    },
    {
      label: 'object without strings falls back to the status text',
      status: 418,
      statusText: 'I am a teapot',
      body: { code: 7 },
      cls: ApiError,
      message: 'I am a teapot',
      errorBody: { code: 7 },
    },
    {
      label: 'a plain-text body',
      status: 502,
      statusText: 'Bad Gateway',
      body: 'upstream down',
      cls: ApiError,
      message: 'upstream down',
      errorBody: 'upstream down',
    },
    {
      label: 'a JSON array body',
      status: 400,
      statusText: 'Bad Request',
      body: ['x'],
      cls: ApiError,
      message: 'Bad Request',
      errorBody: ['x'],
    },
    {
      label: 'an empty body uses the status text',
      status: 404,
      statusText: 'Not Found',
      cls: ApiError,
      message: 'Not Found',
    },
    { label: 'an empty body and no status text', status: 503, cls: ApiError, message: 'HTTP 503' },
    {
      label: '401 with a string message',
      status: 401,
      body: { error: 'unauthorized', message: 'Token expired' },
      cls: UnauthorizedError,
      message: 'Token expired',
      code: 'unauthorized',
      errorBody: { error: 'unauthorized', message: 'Token expired' },
    },
    {
      label: '401 with a code in the body keeps its own code',
      status: 401,
      body: { code: 'other' },
      statusText: 'Unauthorized',
      cls: UnauthorizedError,
      message: 'Unauthorized',
      code: 'unauthorized',
      errorBody: { code: 'other' },
    },
    {
      label: '401 with nothing at all',
      status: 401,
      cls: UnauthorizedError,
      message: 'HTTP 401',
      code: 'unauthorized',
    },
    {
      label: '409 with a server copy',
      status: 409,
      body: { error: 'version_conflict', message: 'stale', serverItem: { id: 'i', version: 7 } },
      cls: ConflictError,
      message: 'Version conflict',
      code: 'version_conflict',
      errorBody: {
        error: 'version_conflict',
        message: 'stale',
        serverItem: { id: 'i', version: 7 },
      },
      serverItem: { id: 'i', version: 7 },
      currentVersion: 7,
    },
    {
      label: '409 with plain text',
      status: 409,
      body: 'conflict!',
      cls: ConflictError,
      message: 'Version conflict',
      code: 'version_conflict',
      errorBody: 'conflict!',
    },
    {
      label: '409 with a null serverItem',
      status: 409,
      body: { serverItem: null },
      cls: ConflictError,
      message: 'Version conflict',
      code: 'version_conflict',
      errorBody: { serverItem: null },
    },
  ];

  it.each(cases)('$label', async (c) => {
    const { t, http } = await clientWith();
    t.answer({ status: c.status, statusText: c.statusText, body: c.body });
    const error = await http.get('/a').then(
      () => {
        throw new Error('expected a failure');
      },
      (e: unknown) => e as ApiError & { serverItem?: unknown; currentVersion?: number },
    );
    expect(error).toBeInstanceOf(c.cls);
    expect(error).toBeInstanceOf(ApiError);
    expect(error.name).toBe(c.cls.name);
    expect(error.status).toBe(c.status);
    expect(error.message).toBe(c.message);
    expect(error.code).toBe(c.code);
    expect(error.body).toEqual(c.errorBody);
    expect(error.serverItem).toEqual(c.serverItem);
    expect(error.currentVersion).toBe(c.currentVersion);
  });
});

describe('MemoryTokenStorage', () => {
  it('starts empty, replaces and clears', async () => {
    const s = new MemoryTokenStorage();
    expect(await s.getTokens()).toBeNull();
    await s.setTokens(session);
    await s.setTokens({ accessToken: 'a2', refreshToken: 'r2', accessExpiresAt: 9 });
    expect(await s.getTokens()).toEqual({
      accessToken: 'a2',
      refreshToken: 'r2',
      accessExpiresAt: 9,
    });
    await s.clear();
    expect(await s.getTokens()).toBeNull();
  });
});

describe('readBodyText', () => {
  const bytes = (...xs: number[]) => new Uint8Array(xs);
  const utf8 = (s: string) => new TextEncoder().encode(s);
  const streamOf = (chunks: Uint8Array[], fail = false) =>
    new ReadableStream<Uint8Array>({
      start(c) {
        for (const chunk of chunks) c.enqueue(chunk);
        if (fail) c.error(new TypeError('network error'));
        else c.close();
      },
    });
  const answer = (chunks: Uint8Array[], fail = false) => ({
    status: 200,
    statusText: '',
    body: streamOf(chunks, fail),
    text: async () => {
      throw new Error('text() used although there is a stream');
    },
  });
  const join = (chunks: Uint8Array[]) => {
    const all = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
    let at = 0;
    for (const c of chunks) all.set(c, (at += c.length) - c.length);
    return all;
  };
  // "é" is two bytes and "🔑" four: cut inside both, the chunks must still decode as one text.
  const key = utf8('🔑');
  const cases: Array<[string, Uint8Array[]]> = [
    ['one chunk', [utf8('{"a":"é"}')]],
    ['a character cut between chunks', [utf8('{"a":"'), bytes(0xc3), bytes(0xa9, 0x22, 0x7d)]],
    [
      'a four-byte character in three chunks',
      [utf8('"'), key.slice(0, 1), key.slice(1, 3), key.slice(3), utf8('"')],
    ],
    ['a byte order mark, dropped', [bytes(0xef, 0xbb), bytes(0xbf), utf8('{}')]],
    ['bytes that are not UTF-8, replaced', [utf8('"a'), bytes(0xff, 0xc3), utf8('"')]],
    ['a truncated character at the end, replaced', [utf8('"a'), bytes(0xe2, 0x82)]],
    ['no bytes at all', []],
  ];

  it.each(cases)('reads %s exactly as the platform’s text() does', async (_, chunks) => {
    const expected = await new Response(join(chunks)).text();
    expect(await readBodyText(answer(chunks))).toBe(expected);
  });

  it('rejects when the connection breaks in the middle, never returning the part read', async () => {
    await expect(readBodyText(answer([utf8('{"items":[')], true))).rejects.toThrow('network error');
  });

  it('uses text() where the response offers no stream', async () => {
    expect(await readBodyText({ status: 200, statusText: '', text: async () => 'plain' })).toBe(
      'plain',
    );
  });

  it('gives the client the parsed body of a streamed answer', async () => {
    const http = new HttpClient({
      baseUrl: 'https://svc.example',
      fetch: async () => answer([utf8('{"items":[{"id":'), utf8('"x"}]}')]),
    });
    expect(await http.get('/v1/sync')).toEqual({ items: [{ id: 'x' }] });
  });
});
