// The bare full sync of a 10,000-item account in the real desktop app: the request from the app's
// own page (quillox://localhost, its web process sandboxed, the service cross-origin behind its
// CORS preflight), the whole 15 MB body read the way the client reads it (`readBodyText`: the
// body's reader and one streaming TextDecoder), then `JSON.parse` apart. Nothing is decrypted.
// Each launch of the app takes one cold sample (the preflight not yet cached, as at the first
// sync after an unlock), then warm ones; the bytes-only reading (nothing decoded) is the page's
// floor of taking the body in.
// Run inside a headless session: tests/desktop/session node bench/host-sync.mjs [launches] [samples]
// (needs build/quillox and build/quillox-server)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchApp, repoRoot } from '../tests/desktop/lib/harness.mjs';
import { insertItems, registerBareAccount } from './sync-account.mjs';
import { freePort } from '../tests/desktop/lib/flows.mjs';

const LAUNCHES = Math.max(1, Number(process.argv[2] ?? 3));
const SAMPLES = Math.max(2, Number(process.argv[3] ?? 5));
const ITEMS = 10_000;
const work = mkdtempSync(join(tmpdir(), 'quillox-host-sync-'));
const data = join(work, 'data');
execFileSync('mkdir', ['-p', data]);
const port = await freePort();
const origin = `http://127.0.0.1:${port}`;

let child;
async function start() {
  child = spawn(join(repoRoot, 'build/quillox-server'), ['--listen', `127.0.0.1:${port}`, '--data-dir', data], {
    stdio: 'ignore',
  });
  for (let i = 0; i < 400; i++) {
    try {
      if ((await fetch(`${origin}/v1/health`)).ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error('the service did not start');
}
async function stop() {
  const ended = new Promise((r) => child.once('exit', r));
  child.kill();
  await ended;
}

// The account and its items, made as for bench/sync-transfer.mjs.
await start();
const { token, vaultId, userId } = await registerBareAccount(origin, 'host-sync@example.test');
await stop();
insertItems(join(data, 'quillox.db'), vaultId, userId, ITEMS);
await start();

// Run in the app's page through WebDriver; the last argument is the callback.
const SAMPLE = `
  const [url, token, variant, done] = arguments;
  (async () => {
    const t0 = performance.now();
    const res = await fetch(url + '/v1/sync', {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json', Accept: 'application/json' },
      body: '{"since":0,"orgCursors":{}}',
    });
    const head = performance.now() - t0;
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    const parts = [];
    let bytes = 0;
    for (;;) {
      const { done: end, value } = await reader.read();
      if (end) break;
      bytes += value.byteLength;
      if (variant === 'stream') parts.push(decoder.decode(value, { stream: true }));
    }
    const t1 = performance.now();
    if (variant !== 'stream') return { request: t1 - t0, head, parse: 0, items: -1, bytes };
    parts.push(decoder.decode());
    const items = JSON.parse(parts.join('')).items.length;
    return { request: t1 - t0, head, parse: performance.now() - t1, items, bytes };
  })().then(done, (e) => done({ error: String(e) }));
`;

const figures = { cold: [], 'warm stream': [], 'warm bytes': [] };
const load = [loadavg()[0]];
try {
  for (let launch = 0; launch < LAUNCHES; launch++) {
    const app = await launchApp({ env: { QUILLOX_SERVICE_URL: origin } });
    try {
      for (let i = 0; i < SAMPLES; i++) {
        // The first sample is the cold one; the warm ones alternate their reading.
        const variant = i === 0 || (i + launch) % 2 ? 'stream' : 'bytes';
        const r = await app.executeAsync(SAMPLE, origin, token, variant);
        if (r.error) throw new Error(`sample failed in the app: ${r.error}`);
        if (variant === 'stream' && r.items !== ITEMS) throw new Error(`${r.items} items`);
        figures[i === 0 ? 'cold' : `warm ${variant}`].push(r);
      }
    } finally {
      await app.quit();
    }
  }
} finally {
  load.push(loadavg()[0]);
  await stop();
  rmSync(work, { recursive: true, force: true });
}

const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `${med(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;
console.log(`bare full sync of ${ITEMS} items in the desktop app, ${LAUNCHES} launches × ${SAMPLES} samples, load average ${load.map((l) => l.toFixed(1)).join(' → ')}`);
for (const [name, rs] of Object.entries(figures)) {
  if (!rs.length) continue;
  const parse = rs[0].items === -1 ? '' : `, JSON.parse ${fmt(rs.map((r) => r.parse))}`;
  console.log(`  ${name.padEnd(12)} request and body ${fmt(rs.map((r) => r.request))}, headers ${fmt(rs.map((r) => r.head))}${parse}`);
}
