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
    internals: {
      hasPlatformIntoDecoder(): boolean;
      setDirectDecrypt(on: boolean): void;
      usesDirectDecrypt(): boolean;
    };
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

  it('opens items in the library heap with the platform decoder, as the wrapper would', async () => {
    const vaultKey = new Uint8Array(32).fill(3);
    const good = await core.encryptItemRecord({ title: 'ünïcode ✓' }, vaultKey, 'i1', 'v1');
    const env = core.deserializeEnvelope(good);
    const long = await core.encryptItemRecord({ notes: 'x'.repeat(90_000) }, vaultKey, 'i2', 'v1');
    const items = [
      { contentCt: good, itemId: 'i1', vaultId: 'v1' },
      { contentCt: long, itemId: 'i2', vaultId: 'v1' },
      { contentCt: good, itemId: 'i2', vaultId: 'v1' },
      ...[
        { ...env, ct: env.ct.slice(0, 10) + ' ' + env.ct.slice(11) },
        { ...env, ct: env.ct + '==' },
        { ...env, ct: env.ct + 'A' },
        { ...env, n: env.n.slice(0, 30) },
        { ...env, ct: 'AAAA+' + env.ct.slice(5) },
        { ...env, ct: env.ct.slice(0, 21) },
      ].map((e) => ({ contentCt: JSON.stringify(e), itemId: 'i1', vaultId: 'v1' })),
    ];
    const describeAll = async ({ list, key }: { list: typeof items; key: string }) => {
      const c = window.core;
      const k = c.fromBase64Url(key);
      const run = async () => {
        const one: string[] = [];
        for (const it of list) {
          try {
            one.push(
              JSON.stringify(await c.decryptItemRecord(it.contentCt, k, it.itemId, it.vaultId)),
            );
          } catch (err) {
            one.push(`error: ${(err as Error).message}`);
          }
        }
        const batch = (await c.decryptItemRecords(list, k)).map((r) =>
          r.ok ? JSON.stringify(r.record) : `error: ${r.error.message}`,
        );
        return { one, batch };
      };
      const direct = { ...(await run()), used: window.internals.usesDirectDecrypt() };
      window.internals.setDirectDecrypt(false);
      const wrapper = { ...(await run()), used: window.internals.usesDirectDecrypt() };
      window.internals.setDirectDecrypt(true);
      return { direct, wrapper, platform: window.internals.hasPlatformIntoDecoder() };
    };
    const inBrowser = await page.evaluate(describeAll, {
      list: items,
      key: core.toBase64Url(vaultKey),
    });
    const inNode: string[] = [];
    for (const it of items) {
      try {
        inNode.push(
          JSON.stringify(
            await core.decryptItemRecord(it.contentCt, vaultKey, it.itemId, it.vaultId),
          ),
        );
      } catch (err) {
        inNode.push(`error: ${(err as Error).message}`);
      }
    }
    expect(inBrowser.platform).toBe(true);
    expect(inBrowser.direct.used).toBe(true);
    expect(inBrowser.wrapper.used).toBe(false);
    expect(inNode[0]).toBe('{"title":"ünïcode ✓"}');
    for (const run of [inBrowser.direct, inBrowser.wrapper]) {
      expect(run.one).toEqual(inNode);
      expect(run.batch).toEqual(inNode);
    }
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
