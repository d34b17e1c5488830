// The main page in the real desktop host, with the service on the address the build points at:
// an account made in the window is remembered in the Secret Service across a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, repoRoot } from './lib/harness.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(check, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await check().catch(() => undefined);
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const SIGN_IN_FORM = 'return !!document.querySelector("input[type=email]")';

// Types into a React-controlled field found by its label, as a person would.
const FILL = `
  const [labelText, value] = arguments;
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent === labelText);
  const input = document.getElementById(label.htmlFor);
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
  setter.call(input, value);
  input.dispatchEvent(new Event('input', { bubbles: true }));
  return input.value;`;
const CLICK = `
  const [text] = arguments;
  const b = [...document.querySelectorAll('button')].find((x) => x.textContent.trim() === text);
  if (!b || b.disabled) return false;
  b.click();
  return true;`;
const VALUE_OF = `
  const [labelText] = arguments;
  const label = [...document.querySelectorAll('label')].find((l) => l.textContent === labelText);
  return document.getElementById(label.htmlFor).value;`;

function portInUse(port) {
  return new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      resolve(true);
    });
    socket.once('error', () => resolve(false));
  });
}

// The embedded page talks to the service its build names, the loopback one on port 8787.
test('an account made in the window is remembered across a restart', async (t) => {
  if (await portInUse(8787)) {
    t.skip('port 8787 is taken by another service; the embedded page can only reach that one');
    return;
  }
  const data = mkdtempSync(join(tmpdir(), 'quillox-desktop-data-'));
  const server = spawn(
    join(repoRoot, 'build/quillox-server'),
    ['--listen', '127.0.0.1:8787', '--data-dir', data],
    { stdio: 'ignore' },
  );
  const email = `desktop-${Date.now()}@example.com`;
  const password = 'correct horse battery';
  let secretKey = '';
  try {
    await until(() => portInUse(8787), 15_000, 'the service');
    let app = await launchApp();
    try {
      await app.waitFor(SIGN_IN_FORM);
      await app.invoke('secure_clear');
      await until(() => app.execute(CLICK, 'Create an account'), 10_000, 'Create an account');
      await app.waitFor(
        'return [...document.querySelectorAll("h1")].some((h) => h.textContent === "Create your account")',
      );
      await app.execute(FILL, 'Email', email);
      await until(() => app.execute(CLICK, 'Continue'), 10_000, 'Continue');
      await app.waitFor('return !!document.querySelector("input[autocomplete=new-password]")');
      await app.execute(FILL, 'Master password', password);
      await app.execute(FILL, 'Confirm master password', password);
      await until(() => app.execute(CLICK, 'Create account'), 10_000, 'Create account');
      await app.waitFor('return !!document.querySelector(".kit-secret-key")', 60_000);
      secretKey = await app.execute('return document.querySelector(".kit-secret-key").textContent');
      const signInAddress = await app.execute(
        'return [...document.querySelectorAll(".kit-values dt")].find((d) => d.textContent === "Sign-in address").nextElementSibling.textContent',
      );
      assert.equal(signInAddress, 'http://127.0.0.1:8787');
      assert.equal(await app.execute(CLICK, 'I have saved my kit'), false);
      // A window under automation ignores print requests; the button still counts as pressed.
      assert.equal(await app.execute(CLICK, 'Print or save as PDF'), true);
      await until(() => app.execute(CLICK, 'I have saved my kit'), 10_000, 'continuing');
      await app.waitFor('return [...document.querySelectorAll("h1")].some((h) => h.textContent === "All Items")', 30_000);
      await app.screenshot('main-shell');
    } finally {
      await app.quit();
    }

    app = await launchApp();
    try {
      await app.waitFor(SIGN_IN_FORM);
      await until(async () => (await app.execute(VALUE_OF, 'Email')) === email, 15_000, 'the email');
      assert.equal(await app.execute(VALUE_OF, 'Secret Key'), secretKey);
      assert.equal(await app.execute(VALUE_OF, 'Master password'), '');
      await app.screenshot('main-signin-remembered');
      await app.invoke('secure_clear');
    } finally {
      await app.quit();
    }
  } finally {
    server.kill('SIGTERM');
    await new Promise((r) => server.once('exit', r));
    rmSync(data, { recursive: true, force: true });
  }
});
