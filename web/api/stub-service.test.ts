// Flows against a tiny stand-in service, for answers the real service never gives: weak KDF
// parameters, and a service that accepts connections but never answers.
import { createServer, type IncomingMessage, type Server } from 'node:http';
import { createServer as createTcpServer, type AddressInfo } from 'node:net';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import * as crypto from '../crypto';
import {
  MemoryTokenStorage,
  VaultApiClient,
  accountDeletionOps,
  runAccountDeletion,
  signIn,
} from './index';

vi.mock('../crypto', async (importOriginal) => {
  const real = await importOriginal<typeof import('../crypto')>();
  return { ...real, deriveMasterKey: vi.fn(real.deriveMasterKey) };
});

interface Seen {
  method: string;
  url: string;
  body: unknown;
}

let server: Server;
let baseUrl: string;
let seen: Seen[] = [];
let kdfParams: Record<string, unknown>;

async function readBody(req: IncomingMessage): Promise<unknown> {
  let text = '';
  for await (const chunk of req) text += chunk;
  return text ? JSON.parse(text) : undefined;
}

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const body = await readBody(req);
    seen.push({ method: req.method!, url: req.url!, body });
    res.setHeader('Content-Type', 'application/json');
    if (req.url === '/v1/auth/prelogin') {
      res.end(JSON.stringify({ kdfParams }));
    } else if (req.url === '/v1/auth/login') {
      res.end(JSON.stringify({ accessToken: 'a', refreshToken: 'r', expiresIn: 60 }));
    } else {
      res.statusCode = 204;
      res.end();
    }
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});

afterAll(() => new Promise<void>((r) => server.close(() => r())));

afterEach(() => {
  seen = [];
  vi.mocked(crypto.deriveMasterKey).mockClear();
});

const salt = 'c2FsdHNhbHRzYWx0c2FsdA==';
const input = {
  email: ' Ann@Example.com ',
  masterPassword: 'correct horse',
  secretKey: 'QX-ABCDEF-GHJKMN-PQRST-UWXYZ-23456',
};

describe('weak KDF parameters from the service', () => {
  it.each([
    ['memory 19455', { memory: 19455, iterations: 2 }],
    ['iterations 1', { memory: 65536, iterations: 1 }],
  ])('%s stops sign-in before any derivation and before login', async (_label, params) => {
    kdfParams = { algorithm: 'argon2id', parallelism: 1, salt, ...params };
    const client = new VaultApiClient({ baseUrl, storage: new MemoryTokenStorage() });
    await expect(signIn(client, input)).rejects.toThrow(/^KDF params below safe floor/);
    expect(crypto.deriveMasterKey).not.toHaveBeenCalled();
    expect(seen.map((s) => s.url)).toEqual(['/v1/auth/prelogin']);
    expect(seen[0].body).toEqual({ email: 'ann@example.com' });
  });

  it('stops account deletion the same way, as a network outcome', async () => {
    kdfParams = { algorithm: 'argon2id', parallelism: 1, salt, memory: 19455, iterations: 3 };
    const client = new VaultApiClient({ baseUrl, storage: new MemoryTokenStorage() });
    const out = await runAccountDeletion(accountDeletionOps(client), input);
    expect(out).toEqual({
      ok: false,
      reason: 'network',
      message: 'Cannot reach Quillox. Check your connection. Nothing was deleted.',
    });
    expect(crypto.deriveMasterKey).not.toHaveBeenCalled();
    expect(seen.map((s) => s.url)).toEqual(['/v1/auth/prelogin']);
  });

  it('accepts the floor itself: memory 19456 with iterations 2', async () => {
    kdfParams = { algorithm: 'argon2id', parallelism: 1, salt, memory: 19456, iterations: 2 };
    const storage = new MemoryTokenStorage();
    const client = new VaultApiClient({ baseUrl, storage });
    const result = await signIn(client, input);
    expect(result.mfaRequired).toBe(false);
    expect(crypto.deriveMasterKey).toHaveBeenCalledOnce();
    expect(seen.map((s) => s.url)).toEqual(['/v1/auth/prelogin', '/v1/auth/login']);
    const login = seen[1].body as Record<string, string>;
    expect(login.email).toBe('ann@example.com');
    expect(login.authKey).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(login.platform).toBe('web');
    expect(JSON.stringify(seen)).not.toContain(input.masterPassword);
    expect(JSON.stringify(seen)).not.toContain('ABCDEF');
    expect((await storage.getTokens())?.accessToken).toBe('a');
  });
});

describe('a second factor raised by another copy of the error class', () => {
  // A second bundle chunk or a test double raises its own MfaRequiredError; only the name matches.
  function foreignMfa(): Error {
    return Object.assign(new Error('MFA required'), { name: 'MfaRequiredError', mfaToken: 'tok' });
  }

  it.each([
    ['without a code it stops and asks for one', undefined, { mfaRequired: true }, []],
    [
      'with a code it answers the token of this login',
      ' 123456 ',
      { mfaRequired: false },
      [['tok', '123456']],
    ],
  ])('%s', async (_label, code, expected, verified) => {
    kdfParams = { algorithm: 'argon2id', parallelism: 1, salt, memory: 19456, iterations: 2 };
    const real = new VaultApiClient({ baseUrl, storage: new MemoryTokenStorage() });
    const calls: string[][] = [];
    const client = {
      prelogin: (email: string) => real.prelogin(email),
      login: async () => {
        throw foreignMfa();
      },
      mfaVerify: async (token: string, c: string) => {
        calls.push([token, c]);
        return { accessToken: 'a', refreshToken: 'r', expiresIn: 60 };
      },
    };
    const result = await signIn(client, { ...input, code });
    expect(result).toMatchObject(expected);
    expect(calls).toEqual(verified);
  });
});

describe('an unreachable service', () => {
  let silent: ReturnType<typeof createTcpServer>;
  let silentUrl: string;
  const sockets = new Set<import('node:net').Socket>();

  beforeAll(async () => {
    // Accepts connections and never answers.
    silent = createTcpServer((socket) => {
      sockets.add(socket);
      socket.on('close', () => sockets.delete(socket));
    });
    await new Promise<void>((r) => silent.listen(0, '127.0.0.1', r));
    silentUrl = `http://127.0.0.1:${(silent.address() as AddressInfo).port}`;
  });

  afterAll(async () => {
    for (const s of sockets) s.destroy();
    await new Promise<void>((r) => silent.close(() => r()));
  });

  it('a deletion that gets no answer within the time-out counts as network, status 0', async () => {
    const client = new VaultApiClient({ baseUrl: silentUrl, storage: new MemoryTokenStorage() });
    const err = await client.deleteAccount({ authKey: 'k' }, { timeoutMs: 300 }).catch((e) => e);
    expect(err).toMatchObject({
      name: 'AccountDeleteError',
      reason: 'network',
      status: 0,
      message: 'Could not reach the server',
    });
  });

  it('a refused connection counts as network, and logout still ends the local session', async () => {
    const closed = createTcpServer();
    await new Promise<void>((r) => closed.listen(0, '127.0.0.1', r));
    const url = `http://127.0.0.1:${(closed.address() as AddressInfo).port}`;
    await new Promise<void>((r) => closed.close(() => r()));

    const storage = new MemoryTokenStorage();
    await storage.setTokens({ accessToken: 'a', refreshToken: 'r', accessExpiresAt: 1 });
    const client = new VaultApiClient({ baseUrl: url, storage });
    const err = await client.deleteAccount({ authKey: 'k' }).catch((e) => e);
    expect(err).toMatchObject({ reason: 'network', status: 0 });
    await expect(client.logout()).rejects.toThrow();
    expect(await storage.getTokens()).toBeNull();
    const out = await runAccountDeletion(accountDeletionOps(client), input);
    expect(out).toMatchObject({ ok: false, reason: 'network' });
  });
});
