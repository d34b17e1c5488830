// Whole-app flows in the real window: the service on a free loopback port (the app reaches it
// through QUILLOX_SERVICE_URL), the page driven through WebDriver, or, where WebDriver cannot go,
// through real X input.
//
// WebDriver cannot press "Print or save as PDF": a page controlled by automation has
// window.print() dropped inside the web engine before the host's print signal, whatever the
// click (WebDriver's or a real X event) and whether or not it is a user gesture. So the print
// flow runs the app without automation and clicks with xdotool at the places a first, automated
// run of the same screens found (same window state, same layout).
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createConnection, createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { repoRoot } from './harness.mjs';
import { eventually, gdbus, sleep } from './processes.mjs';
export { shownWindowOf } from './processes.mjs';

const run = promisify(execFile);

export async function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const listening = (port) =>
  new Promise((resolve) => {
    const s = createConnection({ host: '127.0.0.1', port });
    s.once('connect', () => (s.destroy(), resolve(true)));
    s.once('error', () => resolve(false));
  });

// The real service on its own data folder; stop() and start() again keep the port and the data.
export async function startService() {
  const port = await freePort();
  const data = mkdtempSync(join(tmpdir(), 'quillox-desktop-service-'));
  const service = {
    port,
    url: `http://127.0.0.1:${port}`,
    child: null,
    async start() {
      if (this.child && this.child.exitCode === null && this.child.signalCode === null) return;
      this.child = spawn(join(repoRoot, 'build/quillox-server'),
        ['--listen', `127.0.0.1:${port}`, '--data-dir', data], { stdio: 'ignore' });
      await eventually(() => listening(port), 'the service', 20_000);
    },
    async stop() {
      if (!this.child || this.child.exitCode !== null) return;
      const exited = new Promise((r) => this.child.once('exit', r));
      this.child.kill('SIGTERM');
      await exited;
    },
    async dispose() {
      await this.stop();
      rmSync(data, { recursive: true, force: true });
    },
  };
  await service.start();
  return service;
}

// --- page scripts (WebDriver) ----------------------------------------------------------------

const FIELD = `
  const [labelText] = arguments;
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === labelText);
  const input = label && document.getElementById(label.htmlFor);`;
const BUTTON = `
  const [text] = arguments;
  const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === text);`;

// Types into a React-controlled field found by its label.
export const fill = (app, label, value) => app.execute(`${FIELD}
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(input, arguments[1]);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  return input.value;`, label, value);
export const valueOf = (app, label) => app.execute(`${FIELD} return input ? input.value : null;`, label);
export const click = (app, text) =>
  eventually(() => app.execute(`${BUTTON} if (!b || b.disabled) return false; b.click(); return true;`, text),
    `the button "${text}"`, 30_000);
export const heading = (app, text) =>
  app.waitFor(`return [...document.querySelectorAll('h1')].some((h) => h.textContent.trim() === ${JSON.stringify(text)})`, 60_000);
export const SIGN_IN_FORM = 'return !!document.querySelector("input[autocomplete=current-password]")';

// Centre of a button (by text) or a field (by label), in the page's coordinates.
export const placeOf = (app, kind, text) => app.execute(`${kind === 'field' ? FIELD : BUTTON}
  const el = ${kind === 'field' ? 'input' : 'b'};
  if (!el) return null;
  const r = el.getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`, text);

// Signs up in an automated window; returns the places it found on the way and the kit.
export async function signUpAutomated(app, email, password) {
  const places = {};
  await app.waitFor(SIGN_IN_FORM, 60_000);
  places.create = await placeOf(app, 'button', 'Create an account');
  await click(app, 'Create an account');
  await heading(app, 'Create your account');
  places.email = await placeOf(app, 'field', 'Email');
  await fill(app, 'Email', email);
  places.continue = await placeOf(app, 'button', 'Continue');
  await click(app, 'Continue');
  await app.waitFor('return !!document.querySelector("input[autocomplete=new-password]")');
  places.password = await placeOf(app, 'field', 'Master password');
  places.confirm = await placeOf(app, 'field', 'Confirm master password');
  await fill(app, 'Master password', password);
  await fill(app, 'Confirm master password', password);
  places.createAccount = await placeOf(app, 'button', 'Create account');
  await click(app, 'Create account');
  await app.waitFor('return !!document.querySelector(".kit-secret-key")', 90_000);
  places.print = await placeOf(app, 'button', 'Print or save as PDF');
  places.saved = await placeOf(app, 'button', 'I have saved my kit');
  const secretKey = await app.execute('return document.querySelector(".kit-secret-key").textContent');
  return { places, secretKey };
}

// --- real X input ----------------------------------------------------------------------------

export async function windowOrigin(windowId) {
  const { stdout } = await run('xwininfo', ['-id', windowId]);
  const num = (label) => Number(stdout.match(new RegExp(`${label}:\\s+(-?\\d+)`))[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y') };
}

export async function xClick(origin, place) {
  await run('xdotool', ['mousemove', '--sync', String(origin.x + place.x), String(origin.y + place.y),
    'click', '1']);
}

// xdotool returns once the keys are sent; the app may take a while to take them all in (on a busy
// machine, seconds), and a click sent meanwhile lands on a button the text has not yet enabled.
export async function xType(text) {
  await run('xdotool', ['type', '--delay', '20', text]);
  await sleep(2000 + 40 * text.length);
}

// --- the Secret Service, read from outside the app ---------------------------------------------

export const secret = (account) =>
  run('secret-tool', ['lookup', 'service', 'com.brenmar.quillox', 'username', account])
    .then(({ stdout }) => stdout, () => null);
export const storeSecret = (account, value) =>
  run('sh', ['-c', 'printf %s "$1" | secret-tool store --label=quillox service com.brenmar.quillox username "$2"',
    'sh', value, account]);
export const clearSecrets = () =>
  run('secret-tool', ['clear', 'service', 'com.brenmar.quillox']).catch(() => undefined);

// Files under the user's folders whose bytes contain any of `needles` (SQLite, JSON, caches).
export async function filesHolding(root, needles) {
  const found = [];
  for (const n of needles) {
    const { stdout } = await run('grep', ['-rlaF', '--', n, root]).catch(() => ({ stdout: '' }));
    found.push(...stdout.split('\n').filter(Boolean));
  }
  return [...new Set(found)];
}

// --- the stand-in tray (build/quillox_fake_tray_host) --------------------------------------------

// The menu of the `nth` icon that registered with the stand-in (one per app launch), as a
// function that clicks an entry by its label.
export async function trayMenu(host, nth = 1) {
  const line = await eventually(() => host.lines.filter((l) => l.startsWith('registered '))[nth - 1],
    'the tray icon to register');
  const [, name, path] = line.split(' ');
  const props = await gdbus('-d', name, '-o', path, '-m', 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierItem', 'Menu');
  const menuPath = props.match(/objectpath '([^']*)'/)[1];
  const layout = await gdbus('-d', name, '-o', menuPath, '-m', 'com.canonical.dbusmenu.GetLayout',
    '--', '0', '-1', '[]');
  const ids = Object.fromEntries([...layout.matchAll(/<\((\d+), \{[^}]*'label': <'([^']*)'>[^}]*\}/g)]
    .map(([, id, label]) => [label, id]));
  return (label) => {
    assert.ok(ids[label], `no tray entry "${label}"`);
    return gdbus('-d', name, '-o', menuPath, '-m', 'com.canonical.dbusmenu.Event', '--', ids[label],
      'clicked', '<0>', '0');
  };
}

export { sleep };

// --- for the item screens' flows (copy, "Open link", "Share once") ---------------------------

// The X clipboard as another program reads it ('' when empty or not owned).
export const xClipboard = () =>
  run('xclip', ['-selection', 'clipboard', '-o']).then(({ stdout }) => stdout, () => '');

// Makes a stand-in the desktop's default browser for http and https, and its mail client for
// mailto, under `dataHome` (pass it to the app as XDG_DATA_HOME, with XDG_CONFIG_HOME for its
// mimeapps.list): every address the desktop hands it is appended, one a line, to the file
// returned.
export async function installStandInBrowser(dataHome, configHome) {
  const apps = join(dataHome, 'applications');
  const log = join(dataHome, 'opened-addresses.txt');
  const script = join(dataHome, 'stand-in-browser');
  const { mkdirSync, writeFileSync, chmodSync } = await import('node:fs');
  mkdirSync(apps, { recursive: true });
  mkdirSync(configHome, { recursive: true });
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(join(apps, 'stand-in-browser.desktop'), [
    '[Desktop Entry]', 'Type=Application', 'Name=Stand-in browser', `Exec=${script} %u`,
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;', 'NoDisplay=true', '',
  ].join('\n'));
  writeFileSync(join(configHome, 'mimeapps.list'), [
    '[Default Applications]', 'x-scheme-handler/http=stand-in-browser.desktop',
    'x-scheme-handler/https=stand-in-browser.desktop', 'x-scheme-handler/mailto=stand-in-browser.desktop', '',
  ].join('\n'));
  return log;
}
