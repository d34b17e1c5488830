// Waiting and child processes for the desktop tests: helper programs (stand-in tray hosts and
// portals, extra buses, the app itself) whose output lines the tests watch.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';

const run = promisify(execFile);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `check` until it gives a truthy value, which it returns; fails the test after the time.
export async function eventually(check, what, timeoutMs = 30000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await check();
    if (last) return last;
    await sleep(100);
  }
  assert.fail(`timed out waiting for ${what} (last: ${JSON.stringify(last)})`);
}

// Spawns a program and collects its standard output lines (`lines`) and standard error text.
export function spawnWithLines(cmd, args, env = process.env) {
  const child = spawn(cmd, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  child.lines = [];
  child.stderrText = '';
  createInterface({ input: child.stdout }).on('line', (l) => child.lines.push(l));
  child.stderr.on('data', (d) => (child.stderrText += d));
  child.exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  return child;
}

// Ends a child started by spawnWithLines, if it still runs.
export async function stop(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  child.kill('SIGTERM');
  await child.exited;
}

// The X window of a child started by spawnWithLines, once it is shown. Start-up on a loaded
// two-core machine can take minutes, so the bound is generous; what ends the wait early is the
// child itself ending (its standard error then says why).
export async function shownWindowOf(child, timeoutMs = 300_000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    if (child.exitCode !== null || child.signalCode !== null) {
      assert.fail(`the app ended before showing its window (${child.exitCode ?? child.signalCode}): ${child.stderrText}`);
    }
    try {
      const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--pid', String(child.pid)]);
      const id = stdout.split(/\s+/).filter(Boolean)[0];
      if (id) return id;
    } catch {
      // not mapped yet (xdotool exits 1 when nothing matches)
    }
    if (Date.now() > end) assert.fail(`no window from the app within ${timeoutMs / 1000} s`);
    await sleep(200);
  }
}

// A method call on the session bus through gdbus; its printed answer.
export const gdbus = async (...args) => (await run('gdbus', ['call', '--session', ...args])).stdout;
