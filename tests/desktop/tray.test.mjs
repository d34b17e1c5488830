// The tray icon and its menu in the real app. No desktop tray runs under Xvfb, so a stand-in
// (build/quillox_fake_tray_host) answers as the tray watcher; the app's icon then registers on
// the session bus and its real menu items are clicked over D-Bus, as a desktop tray does.
import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { promisify } from 'node:util';
import { appBinary, launchApp } from './lib/harness.mjs';
import { sleep, eventually, spawnWithLines, stop, gdbus } from './lib/processes.mjs';

const run = promisify(execFile);
const fakeTrayHost = join(dirname(appBinary), 'quillox_fake_tray_host');
const SHORTCUT_FAILURE = 'quillox: failed to register global shortcut: ';

// The registered tray icon: its properties and its menu's entries.
async function trayIcon(host, index = 0) {
  const line = await eventually(() => host.lines.filter((l) => l.startsWith('registered '))[index],
    'the tray icon to register');
  const [, name, path] = line.split(' ');
  const props = await gdbus('-d', name, '-o', path, '-m', 'org.freedesktop.DBus.Properties.GetAll',
    'org.kde.StatusNotifierItem');
  const prop = (key) => props.match(new RegExp(`'${key}': <(?:objectpath )?'([^']*)'>`))?.[1];
  const menuPath = prop('Menu');
  const layout = await gdbus('-d', name, '-o', menuPath, '-m', 'com.canonical.dbusmenu.GetLayout',
    '--', '0', '-1', '[]');
  // Children: <(ID, {properties}, @av [])>, ...
  const entries = [...layout.matchAll(/<\((\d+), \{([^}]*)\}, (?:@av )?\[\]\)>/g)].map(([, id, body]) => ({
    id: Number(id),
    label: body.match(/'label': <'([^']*)'>/)?.[1],
    disabled: /'enabled': <false>/.test(body),
    shortcut: /'shortcut'/.test(body),
  }));
  const click = (label) => {
    const entry = entries.find((e) => e.label === label);
    return gdbus('-d', name, '-o', menuPath, '-m', 'com.canonical.dbusmenu.Event', '--',
      String(entry.id), 'clicked', '<0>', '0');
  };
  return { prop, entries, click };
}

async function mapState(id) {
  const { stdout } = await run('xwininfo', ['-id', id]);
  return stdout.match(/Map State:\s+(\w+)/)[1];
}

describe('tray icon and menu', () => {
  let host;
  let config;
  let app;
  const others = [];
  before(async () => {
    assert.ok(existsSync(fakeTrayHost), `${fakeTrayHost} is missing; build it first`);
    config = mkdtempSync(join(process.env.HOME, 'tray-config-'));
  });
  afterEach(async () => {
    await app?.quit();
    app = undefined;
    for (const o of others.splice(0)) await stop(o);
    await stop(host);
  });
  after(() => rmSync(config, { recursive: true, force: true }));

  const startHost = async () => {
    host = spawnWithLines(fakeTrayHost, []);
    await eventually(() => host.lines.includes('ready'), 'the stand-in tray');
  };

  test('shows "main-tray" with the window icon and "Quillox"; "Quit" ends with status 0', async () => {
    await startHost();
    const quillox = spawnWithLines(appBinary, [], { ...process.env, XDG_CONFIG_HOME: config });
    others.push(quillox);
    const icon = await trayIcon(host);
    assert.equal(icon.prop('Id'), 'main-tray');
    assert.equal(icon.prop('Title'), 'Quillox');
    assert.equal(icon.prop('Status'), 'Active');
    // The icon is the window's 32x32 image.
    const file = join(icon.prop('IconThemePath'), `${icon.prop('IconName')}.png`);
    const { stdout: size } = await run('identify', ['-format', '%wx%h', file]);
    assert.equal(size, '32x32');

    assert.deepEqual(icon.entries.map((e) => e.label), ['Open Quillox', 'Lock Now', 'Quit']);
    for (const e of icon.entries) {
      assert.equal(e.disabled, false, e.label);
      assert.equal(e.shortcut, false, `${e.label} has no accelerator`);
    }

    await icon.click('Quit');
    const { code, signal } = await quillox.exited;
    assert.deepEqual({ code, signal }, { code: 0, signal: null });
    assert.ok(!quillox.stderrText.includes(SHORTCUT_FAILURE), quillox.stderrText);
  });

  test('"Lock Now" sends "ryn://lock" to the page and brings the window forward; "Open Quillox" only the window', async () => {
    await startHost();
    app = await launchApp({ env: { XDG_CONFIG_HOME: config } });
    const icon = await trayIcon(host);
    await app.execute(`window.__locks = [];
      window.__QUILLOX_IPC__.listen('ryn://lock', (p) => window.__locks.push(p));`);
    const id = await app.xWindow();

    const cases = [
      ['Lock Now', [null]],
      ['Open Quillox', [null]],
      ['Lock Now', [null, null]],
    ];
    for (const [label, locks] of cases) {
      await run('xdotool', ['windowunmap', '--sync', id]);
      await icon.click(label);
      await eventually(async () => (await mapState(id)) === 'IsViewable', `${label}: the window`);
      await eventually(async () => JSON.stringify(await app.execute('return window.__locks')) ===
        JSON.stringify(locks), `${label}: the lock events`);
    }
  });

  test('start-up goes on with a message when another program holds Ctrl+Shift+L', async () => {
    // A first copy of the app on a bus of its own (so it does not hand over) takes the shortcut.
    const bus = spawnWithLines('dbus-daemon', ['--session', '--nofork', '--print-address=1']);
    others.push(bus);
    const address = await eventually(() => bus.lines[0], 'a second bus');
    const holder = spawnWithLines(appBinary, [], {
      ...process.env, DBUS_SESSION_BUS_ADDRESS: address, XDG_CONFIG_HOME: config,
    });
    others.push(holder);
    // It has the shortcut once its window is up (the set-up step registers it first).
    await eventually(async () => {
      try {
        const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(holder.pid)]);
        return stdout.trim();
      } catch {
        return '';
      }
    }, 'the first copy to start');
    assert.ok(!holder.stderrText.includes(SHORTCUT_FAILURE), holder.stderrText);

    const second = spawnWithLines(appBinary, [], { ...process.env, XDG_CONFIG_HOME: config });
    others.push(second);
    await eventually(() => second.stderrText.includes(SHORTCUT_FAILURE), 'the message');
    assert.match(second.stderrText, /^quillox: failed to register global shortcut: .+$/m);
    // ...and it runs on with its window.
    await eventually(async () => {
      try {
        const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(second.pid)]);
        return stdout.trim();
      } catch {
        return '';
      }
    }, 'the window of the second copy');
    await sleep(500);
    assert.equal(second.exitCode, null, second.stderrText);
  });
});
