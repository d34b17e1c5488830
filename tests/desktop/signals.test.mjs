// SIGTERM (log-out, systemctl, kill) and SIGINT (Ctrl+C in a terminal) end the real app the way
// "Quit" does: the window's place is saved, the single-instance name is given back, what the
// Secret Service holds is left alone, and the exit status is 0.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { appBinary } from './lib/harness.mjs';
import { eventually, gdbus, shownWindowOf, spawnWithLines, stop } from './lib/processes.mjs';

const run = promisify(execFile);
const BUS_NAME = 'com.brenmar.quillox.SingleInstance';
const stateFile = (config) => join(config, 'com.brenmar.quillox', '.window-state.json');

const busNameOwned = async () =>
  (await gdbus('-d', 'org.freedesktop.DBus', '-o', '/org/freedesktop/DBus', '-m',
    'org.freedesktop.DBus.NameHasOwner', BUS_NAME)).includes('true');

// The keyring entry the app keeps its remembered email under, read from outside the app.
const secret = (account) =>
  run('secret-tool', ['lookup', 'service', 'com.brenmar.quillox', 'username', account])
    .then(({ stdout }) => stdout, () => null);

describe('signals end the app as "Quit" does', () => {
  const configs = [];
  after(() => {
    for (const c of configs) rmSync(c, { recursive: true, force: true });
  });

  const cases = [
    { signal: 'SIGTERM', geometry: [980, 640, 120, 70] },
    { signal: 'SIGINT', geometry: [1040, 700, 30, 40] },
  ];
  for (const { signal, geometry: [width, height, x, y] } of cases) {
    test(`${signal}: window state written, bus name free, keyring untouched, status 0`, async () => {
      const config = mkdtempSync(join(process.env.HOME, 'signal-config-'));
      configs.push(config);
      await run('sh', ['-c',
        'printf %s kept@example.com | secret-tool store --label=t service com.brenmar.quillox username email']);
      const app = spawnWithLines(appBinary, [], { ...process.env, XDG_CONFIG_HOME: config });
      try {
        const id = await shownWindowOf(app);
        await eventually(busNameOwned, 'the single-instance name');
        await run('xdotool', ['windowsize', '--sync', id, String(width), String(height),
          'windowmove', '--sync', id, String(x), String(y)]);
        await eventually(async () => {
          const { stdout } = await run('xwininfo', ['-id', id]);
          return stdout.includes(`Width: ${width}`) && stdout.includes(`Absolute upper-left X:  ${x}`);
        }, 'the new geometry', 120_000);

        app.kill(signal);
        const exit = await app.exited;
        assert.deepEqual(exit, { code: 0, signal: null }, app.stderrText);

        const saved = JSON.parse(readFileSync(stateFile(config), 'utf8')).main;
        assert.deepEqual([saved.width, saved.height, saved.x, saved.y], [width, height, x, y]);
        assert.equal(await busNameOwned(), false, 'the name was given back');
        assert.equal(await secret('email'), 'kept@example.com');
      } finally {
        await stop(app);
      }
    });
  }

  test('a signal during start-up still ends with status 0', async () => {
    const config = mkdtempSync(join(process.env.HOME, 'signal-config-'));
    configs.push(config);
    const app = spawnWithLines(appBinary, [], { ...process.env, XDG_CONFIG_HOME: config });
    try {
      // As soon as the process has its name on the bus it is inside start-up, before its window.
      await eventually(busNameOwned, 'the single-instance name', 120_000);
      app.kill('SIGTERM');
      assert.deepEqual(await app.exited, { code: 0, signal: null }, app.stderrText);
      assert.equal(await busNameOwned(), false);
    } finally {
      await stop(app);
    }
  });
});
