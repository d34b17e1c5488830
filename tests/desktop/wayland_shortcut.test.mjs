// Ctrl+Shift+L in the real app on a Wayland display. No desktop here has a global-shortcuts
// portal, so a headless weston is the display and a stand-in portal
// (build/quillox_fake_shortcut_portal) answers on the session bus as the desktop would.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { appBinary } from './lib/harness.mjs';
import { sleep, eventually, spawnWithLines, stop, gdbus } from './lib/processes.mjs';

const run = promisify(execFile);
const fakePortal = join(dirname(appBinary), 'quillox_fake_shortcut_portal');
const fakeTrayHost = join(dirname(appBinary), 'quillox_fake_tray_host');
const SHORTCUT_FAILURE = 'quillox: failed to register global shortcut: ';

// Clicks "Quit" in the app's tray menu over D-Bus, as a desktop tray does.
async function clickQuit(trayHost) {
  const registered = await eventually(
    () => trayHost.lines.find((l) => l.startsWith('registered ')),
    'the tray icon',
  );
  const [, name, path] = registered.split(' ');
  const props = await gdbus('-d', name, '-o', path, '-m', 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierItem', 'Menu');
  const menu = props.match(/'([^']+)'/)[1];
  const layout = await gdbus('-d', name, '-o', menu, '-m', 'com.canonical.dbusmenu.GetLayout',
    '--', '0', '-1', '[]');
  const id = layout.match(/<\((\d+), \{[^}]*'label': <'Quit'>/)[1];
  await gdbus('-d', name, '-o', menu, '-m', 'com.canonical.dbusmenu.Event', '--', id, 'clicked',
    '<0>', '0');
}

const failures = (app) => app.stderrText.split(SHORTCUT_FAILURE).length - 1;

describe('global shortcut on Wayland', () => {
  let weston;
  let socket;
  let config;
  const running = [];

  before(async () => {
    for (const f of [fakePortal, fakeTrayHost]) assert.ok(existsSync(f), `${f} is missing; build it first`);
    config = mkdtempSync(join(process.env.HOME, 'wayland-config-'));
    socket = `quillox-weston-${process.pid}`;
    weston = spawnWithLines('weston', [
      '--backend=headless-backend.so', '--shell=kiosk-shell.so', `--socket=${socket}`,
      '--no-config', '--idle-time=0', '--width=1280', '--height=800',
    ]);
    await eventually(() => existsSync(join(process.env.XDG_RUNTIME_DIR, socket)), 'weston');
  });
  afterEach(async () => {
    for (const c of running.splice(0).reverse()) await stop(c);
  });
  after(async () => {
    await stop(weston);
    rmSync(config, { recursive: true, force: true });
  });

  const startPortal = async (...args) => {
    const portal = spawnWithLines(fakePortal, args);
    running.push(portal);
    await eventually(() => portal.lines.includes('ready'), 'the stand-in portal');
    return portal;
  };
  const startApp = (display = 'wayland') => {
    const env = { ...process.env, XDG_CONFIG_HOME: config };
    if (display === 'wayland') {
      delete env.DISPLAY;
      Object.assign(env, { GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: socket });
    }
    const app = spawnWithLines(appBinary, [], env);
    running.push(app);
    return app;
  };
  const line = (portal, prefix) =>
    eventually(() => portal.lines.find((l) => l.startsWith(prefix)), `"${prefix}" from the portal`);

  test('the app asks the portal for Ctrl+Shift+L, lives through its presses, quits with 0', async () => {
    const portal = await startPortal();
    const trayHost = spawnWithLines(fakeTrayHost, []);
    running.push(trayHost);
    await eventually(() => trayHost.lines.includes('ready'), 'the stand-in tray');
    const app = startApp();
    assert.equal(await line(portal, 'register '), 'register com.brenmar.quillox');
    const session = (await line(portal, 'session ')).slice('session '.length);
    assert.equal(await line(portal, 'bind '), `bind ${session} show-window|Show Quillox|CTRL+SHIFT+l`);

    // A press in our session and one in somebody else's.
    for (const foreign of ['false', 'true']) {
      await run('gdbus', ['call', '--session', '-d', 'org.freedesktop.portal.Desktop',
        '-o', '/org/quillox/test', '-m', 'org.quillox.test.FakePortal.Activate',
        'show-window', foreign]);
    }
    await sleep(700);
    assert.equal(app.exitCode, null, app.stderrText);
    assert.equal(failures(app), 0, app.stderrText);

    // With the portal's session still open, "Quit" ends the app cleanly.
    await clickQuit(trayHost);
    const { code, signal } = await app.exited;
    assert.deepEqual({ code, signal }, { code: 0, signal: null }, app.stderrText);
  });

  const refusals = [
    ['no portal', null, 'the desktop offers no global shortcuts portal'],
    ['the user declines', ['--refuse-bind=1'], 'the request for Ctrl+Shift+L was declined'],
    ['the desktop binds something else', ['--drop-shortcut'], 'the desktop did not bind Ctrl+Shift+L'],
  ];
  for (const [what, args, reason] of refusals) {
    test(`${what}: one line on standard error, and the app runs on`, async () => {
      if (args) await startPortal(...args);
      const app = startApp();
      await eventually(() => app.stderrText.includes(SHORTCUT_FAILURE), 'the message');
      assert.ok(app.stderrText.includes(`${SHORTCUT_FAILURE}${reason}\n`), app.stderrText);
      await sleep(700);
      assert.equal(failures(app), 1, app.stderrText);
      assert.equal(app.exitCode, null, app.stderrText);
    });
  }

  test('on X11 the portal is left alone', async () => {
    const portal = await startPortal();
    const app = startApp('x11');
    // The set-up step (shortcut first) has run once the window shows.
    await eventually(async () => {
      try {
        const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(app.pid)]);
        return stdout.trim();
      } catch {
        return '';
      }
    }, 'the window');
    await sleep(700);
    assert.equal(app.exitCode, null, app.stderrText);
    assert.equal(failures(app), 0, app.stderrText);
    assert.deepEqual(portal.lines, ['ready']);
  });
});
