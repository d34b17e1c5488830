// Drives the real desktop app (build/quillox) through WebKitWebDriver.
//
// Run desktop tests with `tests/desktop/run [files...]` (or `make test-desktop`): through
// tests/desktop/session (which runs any command the same way) it starts a
// private D-Bus session, Xvfb and an unlocked gnome-keyring, then runs every
// tests/desktop/*.test.mjs with `node --test`, one file at a time (the app is single-instance per
// session, so never keep two apps open at once).
//
// Usage in a test:
//
//   import { test, after } from 'node:test';
//   import assert from 'node:assert/strict';
//   import { launchApp } from './lib/harness.mjs';
//
//   test('round trip', async () => {
//     const app = await launchApp();          // window "main" showing quillox://localhost/index.html
//     try {
//       assert.deepEqual(await app.invoke('secure_set', { key: 'email', value: 'a@b.c' }),
//                        { ok: true, value: null });
//       assert.equal(await app.execute('return document.title'), 'Quillox');
//       const r = await app.executeAsync('const [x, done] = arguments; done(x * 2)', 21);
//       await app.screenshot('name');         // tests/desktop/screenshots/name.png (page only)
//       await app.screenshotScreen('name');   // the whole X screen, window frame included
//     } finally {
//       await app.quit();                     // closes the window; the app process ends
//     }
//   });
//
// The app enables automation only because the harness sets QUILLOX_AUTOMATION=1; pass extra
// environment with launchApp({ env: { ... } }). `app.invoke` returns { ok: true, value } or
// { ok: false, error } where error is exactly what the bridge rejected with.
import { spawn, execFile } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
export const repoRoot = resolve(here, '../../..');
export const screenshotDir = join(repoRoot, 'tests/desktop/screenshots');
export const appBinary = process.env.QUILLOX_BIN ?? join(repoRoot, 'build/quillox');

export function assertHeadlessSession() {
  if (!process.env.DISPLAY || !process.env.DBUS_SESSION_BUS_ADDRESS) {
    throw new Error('desktop tests run inside tests/desktop/run (needs DISPLAY and a session bus)');
  }
}

async function freePort() {
  return new Promise((resolvePort, reject) => {
    const srv = createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolvePort(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitUntil(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    try {
      const v = await check();
      if (v) return v;
    } catch {
      // not yet
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

async function childPids(pid) {
  try {
    const { stdout } = await run('pgrep', ['-P', String(pid)]);
    return stdout.split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** Every process of the app: the host and its WebKit helper processes. */
export async function processTree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...(await childPids(all[i])));
  return all;
}

class WebDriverError extends Error {}

export class App {
  constructor(driver, base, sessionId, pid) {
    this.driver = driver;
    this.base = base;
    this.sessionId = sessionId;
    this.pid = pid;
    this.closed = false;
  }

  async request(method, path, body) {
    const res = await fetch(`${this.base}/session/${this.sessionId}${path}`, {
      method,
      headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json();
    if (!res.ok) {
      const v = json.value ?? {};
      throw new WebDriverError(`${method} ${path}: ${v.error}: ${v.message}`);
    }
    return json.value;
  }

  /** Runs a function body in the page; its `return` value comes back. */
  execute(script, ...args) {
    return this.request('POST', '/execute/sync', { script, args });
  }

  /** Runs a function body in the page; call the last argument with the result. */
  executeAsync(script, ...args) {
    return this.request('POST', '/execute/async', { script, args });
  }

  /** Calls a host command through the page's bridge. */
  invoke(command, args) {
    return this.executeAsync(
      `const [command, args, done] = arguments;
       window.__QUILLOX_IPC__.invoke(command, args === null ? undefined : args).then(
         (value) => done({ ok: true, value: value === undefined ? null : value }),
         (error) => done({ ok: false, error: error instanceof Error
             ? { errorClass: error.constructor.name, message: error.message } : error }));`,
      command,
      args === undefined ? null : args,
    );
  }

  /**
   * Clicks, as the user would, the element the script returns: WebDriver's element click moves
   * the pointer there and presses, so the page sees a user gesture (which writing to the
   * clipboard needs; a scripted `el.click()` is not one).
   */
  async clickElement(script, ...args) {
    const ref = await waitUntil(() => this.execute(script, ...args), 30000, script);
    const [id] = Object.values(ref);
    return this.request('POST', `/element/${id}/click`, {});
  }

  navigate(url) {
    return this.request('POST', '/url', { url });
  }

  url() {
    return this.request('GET', '/url');
  }

  windowRect() {
    return this.request('GET', '/window/rect');
  }

  setWindowRect(rect) {
    return this.request('POST', '/window/rect', rect);
  }

  async waitFor(script, timeoutMs = 30000) {
    return waitUntil(() => this.execute(script), timeoutMs, script);
  }

  /**
   * PNG of the window as it is on the X screen. Not WebDriver's snapshot: without compositing
   * (the host's choice on software GL, as under Xvfb) that command waits for a frame an idle page
   * never produces; the screen is also what the user sees.
   */
  async screenshot(name) {
    mkdirSync(screenshotDir, { recursive: true });
    const file = join(screenshotDir, `${name}.png`);
    const g = await this.xwininfo();
    await run('import', ['-window', 'root', '-crop', `${g.width}x${g.height}+${g.x}+${g.y}`, '+repage', file]);
    return file;
  }

  /** PNG of the whole X screen (ImageMagick's import). */
  async screenshotScreen(name) {
    mkdirSync(screenshotDir, { recursive: true });
    const file = join(screenshotDir, `${name}.png`);
    await run('import', ['-window', 'root', file]);
    return file;
  }

  /** The X window id of the window "main" (by its role), found through the process id. */
  async xWindow() {
    return waitUntil(
      async () => {
        const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(this.pid)]);
        for (const id of stdout.split(/\s+/).filter(Boolean)) {
          const { stdout: role } = await run('xprop', ['-id', id, 'WM_WINDOW_ROLE']);
          if (role.includes('"main"')) return id;
        }
        return null;
      },
      30000,
      'the main window',
    );
  }

  async xprop(...props) {
    const { stdout } = await run('xprop', ['-id', await this.xWindow(), ...props]);
    return stdout;
  }

  async xwininfo() {
    const { stdout } = await run('xwininfo', ['-id', await this.xWindow()]);
    const num = (label) => Number(stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
    return {
      x: num('Absolute upper-left X'),
      y: num('Absolute upper-left Y'),
      width: num('Width'),
      height: num('Height'),
    };
  }

  /** Ends the session (the app closes its window and exits) and waits for the process to end. */
  async quit() {
    if (this.closed) return;
    this.closed = true;
    try {
      await this.request('DELETE', '');
    } catch {
      // the app may already be gone
    }
    await waitUntil(() => !processAlive(this.pid), 30000, 'the app to exit').catch(() => {
      process.kill(this.pid, 'SIGKILL');
    });
    this.driver.kill('SIGTERM');
    await new Promise((r) => (this.driver.exitCode !== null ? r() : this.driver.once('exit', r)));
  }
}

const APP_READY =
  "return document.readyState === 'complete' && typeof window.__QUILLOX_IPC__ === 'object'";

/**
 * Starts WebKitWebDriver and, through a new session, the app itself. Resolves when the start page
 * has loaded and the bridge exists (or, for another program, when `ready` returns true).
 */
export async function launchApp({ env = {}, binary = appBinary, ready = APP_READY } = {}) {
  assertHeadlessSession();
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, QUILLOX_AUTOMATION: '1', NO_AT_BRIDGE: '1', ...env },
    stdio: ['ignore', 'ignore', 'inherit'],
  });
  const base = `http://127.0.0.1:${port}`;
  try {
    await waitUntil(
      async () => (await (await fetch(`${base}/status`)).json()).value?.ready,
      30000,
      'WebKitWebDriver',
    );
    const res = await fetch(`${base}/session`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: [] } },
        },
      }),
    });
    const json = await res.json();
    if (!res.ok) throw new Error(`cannot start ${binary}: ${json.value?.message}`);
    const [pid] = await waitUntil(async () => {
      const kids = await childPids(driver.pid);
      return kids.length ? kids : null;
    }, 60000, 'the app process');
    const app = new App(driver, base, json.value.sessionId, pid);
    // Generous: on a busy two-core machine the first page can take many seconds.
    await app.waitFor(ready, 90000);
    return app;
  } catch (e) {
    driver.kill('SIGTERM');
    throw e;
  }
}

/** Proportional set size, in kB, of the app's whole process tree. */
export function pssKb(pids) {
  let total = 0;
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      total += Number(text.match(/^Pss:\s+(\d+) kB/m)[1]);
    } catch {
      // process ended meanwhile
    }
  }
  return total;
}
