// The desktop facilities in the real app: single instance, window state across restarts and the
// global shortcut. The tray menu itself is tested in-process (src/tray), since no tray host runs
// under Xvfb.
import { after, afterEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { appBinary, launchApp } from './lib/harness.mjs';
import { sleep, eventually } from './lib/processes.mjs';

const run = promisify(execFile);
const configDirs = [];

// A configuration folder of its own for each test, so saved window state never leaks.
function freshConfig() {
  const dir = mkdtempSync(join(process.env.HOME, 'fac-config-'));
  configDirs.push(dir);
  return dir;
}
const stateFile = (config) => join(config, 'com.brenmar.quillox', '.window-state.json');

async function mapState(id) {
  const { stdout } = await run('xwininfo', ['-id', id]);
  return stdout.match(/Map State:\s+(\w+)/)[1];
}

// Minimised the way a window manager does it: the window is unmapped from the screen.
async function minimise(id) {
  await run('xdotool', ['windowunmap', '--sync', id]);
  assert.equal(await mapState(id), 'IsUnMapped');
}

// Starts the app without WebDriver, as a user would; resolves with its exit status and stderr.
function launchDirect(config, timeoutMs = 30000) {
  return new Promise((resolve, reject) => {
    const child = spawn(appBinary, [], {
      env: { ...process.env, XDG_CONFIG_HOME: config },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => {
      child.kill('SIGKILL');
      reject(new Error(`second launch still running after ${timeoutMs} ms: ${stderr}`));
    }, timeoutMs);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr });
    });
  });
}

async function mainWindows() {
  try {
    const { stdout } = await run('xdotool', ['search', '--role', 'main']);
    return stdout.split(/\s+/).filter(Boolean);
  } catch {
    return [];
  }
}

describe('desktop facilities', () => {
  let app;
  afterEach(async () => {
    await app?.quit();
    app = undefined;
  });
  after(() => {
    for (const d of configDirs) rmSync(d, { recursive: true, force: true });
  });

  test('a second launch hands over, ends with 0 and brings the minimised window back', async () => {
    const config = freshConfig();
    app = await launchApp({ env: { XDG_CONFIG_HOME: config } });
    const id = await app.xWindow();
    const windowsBefore = (await mainWindows()).length;
    await minimise(id);

    for (let i = 0; i < 2; i++) {
      const second = await launchDirect(config);
      assert.equal(second.code, 0, second.stderr);
      await eventually(async () => (await mapState(id)) === 'IsViewable', 'the window to come back');
      assert.equal((await mainWindows()).length, windowsBefore, 'no second window');
      // The first instance is still the one answering.
      assert.equal(await app.execute('return document.title'), 'Quillox');
      await minimise(id);
    }
  });

  test('Ctrl+Shift+L brings the minimised window back; releasing does nothing more', async () => {
    app = await launchApp({ env: { XDG_CONFIG_HOME: freshConfig() } });
    const id = await app.xWindow();
    await minimise(id);
    await run('xdotool', ['keydown', 'ctrl+shift+l']);
    await eventually(async () => (await mapState(id)) === 'IsViewable', 'the window to come back');
    await minimise(id);
    await run('xdotool', ['keyup', 'ctrl+shift+l']);
    await sleep(700);
    assert.equal(await mapState(id), 'IsUnMapped', 'a key release is not a press');
    // Other combinations with L are not the shortcut.
    for (const keys of ['ctrl+l', 'shift+l', 'ctrl+shift+alt+l']) {
      await run('xdotool', ['key', keys]);
      await sleep(400);
      assert.equal(await mapState(id), 'IsUnMapped', keys);
    }
  });

  test('the window reopens at the size and place it was left', async () => {
    const config = freshConfig();
    app = await launchApp({ env: { XDG_CONFIG_HOME: config } });
    const id = await app.xWindow();
    await run('xdotool', ['windowsize', '--sync', id, '1000', '650', 'windowmove', '--sync', id, '150', '90']);
    await eventually(async () => {
      const g = await app.xwininfo();
      return g.x === 150 && g.y === 90 && g.width === 1000 && g.height === 650;
    }, 'the new geometry');
    await app.quit();

    const saved = JSON.parse(readFileSync(stateFile(config), 'utf8'));
    assert.deepEqual(saved.main, {
      width: 1000, height: 650, x: 150, y: 90, prev_x: 150, prev_y: 90,
      maximized: false, visible: true, decorated: true, fullscreen: false,
    });

    app = await launchApp({ env: { XDG_CONFIG_HOME: config } });
    const g = await app.xwininfo();
    assert.deepEqual([g.x, g.y, g.width, g.height], [150, 90, 1000, 650]);
  });

  test('a saved maximised state reopens maximised', async () => {
    const config = freshConfig();
    mkdirSync(join(config, 'com.brenmar.quillox'), { recursive: true });
    writeFileSync(stateFile(config), JSON.stringify({
      main: { width: 900, height: 640, x: 0, y: 0, prev_x: 40, prev_y: 30,
              maximized: true, visible: true, decorated: true, fullscreen: false },
    }));
    app = await launchApp({ env: { XDG_CONFIG_HOME: config } });
    const state = await app.xprop('_NET_WM_STATE');
    assert.match(state, /_NET_WM_STATE_MAXIMIZED_VERT/);
    assert.match(state, /_NET_WM_STATE_MAXIMIZED_HORZ/);
  });

  test('a state file for another label or with garbage leaves the defaults', async () => {
    const cases = [
      JSON.stringify({ settings: { width: 900, height: 640, x: 5, y: 5, prev_x: 5, prev_y: 5,
        maximized: true, visible: true, decorated: true, fullscreen: false } }),
      '{"main": {"width": 900, \u0000\u00ff',
    ];
    for (const text of cases) {
      const config = freshConfig();
      mkdirSync(join(config, 'com.brenmar.quillox'), { recursive: true });
      writeFileSync(stateFile(config), text);
      app = await launchApp({ env: { XDG_CONFIG_HOME: config } });
      const g = await app.xwininfo();
      assert.deepEqual([g.x, g.y, g.width, g.height], [60, 20, 1160, 760], text);
      assert.doesNotMatch(await app.xprop('_NET_WM_STATE'), /MAXIMIZED/);
      await app.quit();
      app = undefined;
      // The exit replaced the bad file with a readable one.
      assert.equal(JSON.parse(readFileSync(stateFile(config), 'utf8')).main.width, 1160);
    }
  });
});
