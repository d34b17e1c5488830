// The unlocked vault in the real window, with the desktop's own facilities: a sign-in that asks
// for a second factor, the X clipboard (read from outside with xclip), links handed to the
// desktop's default browser and mail client (a stand-in that records each address), "Share once", a device
// revoked from another session, and a second launch while the user is signing up.
//
// One app start carries all of it, in order; the account, its item and its two-factor secret
// are made beforehand from Node through the web client's own modules (another device).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { appBinary, launchApp } from './lib/harness.mjs';
import { loadAccountClient } from './lib/client.mjs';
import { eventually, sleep, spawnWithLines, stop } from './lib/processes.mjs';
import {
  SIGN_IN_FORM, clearSecrets, click, fill, heading, installStandInBrowser, secret, startService,
  valueOf, xClipboard,
} from './lib/flows.mjs';

const PASSWORD = 'correct horse battery staple';
const ITEM_PASSWORD = 'tr0ub4dor&3-desk';
const WEBSITE = 'https://mail.example.com/login?from=quillox';
const STEP_MS = 30_000;
const CODE_FIELD = 'return !!document.querySelector("input[autocomplete=one-time-code]")';

describe('the unlocked vault in the window', () => {
  let service;
  let client;
  let other; // the account's other device (Node), which made the account
  let twoFactor; // { secret, step: the last time step a code was used for }
  let dataHome;
  let configHome;
  let opened; // the stand-in browser's record of addresses
  let app;
  let home; // the window's address at the vault

  const env = () => ({
    QUILLOX_SERVICE_URL: service.url, XDG_DATA_HOME: dataHome, XDG_CONFIG_HOME: configHome,
  });
  const openedAddresses = () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);

  // A code the service has not seen: each code is good once, for its own and the neighbouring
  // time steps, so wait for a step later than the last one used.
  async function freshCode() {
    for (;;) {
      const next = Math.floor(Date.now() / STEP_MS) + 1;
      if (next > twoFactor.step) {
        twoFactor.step = next;
        return client.totpAt(twoFactor.secret, next);
      }
      await sleep(1000);
    }
  }

  async function signIn({ typeIdentity }) {
    await app.waitFor(SIGN_IN_FORM, 60_000);
    if (typeIdentity) {
      await fill(app, 'Email', other.email);
      await fill(app, 'Secret Key', other.secretKey);
    } else {
      await eventually(async () => (await valueOf(app, 'Email')) === other.email, 'the remembered email');
    }
    await fill(app, 'Master password', PASSWORD);
    await click(app, 'Unlock');
    await app.waitFor(CODE_FIELD, 60_000);
    await fill(app, 'Authentication code', await freshCode());
    await click(app, 'Verify and unlock');
    await heading(app, 'All Items');
  }

  before(async () => {
    service = await startService();
    client = await loadAccountClient();
    other = await client.createAccount(service.url, `vault-flows-${Date.now()}@example.com`, PASSWORD);
    await client.addLogin(other, 'Mail', { username: 'ann', password: ITEM_PASSWORD, website: WEBSITE });
    twoFactor = await client.enableTwoFactor(other);
    dataHome = mkdtempSync(join(process.env.HOME, 'vault-flows-data-'));
    configHome = mkdtempSync(join(process.env.HOME, 'vault-flows-config-'));
    opened = await installStandInBrowser(dataHome, configHome);
    await clearSecrets();
    app = await launchApp({ env: env() });
  });
  after(async () => {
    await app?.quit();
    await service?.dispose();
    for (const d of [dataHome, configHome]) if (d) rmSync(d, { recursive: true, force: true });
  });

  test('sign-in asks for the second factor and opens the vault with a fresh code', async () => {
    await signIn({ typeIdentity: true });
    home = await app.url();
    assert.ok(await secret('refreshToken'), 'the session is kept in the Secret Service');
  });

  test('a copied password is on the X clipboard and gone 30 s later; links open in the default browser and never move the window', async () => {
    assert.ok(home, 'needs the signed-in window');
    await app.clickElement(`return [...document.querySelectorAll('.item-row')]
      .find((r) => r.querySelector('.item-row-name')?.textContent.trim() === 'Mail')`);
    const copy = '[role=group][aria-label="Password"] button[aria-label="Copy"]';
    await app.waitFor(`return !!document.querySelector(${JSON.stringify(copy)})`);
    const copiedAt = Date.now();
    await app.clickElement(`return document.querySelector(${JSON.stringify(copy)})`);
    assert.equal(await eventually(async () => (await xClipboard()) || null, 'the copied password', 10_000),
      ITEM_PASSWORD);

    // While the copy waits to be cleared: every way a page can head for another origin.
    await app.execute('window.__sameDocument = true');
    await app.clickElement('return document.querySelector(\'[role=group][aria-label="Website"] button[aria-label="Open link"]\')');
    // Pressed by the pointer where the page needs a user gesture (a script's own window.open is
    // a blocked pop-up, not a navigation).
    const pressable = (make) => `
      const el = document.createElement(${JSON.stringify(make)});
      el.textContent = 'elsewhere';
      el.id = 'elsewhere';
      el.style.cssText = 'position:fixed;top:0;left:0;z-index:99999;padding:8px;background:#fff';
      document.body.append(el);
      return el;`;
    const elsewhere = [
      { how: 'a link in the page', address: 'https://elsewhere.example/a?b=1',
        press: pressable('a').replace('return el;', 'el.href = arguments[0]; return el;') },
      { how: 'a new window', address: 'http://elsewhere.example/new',
        press: pressable('button').replace('return el;',
          'const to = arguments[0]; el.onclick = () => window.open(to, "_blank"); return el;') },
      { how: 'the page moving itself', address: 'https://elsewhere.example/moved', script: 'location.assign(arguments[0])' },
      { how: 'a mail address', address: 'mailto:someone@example.com', script: 'location.href = arguments[0]' },
    ];
    for (const { address, press, script } of elsewhere) {
      if (press) {
        await app.clickElement(press, address);
        await app.execute('document.getElementById("elsewhere").remove()');
      } else {
        await app.execute(script, address);
      }
    }
    // Addresses that are not for a browser are neither opened nor followed.
    const refused = ['file:///etc/hostname', 'data:text/html,<p>x</p>'];
    for (const address of refused) await app.execute('location.href = arguments[0]', address).catch(() => undefined);

    const expected = [WEBSITE, ...elsewhere.map((e) => e.address)];
    const missing = () => expected.filter((a) => !openedAddresses().includes(a));
    for (const end = Date.now() + 30_000; missing().length && Date.now() < end;) await sleep(200);
    assert.deepEqual(missing(), [], `handed on so far: ${JSON.stringify(openedAddresses())}`);
    await sleep(1000);
    const seen = openedAddresses();
    for (const address of refused) assert.ok(!seen.includes(address), `${address} was not handed on`);
    assert.equal(await app.url(), home, 'the window stayed on the vault');
    assert.equal(await app.execute('return window.__sameDocument === true'), true,
      'the same page, nothing loaded over it');
    await heading(app, 'All Items');

    // The clear belongs to the page's own copy: nothing else touched the clipboard meanwhile.
    await eventually(async () => (await xClipboard()) === '', 'the clipboard to be cleared', 60_000);
    const clearedAfter = Date.now() - copiedAt;
    assert.ok(clearedAfter >= 29_500, `cleared after ${clearedAfter} ms, not before 30 s`);
  });

  test('"Share once" moves the window to the send page with the secret filled in; its link uses the service\'s address', async () => {
    assert.ok(home, 'needs the signed-in window');
    await click(app, 'Share once');
    await eventually(async () => (await app.url()) === 'quillox://localhost/send', 'the send page', 60_000);
    await app.waitFor('return !!document.querySelector("textarea.send-secret")', 60_000);
    assert.equal(await app.execute('return document.querySelector("textarea.send-secret").value'), ITEM_PASSWORD);
    await click(app, 'Create secure link');
    const link = await app.waitFor(
      'const i = document.querySelector(\'input[aria-label="Secure link"]\'); return i && i.value', 60_000);
    assert.ok(link.startsWith(`${service.url}/s/`), link);
    assert.match(link.slice(service.url.length), /^\/s\/[^/#]+#.+/);
    assert.equal(openedAddresses().filter((a) => a.includes('/s/')).length, 0, 'nothing was opened');
    // The send page handed the secret over once: a reload starts empty.
    await app.navigate('quillox://localhost/send');
    await app.waitFor('return !!document.querySelector("textarea.send-secret")', 60_000);
    assert.equal(await app.execute('return document.querySelector("textarea.send-secret").value'), '');
  });

  test('a device revoked from another session locks the app at its next sync and its tokens leave the Secret Service', async () => {
    assert.ok(home, 'needs the account');
    await app.navigate(home);
    const known = new Set((await client.devices(other)).map((d) => d.id));
    await signIn({ typeIdentity: false });
    // Each sign-in is a device of its own: this one is the device that was not there before.
    const added = (await client.devices(other)).filter((d) => !known.has(d.id));
    assert.equal(added.length, 1, JSON.stringify(added));
    const deviceId = added[0].id;
    assert.deepEqual(await client.revokeDevice(other, deviceId), { revokedSelf: false });

    // The periodic sync runs every 15 s.
    await app.waitFor(SIGN_IN_FORM, 60_000);
    await eventually(async () => (await secret('refreshToken')) === null && (await secret('accessToken')) === null,
      'the tokens to leave the Secret Service');
    assert.equal(await app.execute('return document.body.textContent.includes("All Items")'), false);
    // Who signs in here is still remembered.
    assert.equal(await secret('email'), other.email);
    assert.equal(await secret('secretKey'), other.secretKey);
  });

  test('a second launch during sign-up hands over to this window and the typed fields stay', async () => {
    await app.waitFor(SIGN_IN_FORM, 60_000);
    await click(app, 'Create an account');
    await heading(app, 'Create your account');
    await fill(app, 'Email', 'second-launch@example.com');
    await click(app, 'Continue');
    await app.waitFor('return !!document.querySelector("input[autocomplete=new-password]")');
    await fill(app, 'Master password', PASSWORD);
    await fill(app, 'Confirm master password', 'half typ');
    await app.execute('window.__sameDocument = "sign-up"');
    const url = await app.url();
    const step = () => app.execute('return document.querySelector("h1")?.textContent');
    const stepBefore = await step();

    const second = spawnWithLines(appBinary, [], { ...process.env, ...env() });
    try {
      const exit = await Promise.race([second.exited, sleep(120_000).then(() => 'still running')]);
      assert.deepEqual(exit, { code: 0, signal: null }, second.stderrText);
    } finally {
      await stop(second);
    }
    await sleep(1000);
    assert.equal(await app.url(), url);
    assert.equal(await app.execute('return window.__sameDocument'), 'sign-up');
    assert.equal(await valueOf(app, 'Master password'), PASSWORD);
    assert.equal(await valueOf(app, 'Confirm master password'), 'half typ');
    assert.equal(await step(), stepBefore);
  });
});
