// The page side of the host bridge inside the real desktop app: the keychain token storage and
// the device memory over the real secure storage commands (gnome-keyring), the lock event from
// the host, and host detection, which must be false in a plain browser.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchApp, repoRoot } from './lib/harness.mjs';

const webRoot = join(repoRoot, 'web');
const webRequire = createRequire(join(webRoot, 'package.json'));

// The page modules under test, bundled into one script that the test evaluates in the page.
async function bundlePageModules() {
  const dir = mkdtempSync(join(tmpdir(), 'qx-bridge-'));
  try {
    const entry = join(dir, 'entry.ts');
    const src = (name) => JSON.stringify(join(webRoot, 'desktop', name));
    writeFileSync(
      entry,
      `import * as bridge from ${src('bridge.ts')};
       import * as secure from ${src('secure-store.ts')};
       import * as device from ${src('device.ts')};
       import * as lock from ${src('lock.ts')};
       import * as biometricBridge from ${src('biometric-bridge.ts')};
       import * as biometric from ${src('biometric.ts')};
       globalThis.__qxBridgeTest = { ...bridge, ...secure, ...device, ...lock, biometricBridge, ...biometric };`,
    );
    const { build } = await import(pathToFileURL(webRequire.resolve('rolldown')).href);
    const result = await build({
      input: entry,
      write: false,
      platform: 'browser',
      output: { format: 'iife' },
    });
    return result.output[0].code;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

let pageModules;
before(async () => {
  pageModules = await bundlePageModules();
});

/** Runs an async function body in the page with `m` bound to the modules under test. */
function inPage(app, body, ...args) {
  return app.executeAsync(
    `const done = arguments[arguments.length - 1];
     const args = Array.prototype.slice.call(arguments, 0, -1);
     const m = globalThis.__qxBridgeTest;
     (async (...args) => { ${body} })(...args).then(
       (value) => done({ ok: true, value: value === undefined ? null : value }),
       (error) => done({ ok: false, error: error instanceof Error ? error.message : error }));`,
    ...args,
  );
}

async function value(app, body, ...args) {
  const r = await inPage(app, body, ...args);
  assert.equal(r.ok, true, JSON.stringify(r.error));
  return r.value;
}

describe('page bridge in the desktop app', () => {
  let app;
  before(async () => {
    app = await launchApp();
    await app.execute(pageModules);
  });
  after(async () => {
    await app?.quit();
  });

  test('detects the host', async () => {
    assert.equal(await value(app, 'return m.isDesktop();'), true);
  });

  test('KeychainTokenStorage round-trips through the keyring', async () => {
    await value(app, 'await m.secureStore.clear();');
    const got = await value(
      app,
      `const s = new m.KeychainTokenStorage();
       await s.setTokens({ accessToken: 'acc-1', refreshToken: 'ref-1', accessExpiresAt: 1765884000123 });
       return { tokens: await s.getTokens(), raw: await m.secureStore.get('accessExpiresAt'),
                list: await m.secureStore.list() };`,
    );
    assert.deepEqual(got, {
      tokens: { accessToken: 'acc-1', refreshToken: 'ref-1', accessExpiresAt: 1765884000123 },
      raw: '1765884000123',
      list: ['refreshToken', 'accessToken', 'accessExpiresAt'],
    });
    // What is kept survives a fresh read straight from the host.
    assert.deepEqual(await app.invoke('secure_get', { key: 'refreshToken' }), { ok: true, value: 'ref-1' });
  });

  test('KeychainTokenStorage edge cases', async () => {
    const cases = [
      ['both tokens without expiry', { accessToken: 'a', refreshToken: 'r' }, { accessToken: 'a', refreshToken: 'r', accessExpiresAt: 0 }],
      ['only the refresh token', { refreshToken: 'r' }, null],
      ['an empty access token', { accessToken: '', refreshToken: 'r', accessExpiresAt: '5' }, null],
    ];
    for (const [label, entries, expected] of cases) {
      const got = await value(
        app,
        `await m.secureStore.clear();
         for (const [k, v] of Object.entries(args[0])) await m.secureStore.set(k, v);
         return new m.KeychainTokenStorage().getTokens();`,
        entries,
      );
      assert.deepEqual(got, expected, label);
    }
    const cleared = await value(
      app,
      `const s = new m.KeychainTokenStorage();
       await m.secureStore.set('secretKey', 'QX-KEEP');
       await s.setTokens({ accessToken: 'a', refreshToken: 'r', accessExpiresAt: 1 });
       await s.clear();
       return { tokens: await s.getTokens(), list: await m.secureStore.list() };`,
    );
    assert.deepEqual(cleared, { tokens: null, list: ['secretKey'] });
  });

  test('device memory normalises the email, and forgetting the device ends the session', async () => {
    const got = await value(
      app,
      `await m.secureStore.clear();
       await m.rememberSecretKey('  Ann@Example.COM ', 'QX-ABCDEF-ABCDEF-ABCDE-ABCDE-ABCDE');
       const remembered = [await m.rememberedEmail(), await m.rememberedSecretKey()];
       const s = new m.KeychainTokenStorage();
       await s.setTokens({ accessToken: 'a', refreshToken: 'r', accessExpiresAt: 2 });
       const before = await s.getTokens();
       await m.forgetDevice();
       return { remembered, before, after: await s.getTokens(), list: await m.secureStore.list(),
                local: [localStorage.getItem('ryn.device.email'), localStorage.getItem('ryn.device.secretKey')] };`,
    );
    assert.deepEqual(got, {
      remembered: ['ann@example.com', 'QX-ABCDEF-ABCDEF-ABCDE-ABCDE-ABCDE'],
      before: { accessToken: 'a', refreshToken: 'r', accessExpiresAt: 2 },
      after: null,
      list: [],
      local: [null, null],
    });
  });

  test('host refusals reach secureStore callers as the host sent them', async () => {
    const r = await inPage(app, `return m.secureStore.get('AccessToken');`);
    assert.deepEqual(r, { ok: false, error: { message: "secure_store: key 'AccessToken' is not an allowed secret name" } });
  });

  test('biometric unlock is never offered on this host, and nothing is kept', async () => {
    const got = await value(
      app,
      `const b = m.biometricBridge;
       await b.biometricEnable('AAAA');
       await b.biometricSetRefreshToken('rt-1');
       const out = {
         bridgeAvailable: await b.biometricAvailable(),
         available: await m.biometricAvailable(),
         unlock: await b.biometricUnlock(),
         refreshToken: await b.biometricGetRefreshToken(),
         enrolled: m.hasBiometric(),
       };
       await b.biometricDisable();
       try { await m.biometricAuk(); out.auk = 'returned'; }
       catch (e) { out.auk = [e instanceof DOMException, e.name, e.message]; }
       return out;`,
    );
    assert.deepEqual(got, {
      bridgeAvailable: false,
      available: false,
      unlock: null,
      refreshToken: null,
      enrolled: false,
      auk: [true, 'NotAllowedError', 'Biometric unlock cancelled'],
    });
  });

  test('the lock bridge hears the host event until it unsubscribes', async () => {
    await value(
      app,
      `window.__locks = 0;
       window.__stopLock = await m.initDesktopLockBridge(() => { window.__locks++; });`,
    );
    // The host delivers events through its dispatcher; the tray's "Lock Now" ends up here.
    await app.execute(`window.__QUILLOX_IPC_DISPATCH__('ryn://lock', null);
                       window.__QUILLOX_IPC_DISPATCH__('ryn://other', null);`);
    await app.waitFor('return window.__locks === 1');
    await app.execute(`window.__stopLock(); window.__QUILLOX_IPC_DISPATCH__('ryn://lock', null);`);
    await new Promise((r) => setTimeout(r, 200));
    assert.equal(await app.execute('return window.__locks'), 1);
  });
});

describe('page bridge in the desktop app without a reachable keyring', () => {
  let app;
  before(async () => {
    // The app's own session bus address points nowhere, so the secret store cannot be reached.
    app = await launchApp({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/bus' } });
    await app.execute(pageModules);
  });
  after(async () => {
    await app?.quit();
  });

  test('the device memory never raises; token storage and secureStore report the failure', async () => {
    const got = await value(
      app,
      `const settle = (p) => p.then((v) => ({ value: v === undefined ? null : v }),
                                    (e) => ({ error: e && e.message }));
       return {
         remember: await settle(m.rememberSecretKey('a@b.c', 'QX-K')),
         secretKey: await settle(m.rememberedSecretKey()),
         email: await settle(m.rememberedEmail()),
         forget: await settle(m.forgetDevice()),
         tokens: await settle(new m.KeychainTokenStorage().getTokens()),
         save: await settle(new m.KeychainTokenStorage().setTokens({ accessToken: 'a', refreshToken: 'r', accessExpiresAt: 1 })),
         get: await settle(m.secureStore.get('email')),
       };`,
    );
    for (const key of ['remember', 'secretKey', 'email', 'forget']) assert.deepEqual(got[key], { value: null }, key);
    for (const key of ['tokens', 'save', 'get']) {
      assert.match(got[key].error ?? '', /^Couldn't access platform secure storage: /, key);
    }
  });
});

describe('page bridge in a plain browser', () => {
  test('isDesktop is false and the device memory uses local storage', async () => {
    const { chromium } = webRequire('playwright-core');
    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    try {
      const page = await browser.newPage();
      // Local storage needs a real origin; a data: URL has none.
      await page.route('http://quillox.test/', (route) =>
        route.fulfill({ contentType: 'text/html', body: '<!doctype html><title>t</title>' }),
      );
      await page.goto('http://quillox.test/');
      await page.addScriptTag({ content: pageModules });
      const got = await page.evaluate(async () => {
        const m = globalThis.__qxBridgeTest;
        await m.rememberSecretKey(' Bob@X.io ', 'QX-K');
        const stop = await m.initDesktopLockBridge(() => {});
        stop();
        return {
          isDesktop: m.isDesktop(),
          email: await m.rememberedEmail(),
          key: await m.rememberedSecretKey(),
          local: localStorage.getItem('ryn.device.email'),
        };
      });
      assert.deepEqual(got, { isDesktop: false, email: 'bob@x.io', key: 'QX-K', local: 'bob@x.io' });
    } finally {
      await browser.close();
    }
  });
});
