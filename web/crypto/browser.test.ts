// The crypto core as the browser runs it: bundled by Vite, libsodium's WebAssembly build
// loaded by the page, and the platform's own base64 decoder in use.
import { createServer, type Server } from 'node:http';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { extname, join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import * as core from './index';

type Core = typeof core;
declare global {
  interface Window {
    core: Core;
    coreLoaded?: boolean;
  }
}

let out: string;
let server: Server;
let browser: Browser;
let page: Page;

beforeAll(async () => {
  out = mkdtempSync(join(tmpdir(), 'quillox-crypto-page-'));
  await build({
    root: join(import.meta.dirname, 'testdata/browser-page'),
    configFile: false,
    logLevel: 'error',
    build: { outDir: out, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
  });
  const types: Record<string, string> = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.wasm': 'application/wasm',
  };
  server = createServer((req, res) => {
    const path = join(out, req.url === '/' ? 'index.html' : (req.url ?? '').split('?')[0]);
    try {
      const body = readFileSync(path);
      res
        .writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' })
        .end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address() as { port: number };
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  page = await browser.newPage();
  // Generous: the suite shares two cores with everything else `make test` runs.
  page.setDefaultTimeout(120_000);
  await page.goto(`http://127.0.0.1:${address.port}/`);
  await page.waitForFunction(() => window.coreLoaded === true);
});

afterAll(async () => {
  await browser?.close();
  server?.close();
  if (out) rmSync(out, { recursive: true, force: true });
});

describe('crypto core in Chromium', () => {
  it('derives the same account keys as in Node', async () => {
    const params = {
      alg: 'argon2id13',
      opsLimit: 2,
      memLimit: 19922944,
      salt: core.toBase64Url(Uint8Array.from({ length: 16 }, (_, i) => i)),
    };
    const inputs = {
      password: 'pässwörd',
      email: ' Ann@Example.com ',
      secretKey: 'QX-ABCDEF-GHJKMN-PQRST-UWXYZ-23456',
      params,
    };
    const inBrowser = await page.evaluate(async ({ password, email, secretKey, params }) => {
      const c = window.core;
      const master = await c.deriveMasterKey(password, email, params);
      return {
        auk: c.toBase64Url(await c.deriveAccountUnlockKey(master, secretKey)),
        auth: c.toBase64Url(await c.deriveAuthKey(master, secretKey)),
      };
    }, inputs);
    const master = await core.deriveMasterKey(inputs.password, inputs.email, params);
    expect(inBrowser).toEqual({
      auk: core.toBase64Url(await core.deriveAccountUnlockKey(master, inputs.secretKey)),
      auth: core.toBase64Url(await core.deriveAuthKey(master, inputs.secretKey)),
    });
  });

  it('opens in Node what it sealed in the browser, and the reverse', async () => {
    const key = core.toBase64Url(new Uint8Array(32).fill(5));
    const fromBrowser = await page.evaluate(async (k) => {
      const c = window.core;
      const env = await c.encryptItem(c.fromBase64Url(k), 'from the page ✓', {
        vaultId: 'v',
        itemId: 'i',
      });
      return c.serializeEnvelope(env);
    }, key);
    expect(
      await core.decryptItem(core.fromBase64Url(key), core.deserializeEnvelope(fromBrowser), {
        vaultId: 'v',
        itemId: 'i',
      }),
    ).toBe('from the page ✓');
    const fromNode = core.serializeEnvelope(
      await core.encryptItem(core.fromBase64Url(key), 'from node', { vaultId: 'v', itemId: 'i' }),
    );
    const opened = await page.evaluate(
      async ({ k, text }) =>
        window.core.decryptItem(
          window.core.fromBase64Url(k),
          window.core.deserializeEnvelope(text),
          { vaultId: 'v', itemId: 'i' },
        ),
      { k: key, text: fromNode },
    );
    expect(opened).toBe('from node');
  });

  it('decodes base64url with the exact errors of the reference decoder', async () => {
    const long = 'A'.repeat(80);
    const cases = [
      'QQ',
      'QR==',
      'QUJ',
      '-_-_',
      long,
      'Q',
      'QQ=A',
      'QQ+/',
      'QQ A',
      'QQ QQ QQ',
      'QQ\tQQQ',
      'QU😀',
      long + '+AAA',
      long + '\r\nAA',
      long + 'A',
    ];
    const inBrowser = await page.evaluate((texts) => {
      return texts.map((t) => {
        try {
          return Array.from(window.core.fromBase64Url(t)).join(',');
        } catch (err) {
          return `error: ${(err as Error).message}`;
        }
      });
    }, cases);
    const inNode = cases.map((t) => {
      try {
        return Array.from(core.fromBase64Url(t)).join(',');
      } catch (err) {
        return `error: ${(err as Error).message}`;
      }
    });
    expect(inBrowser).toEqual(inNode);
  });

  it('produces RFC 6238 codes', async () => {
    const secret = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
    const code = await page.evaluate(
      (s) =>
        window.core.generateTotp({ secret: s, digits: 8, period: 30, algorithm: 'SHA1' }, 59_000),
      secret,
    );
    expect(code).toBe('94287082');
  });
});
