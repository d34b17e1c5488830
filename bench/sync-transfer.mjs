// The bare full sync of a 10,000-item account in the page: the request, taking in the 15 MB
// answer and `JSON.parse`, nothing decrypted. In headless Chromium and in WebKitGTK (the desktop
// host's engine, through bench/crypto-webkit.c: a fresh web view and web process per sample),
// the body read three ways, alternating in every round:
//   text    `await response.text()` (how the client read every answer before)
//   stream  the body's reader, chunks decoded with one streaming TextDecoder and joined
//           (`readBodyText` in web/api/http.ts)
//   buffer  `await response.arrayBuffer()`, then one TextDecoder
// Run: xvfb-run -a node bench/sync-transfer.mjs [rounds]   (needs build/quillox-server)
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const ROUNDS = Number(process.argv[2] ?? 7);
const ITEMS = 10_000;
const bin = process.env.QUILLOX_SERVER_BIN ?? join(root, 'build/quillox-server');
const work = mkdtempSync(join(tmpdir(), 'quillox-transfer-'));
const data = join(work, 'data');
const www = join(work, 'www');
execFileSync('mkdir', ['-p', data, www]);
writeFileSync(join(www, 'index.html'), '<!doctype html><title>sync transfer</title>');

let child;
async function start() {
  child = spawn(bin, ['--listen', '127.0.0.1:0', '--data-dir', data, '--web-root', www], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let log = '';
  return new Promise((ok, fail) => {
    const seen = (b) => {
      log += b;
      const m = /listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(log);
      if (m) ok(m[1]);
    };
    child.stdout.on('data', seen);
    child.stderr.on('data', seen);
    child.on('exit', () => fail(new Error(`service ended: ${log}`)));
  });
}
async function stop() {
  child.removeAllListeners('exit');
  const ended = new Promise((r) => child.once('exit', r));
  child.kill();
  await ended;
}

const b64 = (n) => Buffer.from(crypto.getRandomValues(new Uint8Array(n))).toString('base64url');
let origin = await start();
const post = async (path, body, token) => {
  const res = await fetch(origin + path, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...(token ? { Authorization: `Bearer ${token}` } : {}) },
    body: JSON.stringify(body),
  });
  if (!res.ok) throw new Error(`${path}: ${res.status} ${await res.text()}`);
  return res.json();
};
const reg = await post('/v1/auth/register', {
  email: 'transfer@example.test',
  kdfParams: { algorithm: 'argon2id', memory: 65536, iterations: 3, parallelism: 1, salt: Buffer.from(b64(16), 'base64url').toString('base64') },
  authKey: b64(32),
  encryptedKeyset: '{}',
  keysetFormat: 1,
  deviceName: 'bench',
  platform: 'web',
  encPublicKey: b64(32),
  signPublicKey: b64(32),
});
const token = reg.accessToken;
const vault = await post('/v1/vaults', { nameCt: 'bench', keyWrapped: 'k', position: 0 }, token);
const account = await (await fetch(origin + '/v1/account', { headers: { Authorization: `Bearer ${token}` } })).json();
await stop();
// The items go straight into the store while the service is stopped, as bench/server-bench.sh does.
execFileSync('python3', ['-', join(data, 'quillox.db'), vault.id, account.id, String(ITEMS)], {
  input: `
import base64, os, sqlite3, sys, time
db, vault, user, n = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
con = sqlite3.connect(db)
now = int(time.time() * 1000)
u = lambda k: base64.urlsafe_b64encode(os.urandom(k)).decode().rstrip('=')
rows = [(u(16), vault, 'login', '{"v":1,"alg":"xchacha20poly1305","n":"%s","ct":"%s"}' % (u(24), u(900)), 1, 2 + i, now, now) for i in range(n)]
with con:
    con.executemany('INSERT INTO items (id, vault_id, category, content_ct, version, revision, created_at, updated_at) VALUES (?,?,?,?,?,?,?,?)', rows)
    con.execute('UPDATE users SET revision = ? WHERE id = ?', (1 + n, user))
con.close()
`,
});
origin = await start();

// The body of an async function run in the page; VARIANT and TOKEN are replaced per sample.
const sample = `
  const t0 = performance.now();
  const res = await fetch('/v1/sync', { method: 'POST', headers: { Authorization: 'Bearer TOKEN', 'Content-Type': 'application/json', Accept: 'application/json' }, body: '{"since":0,"orgCursors":{}}' });
  let text;
  if ('VARIANT' === 'text') {
    text = await res.text();
  } else if ('VARIANT' === 'buffer') {
    text = new TextDecoder().decode(await res.arrayBuffer());
  } else {
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    const parts = [];
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(decoder.decode(value, { stream: true }));
    }
    parts.push(decoder.decode());
    text = parts.join('');
  }
  const t1 = performance.now();
  const items = JSON.parse(text).items.length;
  return { request: t1 - t0, parse: performance.now() - t1, items, bytes: text.length };
`;
const body = (variant) => sample.replaceAll('VARIANT', variant).replaceAll('TOKEN', token);
const VARIANTS = ['text', 'stream', 'buffer'];
const figures = {};
const record = (engine, variant, r) => {
  if (r.items !== ITEMS) throw new Error(`${engine} ${variant}: ${r.items} items`);
  ((figures[engine] ??= {})[variant] ??= []).push(r);
};

const { chromium } = await import(join(root, 'web/node_modules/playwright-core/index.mjs'));
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox'] });
let helper = null;
try {
  const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' });
  helper = join(work, 'crypto-webkit');
  execFileSync('cc', ['-O2', '-o', helper, join(root, 'bench/crypto-webkit.c'), ...flags.trim().split(/\s+/)]);
  if (!process.env.DISPLAY) throw new Error('no display (run under xvfb-run -a)');
} catch (e) {
  console.log(`WebKitGTK skipped: ${e.message}`);
  helper = null;
}

const chromiumSample = async (variant) => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${origin}/index.html`);
  const r = await page.evaluate(`(async () => { ${body(variant)} })()`);
  await context.close();
  return r;
};
const webkitSample = (variant) =>
  JSON.parse(execFileSync(helper, [`${origin}/index.html`, body(variant)], { encoding: 'utf8' }));

const load = [loadavg()[0]];
for (let round = 0; round < ROUNDS; round++) {
  // The order within a round alternates, so neither variant always goes first.
  const order = round % 2 ? [...VARIANTS].reverse() : VARIANTS;
  for (const v of order) record('Chromium', v, await chromiumSample(v));
  if (helper) for (const v of order) record('WebKitGTK', v, webkitSample(v));
}
load.push(loadavg()[0]);
await browser.close();
await stop();
rmSync(work, { recursive: true, force: true });

const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `${med(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;
console.log(`bare full sync of ${ITEMS} items (${(figures.Chromium.text[0].bytes / 1e6).toFixed(1)} MB), ${ROUNDS} rounds, load average ${load.map((l) => l.toFixed(1)).join(' → ')}`);
for (const [engine, byVariant] of Object.entries(figures)) {
  for (const v of VARIANTS) {
    const rs = byVariant[v];
    console.log(`  ${engine.padEnd(9)} ${v.padEnd(6)} request and body ${fmt(rs.map((r) => r.request))}, JSON.parse ${fmt(rs.map((r) => r.parse))}`);
  }
  for (const v of VARIANTS.slice(1)) {
    const ratios = byVariant[v].map((r, i) => r.request / byVariant.text[i].request);
    console.log(`  ${engine.padEnd(9)} ${v} / text per round: median ${med(ratios).toFixed(2)} (${ratios.map((x) => x.toFixed(2)).join(' ')})`);
  }
}
