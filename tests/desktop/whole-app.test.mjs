// The whole app in the real window, with the host's own facilities: the real service on a free
// loopback port, the Secret Service, the stand-in tray, the print path to a PDF file. The tests
// run in order and share one account: sign-up, restart, sign-in, lock, service away and back.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { appBinary, launchApp, screenshotDir } from './lib/harness.mjs';
import { eventually, sleep, spawnWithLines, stop } from './lib/processes.mjs';
import {
  SIGN_IN_FORM, clearSecrets, click, fill, filesHolding, heading, secret, signUpAutomated,
  startService, storeSecret, trayMenu, valueOf, shownWindowOf, windowOrigin, xClick, xType,
} from './lib/flows.mjs';

const run = promisify(execFile);
const fakeTrayHost = join(dirname(appBinary), 'quillox_fake_tray_host');
const PASSWORD = 'correct horse battery staple';
const UNLOCK_FAILED = 'Could not unlock. Check your email, master password, and Secret Key.';

describe('the whole app in the window', () => {
  let service;
  let tray;
  let config;
  let outside; // a folder outside the user's folders, for the printed kit
  let launches = 0; // tray icons registered so far
  const account = { email: `desktop-${Date.now()}@example.com`, secretKey: '' };
  const env = () => ({ QUILLOX_SERVICE_URL: service.url, XDG_CONFIG_HOME: config });
  const automated = async () => {
    const app = await launchApp({ env: env() });
    launches++;
    return app;
  };

  before(async () => {
    assert.ok(existsSync(fakeTrayHost), `${fakeTrayHost} is missing; build it first`);
    service = await startService();
    tray = spawnWithLines(fakeTrayHost, []);
    await eventually(() => tray.lines.includes('ready'), 'the stand-in tray');
    config = mkdtempSync(join(process.env.HOME, 'whole-app-config-'));
    outside = mkdtempSync(join(tmpdir(), 'quillox-kit-'));
    await clearSecrets();
  });
  after(async () => {
    await stop(tray);
    await service?.dispose();
    rmSync(config, { recursive: true, force: true });
    rmSync(outside, { recursive: true, force: true });
  });

  test('sign-up prints the kit through the host: the PDF holds the sheet alone, its QR the Secret Key; then the shell; Quit in the tray ends with 0', async () => {
    // An automated run of the same screens finds where everything is (window state is shared).
    let app = await automated();
    let places;
    try {
      ({ places } = await signUpAutomated(app, `places-${Date.now()}@example.com`, PASSWORD));
      const { height } = await app.xwininfo();
      for (const [what, p] of Object.entries(places)) {
        assert.ok(p && p.y > 0 && p.y < height, `${what} is on screen without scrolling: ${JSON.stringify(p)}`);
      }
      await click(app, 'Print or save as PDF');
      await click(app, 'I have saved my kit');
      await heading(app, 'All Items');
      await app.invoke('secure_clear');
    } finally {
      await app.quit();
    }

    // The real run: no automation, real X input, the print goes to a file.
    const pdf = join(outside, 'kit.pdf');
    const quillox = spawnWithLines(appBinary, [], {
      ...process.env, ...env(), QUILLOX_PRINT_TO_FILE: pdf,
    });
    launches++;
    try {
      const id = await shownWindowOf(quillox);
      const origin = await windowOrigin(id);
      // Each step's screen is kept: when a step misses, the pictures say which.
      mkdirSync(screenshotDir, { recursive: true });
      let step = 0;
      const shot = () => run('import', ['-window', 'root', join(screenshotDir, `whole-app-real-${++step}.png`)]);
      await sleep(5000); // the start page has no way to say it is ready to someone outside
      await run('xdotool', ['windowfocus', '--sync', id]);
      await shot();
      await xClick(origin, places.create);
      await sleep(3000);
      await shot();
      await xClick(origin, places.email);
      await xType(account.email);
      await shot();
      await xClick(origin, places.continue);
      await sleep(3000);
      await xClick(origin, places.password);
      await xType(PASSWORD);
      await xClick(origin, places.confirm);
      await xType(PASSWORD);
      await shot();
      await xClick(origin, places.createAccount);
      await sleep(3000);
      await shot();
      // The Secret Key is remembered on the device before the kit shows.
      await eventually(async () => (await secret('email')) === account.email, 'the account', 90_000);
      account.secretKey = await secret('secretKey');
      assert.match(account.secretKey, /^QX-[A-Z0-9]{6}-[A-Z0-9]{6}-[A-Z0-9]{5}-[A-Z0-9]{5}-[A-Z0-9]{5}$/);
      await sleep(2000); // the QR image renders after the sheet
      await xClick(origin, places.print);
      await eventually(async () => {
        try {
          return (await run('pdfinfo', [pdf])).stdout.match(/^Pages:\s+(\d+)/m)?.[1];
        } catch {
          return null;
        }
      }, 'the printed kit', 30_000);

      const { stdout: info } = await run('pdfinfo', [pdf]);
      assert.match(info, /^Pages:\s+1$/m, 'one sheet');
      const { stdout: text } = await run('pdftotext', ['-layout', pdf, '-']);
      for (const shown of ['Emergency Kit', account.email, account.secretKey, 'Keep this safe',
        'Write your master password here by hand.']) {
        assert.ok(text.includes(shown), `the sheet shows ${shown}`);
      }
      for (const hidden of ['Your account is ready', 'Print or save as PDF', 'I have saved my kit',
        'Print or save the kit to continue.', PASSWORD]) {
        assert.ok(!text.includes(hidden), `the printed kit leaves out ${hidden}`);
      }
      await run('pdftoppm', ['-r', '150', '-png', '-singlefile', pdf, join(outside, 'kit')]);
      const { stdout: qr } = await run('zbarimg', ['--raw', '-q', join(outside, 'kit.png')]);
      assert.equal(qr.trim(), account.secretKey);
      rmSync(pdf);
      rmSync(join(outside, 'kit.png'));

      // The kit screen stayed usable: its continue button takes the user into the shell, which
      // leaves the screen for good (a second press where it was changes nothing).
      await xClick(origin, places.saved);
      await sleep(1500);
      await run('import', ['-window', 'root', join(outside, 'shell.png')]);

      const menu = await trayMenu(tray, launches);
      await menu('Quit');
      assert.deepEqual(await quillox.exited, { code: 0, signal: null }, quillox.stderrText);
    } finally {
      await stop(quillox);
    }
  });

  test('started again: email and Secret Key come from the Secret Service alone; the master password signs in; "Lock Now" locks and clears the tokens', async () => {
    assert.ok(account.secretKey, 'needs the account made by the sign-up test');
    // Nothing under the user's folders holds them: only the keyring does.
    assert.deepEqual(await filesHolding(process.env.HOME, [account.email, account.secretKey]), []);

    const app = await automated();
    try {
      await app.waitFor(SIGN_IN_FORM, 60_000);
      await eventually(async () => (await valueOf(app, 'Email')) === account.email, 'the email');
      assert.equal(await valueOf(app, 'Secret Key'), account.secretKey);
      assert.equal(await valueOf(app, 'Master password'), '');
      await fill(app, 'Master password', PASSWORD);
      await click(app, 'Unlock');
      await heading(app, 'All Items');
      assert.ok(await secret('refreshToken'), 'signed in, the tokens are in the keyring');

      const menu = await trayMenu(tray, launches);
      await menu('Lock Now');
      await app.waitFor(SIGN_IN_FORM, 30_000);
      await eventually(async () => (await secret('refreshToken')) === null, 'the tokens to go');
      // The device still remembers who signs in here.
      assert.equal(await secret('email'), account.email);
      assert.equal(await secret('secretKey'), account.secretKey);
    } finally {
      await app.quit();
    }
  });

  test('with the service away sign-in says so; once it is back the same form signs in', async () => {
    assert.ok(account.secretKey, 'needs the account made by the sign-up test');
    const app = await automated();
    try {
      await app.waitFor(SIGN_IN_FORM, 60_000);
      await eventually(async () => (await valueOf(app, 'Email')) === account.email, 'the email');
      await service.stop();
      await fill(app, 'Master password', PASSWORD);
      await click(app, 'Unlock');
      await app.waitFor(`return document.body.textContent.includes(${JSON.stringify(UNLOCK_FAILED)})`, 60_000);

      await service.start();
      await click(app, 'Unlock');
      await heading(app, 'All Items');
    } finally {
      await service.start().catch(() => undefined);
      await app.quit();
    }
  });

  test('damaged keyring entries and a damaged window-state file still open the sign-in screen', async () => {
    const damaged = {
      email: 'not an email \u0001',
      secretKey: 'QX-\u00ff\u00fe garbage',
      refreshToken: '{"half": ',
      accessToken: '',
      accessExpiresAt: 'yesterday',
      deviceId: '\u0001',
      cacheKeyWrapped: 'x'.repeat(70_000),
    };
    for (const [k, v] of Object.entries(damaged)) await storeSecret(k, v);
    const dir = join(config, 'com.brenmar.quillox');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, '.window-state.json'), '{"main": {"width": 9e99, \u0000');
    const app = await automated();
    try {
      await app.waitFor(SIGN_IN_FORM, 60_000);
      assert.equal(await valueOf(app, 'Master password'), '');
      await app.screenshot('whole-app-damaged-start');
    } finally {
      await app.invoke('secure_clear').catch(() => undefined);
      await app.quit();
    }
  });
});
