// The real desktop app under Xvfb: the window, the bridge, secure storage and the page policy.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { appBinary, launchApp } from './lib/harness.mjs';

describe('the desktop app', () => {
  let app;
  before(async () => {
    // A configuration folder of its own, so no saved window state from an earlier test applies.
    app = await launchApp({ env: { XDG_CONFIG_HOME: mkdtempSync(join(process.env.HOME ?? tmpdir(), 'config-')) } });
  });
  after(async () => {
    await app?.quit();
  });

  test('opens the window "main" at 1160x760, centred, dark, no smaller than 880x600', async () => {
    assert.equal(await app.execute('return document.title'), 'Quillox');
    assert.equal(await app.url(), 'quillox://localhost/index.html');
    assert.deepEqual(await app.execute('return [innerWidth, innerHeight]'), [1160, 760]);

    const geo = await app.xwininfo();
    assert.deepEqual([geo.width, geo.height], [1160, 760]);
    // The test screen is 1280x800.
    assert.deepEqual([geo.x, geo.y], [60, 20]);

    const props = await app.xprop('WM_NAME', '_GTK_THEME_VARIANT', 'WM_NORMAL_HINTS', '_NET_WM_ICON');
    assert.match(props, /WM_NAME\(\w+\) = "Quillox"/);
    assert.match(props, /_GTK_THEME_VARIANT\(UTF8_STRING\) = "dark"/);
    assert.match(props, /minimum size: 880 by 600/);
    assert.doesNotMatch(props, /maximum size/);
    assert.match(props, /Icon \(32 x 32\)/);

    // Asking for less than the minimum gets the minimum; larger sizes are taken as asked.
    const sizeBecomes = async (width, height) => {
      const end = Date.now() + 15000;
      let geo;
      while (Date.now() < end) {
        geo = await app.xwininfo();
        if (geo.width === width && geo.height === height) return;
        await new Promise((r) => setTimeout(r, 100));
      }
      assert.deepEqual([geo.width, geo.height], [width, height]);
    };
    await app.setWindowRect({ width: 500, height: 400 });
    await sizeBecomes(880, 600);
    await app.setWindowRect({ width: 1000, height: 650 });
    await sizeBecomes(1000, 650);
    await app.setWindowRect({ width: 700, height: 650 });
    await sizeBecomes(880, 650);
    await app.setWindowRect({ width: 1160, height: 760 });
    await app.screenshot('main-window');
    await app.screenshotScreen('main-window-screen');
  });

  test('the bridge rejects bad calls itself with a plain {message}', async () => {
    const cases = [
      ['secure_get', undefined, "command secure_get is missing required argument 'key'"],
      ['secure_get', {}, "command secure_get is missing required argument 'key'"],
      ['secure_get', { key: 7 }, "command secure_get: argument 'key' must be a string"],
      ['secure_set', { key: 'email' }, "command secure_set is missing required argument 'value'"],
      ['Secure_get', { key: 'email' }, "unknown command 'Secure_get'"],
      ['no_such_command', {}, "unknown command 'no_such_command'"],
    ];
    for (const [command, args, message] of cases) {
      assert.deepEqual(await app.invoke(command, args), { ok: false, error: { message } }, command);
    }
    // Values JSON cannot carry count as absent; values it cannot encode are refused in the page.
    assert.deepEqual(await app.invoke('secure_get', { key: undefined }), {
      ok: false,
      error: { message: "command secure_get is missing required argument 'key'" },
    });
    const unsendable = await app.executeAsync(`const done = arguments[0];
      const ipc = window.__QUILLOX_IPC__;
      const cyclic = {}; cyclic.self = cyclic;
      Promise.allSettled([
        ipc.invoke('secure_get', { key: () => 'email' }),
        ipc.invoke('secure_get', cyclic),
        ipc.invoke('secure_get', { key: 10n }),
        ipc.invoke(42),
      ]).then((all) => done(all.map((r) => r.status + ':' + Object.keys(r.reason || {}).join(','))));`);
    assert.deepEqual(unsendable, ['rejected:message', 'rejected:message', 'rejected:message', 'rejected:message']);
  });

  test('secure storage round-trips through the page, in arrival order', async () => {
    assert.deepEqual(await app.invoke('secure_clear'), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secure_get', { key: 'email' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secure_set', { key: 'email', value: 'ann@example.com' }), {
      ok: true,
      value: null,
    });
    assert.deepEqual(await app.invoke('secure_get', { key: 'email' }), {
      ok: true,
      value: 'ann@example.com',
    });
    assert.deepEqual(await app.invoke('secure_set', { key: 'Email', value: 'x' }), {
      ok: false,
      error: { message: "secure_store: key 'Email' is not an allowed secret name" },
    });

    // Calls issued together are answered one at a time in the order they were sent.
    const results = await app.executeAsync(`const done = arguments[0];
      const ipc = window.__QUILLOX_IPC__;
      Promise.all([
        ipc.invoke('secure_set', { key: 'accessToken', value: 'one' }),
        ipc.invoke('secure_get', { key: 'accessToken' }),
        ipc.invoke('secure_set', { key: 'accessToken', value: 'two' }),
        ipc.invoke('secure_get', { key: 'accessToken' }),
        ipc.invoke('secure_list'),
      ]).then(done, (e) => done({ failed: e }));`);
    assert.deepEqual(results, [null, 'one', null, 'two', ['accessToken', 'email']]);

    assert.deepEqual(await app.invoke('biometric_available'), { ok: true, value: false });
    assert.deepEqual(await app.invoke('biometric_get_plain', { key: 'auk' }), {
      ok: false,
      error: { message: 'biometric: the AUK is only readable through the biometric gate' },
    });
  });

  test('the policy lets the page scripts run and nothing else', async () => {
    // The theme start-up script is inline: it runs because its hash is in the policy.
    assert.equal(await app.execute('return document.documentElement.style.colorScheme'), 'dark');

    const outcome = await app.executeAsync(`const done = arguments[0];
      const seen = [];
      document.addEventListener('securitypolicyviolation', (e) => seen.push(e.effectiveDirective));
      window.__injected = false;
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true;';
      document.head.appendChild(s);
      let evalRan = false;
      try { eval('evalRan = true'); } catch (e) { seen.push('eval:' + e.name); }
      fetch('http://192.0.2.1:9/').then(() => seen.push('fetched'), () => seen.push('fetch-refused'));
      // The development service's other spelling is not the configured service.
      fetch('http://localhost:8787/v1/health').then(() => seen.push('dev-fetched'), () => seen.push('dev-refused'));
      setTimeout(() => done({ injected: window.__injected, evalRan, seen }), 300);`);
    assert.equal(outcome.injected, false);
    assert.equal(outcome.evalRan, false);
    assert.ok(outcome.seen.includes('script-src-elem') || outcome.seen.includes('script-src'), JSON.stringify(outcome));
    assert.ok(outcome.seen.includes('connect-src'), JSON.stringify(outcome));
    assert.ok(outcome.seen.includes('fetch-refused'), JSON.stringify(outcome));
    assert.ok(outcome.seen.includes('dev-refused'), JSON.stringify(outcome));
    assert.equal(outcome.seen.filter((d) => d === 'connect-src').length, 2, JSON.stringify(outcome));
  });

  test('pages carry the policy header, other files do not', async () => {
    const heads = await app.executeAsync(`const done = arguments[0];
      const scriptSrc = document.querySelector('script[src]').getAttribute('src');
      Promise.all(['/', '/join', '/s/AbCd', scriptSrc, '/no/such/page'].map(async (p) => {
        const r = await fetch(p);
        const body = await r.text();
        return { p, status: r.status, type: r.headers.get('content-type'),
                 csp: r.headers.get('content-security-policy'), title: (body.match(/<title>([^<]*)/) || [])[1] };
      })).then(done, (e) => done(String(e)));`);
    const [index, join, send, script, fallback] = heads;
    for (const page of [index, join, send, fallback]) {
      assert.equal(page.status, 200, page.p);
      assert.match(page.type, /^text\/html/, page.p);
      assert.match(page.csp, /^default-src 'self'; script-src 'self' 'wasm-unsafe-eval' 'sha256-[A-Za-z0-9+/]+=*'/, page.p);
      // The build's service (the default build's loopback service), and nothing else.
      assert.match(page.csp, /; connect-src 'self' http:\/\/127\.0\.0\.1:8787; /, page.p);
    }
    assert.equal(fallback.title, index.title);
    assert.notEqual(join.csp, undefined);
    assert.equal(script.status, 200);
    assert.match(script.type, /^text\/javascript/);
    assert.equal(script.csp, null);
  });

  test('the pages that call the host have the bridge, the receive page not; the view never leaves the app', async () => {
    for (const path of ['/s/AbCd#key', '/%73/AbCd']) {
      await app.navigate(`quillox://localhost${path}`);
      await app.waitFor("return document.readyState === 'complete'");
      assert.deepEqual(
        await app.execute('return [typeof window.__QUILLOX_IPC__, typeof window.__QUILLOX_IPC_DISPATCH__, typeof window.webkit]'),
        ['undefined', 'undefined', 'undefined'],
        path,
      );
    }
    for (const path of ['/send', '/reset', '/join']) {
      await app.navigate(`quillox://localhost${path}`);
      assert.equal(await app.execute('return typeof window.__QUILLOX_IPC__.invoke'), 'function', path);
      assert.deepEqual(await app.invoke('biometric_available'), { ok: true, value: false }, path);
    }

    // A link to anywhere else is handed to the desktop's browser, not opened in the window.
    await app.execute(`location.href = 'http://127.0.0.1:9/elsewhere'; return true;`);
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(await app.url(), 'quillox://localhost/join');
    assert.equal(await app.execute('return typeof window.__QUILLOX_IPC__'), 'object');
    assert.deepEqual(await app.invoke('biometric_available'), { ok: true, value: false });
    await app.navigate('quillox://localhost/index.html');
  });
});

test('a stored value survives a restart of the app', async () => {
  let app = await launchApp();
  try {
    const ok = await app.invoke('secure_set', { key: 'refreshToken', value: 'survives' });
    assert.deepEqual(ok, { ok: true, value: null });
  } finally {
    await app.quit();
  }
  app = await launchApp();
  try {
    assert.deepEqual(await app.invoke('secure_get', { key: 'refreshToken' }), {
      ok: true,
      value: 'survives',
    });
    await app.invoke('secure_clear');
  } finally {
    await app.quit();
  }
});

test('without a display the app stops with the start-up failure message', () => {
  const env = { ...process.env };
  delete env.DISPLAY;
  delete env.WAYLAND_DISPLAY;
  const r = spawnSync(appBinary, [], { env, encoding: 'utf8', timeout: 20000 });
  assert.notEqual(r.status, 0);
  assert.notEqual(r.status, null);
  assert.match(r.stderr, /^error while building Quillox desktop app: .+$/m);
});
