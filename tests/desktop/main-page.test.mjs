// The main page in the real desktop host, with the service on the address read at start:
// an account made in the window is remembered in the Secret Service across a restart.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/harness.mjs';
import { startService } from './lib/flows.mjs';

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

// The service runs on a free port; the app is pointed at it the way a user's setting would.
test('an account made in the window is remembered across a restart', async () => {
  const service = await startService();
  const env = { QUILLOX_SERVICE_URL: service.url };
  const email = `desktop-${Date.now()}@example.com`;
  const password = 'correct horse battery';
  let secretKey = '';
  try {
    let app = await launchApp({ env });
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
      assert.equal(signInAddress, service.url);
      assert.equal(await app.execute(CLICK, 'I have saved my kit'), false);
      // A window under automation ignores print requests; the button still counts as pressed.
      assert.equal(await app.execute(CLICK, 'Print or save as PDF'), true);
      await until(() => app.execute(CLICK, 'I have saved my kit'), 10_000, 'continuing');
      await app.waitFor('return [...document.querySelectorAll("h1")].some((h) => h.textContent === "All Items")', 30_000);
      await app.screenshot('main-shell');
    } finally {
      await app.quit();
    }

    app = await launchApp({ env });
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
    await service.dispose();
  }
});
