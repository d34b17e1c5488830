// The bare full sync of a 10,000-item account in the page: the request, taking in the 15 MB
// answer and `JSON.parse`, nothing decrypted. Every sample is a fresh page (a fresh browser
// context, or a fresh web view and web process). The drivers:
//   floor           curl, Node's http client and Node's fetch against the same service: the
//                   transport alone
//   playwright      headless Chromium driven by Playwright, which enables the Network domain on
//                   every page: the browser reports each request and its data to the runner
//   bare            the same browser over the bare DevTools protocol (bench/cdp.ts), no domain
//                   enabled, as a user's browser runs: the Chromium figure to read
//   webkit-http     WebKitGTK, the desktop's engine (bench/crypto-webkit.c), page from the service
//   webkit-quillox  WebKitGTK, page from a custom scheme as in the desktop app: the service is
//                   cross-origin (a CORS preflight, then the request)
//   webkit-scheme   WebKitGTK taking the same answer's bytes from the custom scheme itself,
//                   without the network process
//   static          every browser driver reading the same bytes as a static file of the service
//                   (a known length instead of chunks), with the stream reader
// and the body read in these ways:
//   text    `await response.text()`
//   stream  the body's reader, chunks decoded with one streaming TextDecoder and joined
//           (`readBodyText` in web/api/http.ts)
//   buffer  `await response.arrayBuffer()`, then one TextDecoder
//   gather  the body's reader, the chunks copied into one buffer, then one TextDecoder
//   json    `await response.json()` (its parse is inside the request figure)
//   xhr     XMLHttpRequest's `responseText`
//   bytes   the body's reader, bytes only counted, nothing decoded: the page's own floor
//   worker  the body's reader handing each chunk to a worker (made before the request) that
//           decodes while the rest arrives and sends the joined text back
// SYNC_PLAN picks them: `driver:variant,variant;...`, a driver marked `*` (`bare*:stream`) also
// runs against a second service, SYNC_SERVER_B (another build, on a copy of the same store), the
// two alternating in every round. Samples of a round alternate their order round by round.
// Run: xvfb-run -a node bench/sync-transfer.mjs [rounds]   (needs build/quillox-server)
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { request as httpRequest } from 'node:http';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { insertItems, registerBareAccount } from './sync-account.mjs';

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
async function start(program = bin, dir = data) {
  child = spawn(program, ['--listen', '127.0.0.1:0', '--data-dir', dir, '--web-root', www], {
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
async function stop(which = child) {
  which.removeAllListeners('exit');
  const ended = new Promise((r) => which.once('exit', r));
  which.kill();
  await ended;
}

let origin = await start();
const { token, vaultId, userId } = await registerBareAccount(origin, 'transfer@example.test');
await stop();
insertItems(join(data, 'quillox.db'), vaultId, userId, ITEMS);
const services = [];
// A sample that fails ends the script: the services must not outlive it.
process.on('exit', () => services.forEach((s) => s.child.exitCode === null && s.child.kill()));
origin = await start();
services.push({ name: 'A', origin, child });
if (process.env.SYNC_SERVER_B) {
  cpSync(data, join(work, 'data-b'), { recursive: true });
  const o = await start(process.env.SYNC_SERVER_B, join(work, 'data-b'));
  services.push({ name: 'B', origin: o, child });
}

// SYNC_EXEC: run that command against the seeded service instead (SYNC_ORIGIN, SYNC_TOKEN and
// SYNC_WEB_ROOT, the directory it serves pages from, in its environment), for profiling the same
// request by other means.
if (process.env.SYNC_EXEC) {
  try {
    execFileSync('sh', ['-c', process.env.SYNC_EXEC], { stdio: 'inherit', env: { ...process.env, SYNC_ORIGIN: origin, SYNC_TOKEN: token, SYNC_WEB_ROOT: www } });
  } finally {
    for (const s of services) await stop(s.child);
    rmSync(work, { recursive: true, force: true });
  }
  process.exit(0);
}

// The body of an async function run in the page; __URL__, __VARIANT__ and __TOKEN__ are replaced
// per sample.
const sample = `
  const url = '__URL__';
  const post = url.endsWith('/v1/sync');
  const headers = { Authorization: 'Bearer __TOKEN__', 'Content-Type': 'application/json', Accept: 'application/json' };
  const requestBody = '{"since":0,"orgCursors":{}}';
  let worker, decoded;
  if ('__VARIANT__' === 'worker') {
    const src = "const d = new TextDecoder(); const parts = []; onmessage = (e) => { if (e.data) parts.push(d.decode(e.data, { stream: true })); else { parts.push(d.decode()); postMessage(parts.join('')); } };";
    worker = new Worker(URL.createObjectURL(new Blob([src], { type: 'text/javascript' })));
    decoded = new Promise((ok) => (worker.onmessage = (e) => ok(e.data)));
  }
  const t0 = performance.now();
  let text, head = 0, chunks = 0, bytes = 0;
  if ('__VARIANT__' === 'xhr') {
    text = await new Promise((ok, fail) => {
      const x = new XMLHttpRequest();
      x.open(post ? 'POST' : 'GET', url);
      if (post) for (const [k, v] of Object.entries(headers)) x.setRequestHeader(k, v);
      x.onreadystatechange = () => { if (x.readyState === 2) head = performance.now() - t0; };
      x.onload = () => (x.status === 200 ? ok(x.responseText) : fail(new Error('status ' + x.status)));
      x.onerror = () => fail(new Error('xhr failed'));
      x.send(post ? requestBody : null);
    });
  } else {
    const res = await fetch(url, post ? { method: 'POST', headers, body: requestBody } : {});
    head = performance.now() - t0;
    if ('__VARIANT__' === 'json') {
      const items = (await res.json()).items.length;
      return { request: performance.now() - t0, head, parse: 0, items, bytes: 0, chunks: 0 };
    } else if ('__VARIANT__' === 'gather') {
      const reader = res.body.getReader();
      const parts = [];
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks++;
        bytes += value.byteLength;
        parts.push(value);
      }
      const all = new Uint8Array(bytes);
      let at = 0;
      for (const p of parts) { all.set(p, at); at += p.byteLength; }
      text = new TextDecoder().decode(all);
    } else if ('__VARIANT__' === 'text') {
      text = await res.text();
    } else if ('__VARIANT__' === 'buffer') {
      text = new TextDecoder().decode(await res.arrayBuffer());
    } else if ('__VARIANT__' === 'worker') {
      const reader = res.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks++;
        worker.postMessage(value, [value.buffer]);
      }
      worker.postMessage(null);
      text = await decoded;
      worker.terminate();
    } else if ('__VARIANT__' === 'bytes') {
      const reader = res.body.getReader();
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks++;
        bytes += value.byteLength;
      }
    } else {
      const reader = res.body.getReader();
      const decoder = new TextDecoder();
      const parts = [];
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        chunks++;
        parts.push(decoder.decode(value, { stream: true }));
      }
      parts.push(decoder.decode());
      text = parts.join('');
    }
  }
  const t1 = performance.now();
  if (text === undefined) return { request: t1 - t0, head, parse: 0, items: -1, bytes, chunks };
  const items = JSON.parse(text).items.length;
  return { request: t1 - t0, head, parse: performance.now() - t1, items, bytes: text.length, chunks };
`;
const body = (variant, at, url = `${at}/v1/sync`) =>
  sample.replaceAll('__VARIANT__', variant).replaceAll('__TOKEN__', token).replaceAll('__URL__', url);
const ALL = ['text', 'stream', 'buffer', 'xhr', 'bytes', 'json', 'gather', 'worker'];
const PLAN = (process.env.SYNC_PLAN ??
  'floor*;playwright:text,stream;bare*:text,stream,buffer,gather,json,bytes;webkit-http:text,stream,bytes;' +
    'webkit-quillox*:text,stream,buffer,gather,bytes;webkit-scheme:stream,bytes;static')
  .split(';')
  .filter(Boolean)
  .map((entry) => {
    const [name, list = 'stream'] = entry.split(':');
    const variants = list.split(',');
    for (const v of variants) if (!ALL.includes(v)) throw new Error(`unknown variant ${v}`);
    return { driver: name.replace('*', ''), both: name.endsWith('*'), variants };
  });
const DRIVERS = PLAN.map((p) => p.driver);
const figures = {};
const record = (key, r) => {
  if (r.items !== ITEMS && r.items !== -1) throw new Error(`${key}: ${r.items} items`);
  (figures[key] ??= []).push(r);
};

const { chromium } = await import(join(root, 'web/node_modules/playwright-core/index.mjs'));
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
const browser = DRIVERS.includes('playwright')
  ? await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS })
  : null;
// bench/cdp.ts, made runnable here by TypeScript's own transpiler.
let bare = null;
if (DRIVERS.includes('bare')) {
  const ts = (await import(join(root, 'web/node_modules/typescript/lib/typescript.js'))).default;
  const js = ts.transpileModule(readFileSync(join(root, 'bench/cdp.ts'), 'utf8'), {
    compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 },
  }).outputText;
  writeFileSync(join(work, 'cdp.mjs'), js);
  const { launchBare } = await import(join(work, 'cdp.mjs'));
  bare = await launchBare('/usr/bin/chromium', CHROMIUM_ARGS);
}
let helper = null;
if (DRIVERS.some((d) => d.startsWith('webkit'))) {
  try {
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' });
    helper = join(work, 'crypto-webkit');
    execFileSync('cc', ['-O2', '-o', helper, join(root, 'bench/crypto-webkit.c'), ...flags.trim().split(/\s+/)]);
    if (!process.env.DISPLAY) throw new Error('no display (run under xvfb-run -a)');
  } catch (e) {
    console.log(`WebKitGTK skipped: ${e.message}`);
    helper = null;
  }
}

const curlSample = (at) => {
  const [head, total] = execFileSync('curl', ['-s', '-o', '/dev/null', '-w', '%{time_starttransfer} %{time_total} %{size_download}',
    '-X', 'POST', '-H', `Authorization: Bearer ${token}`, '-H', 'Content-Type: application/json',
    '--data', '{"since":0,"orgCursors":{}}', `${at}/v1/sync`], { encoding: 'utf8' }).split(' ').map(Number);
  return { request: total * 1000, head: head * 1000, parse: 0, items: -1, bytes: 0, chunks: 0 };
};
const nodeSample = async (at) => {
  const t0 = performance.now();
  const res = await fetch(`${at}/v1/sync`, { method: 'POST', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: '{"since":0,"orgCursors":{}}' });
  const head = performance.now() - t0;
  const n = (await res.arrayBuffer()).byteLength;
  return { request: performance.now() - t0, head, parse: 0, items: -1, bytes: n, chunks: 0 };
};
// Node's own http client: the body's buffers gathered, nothing decoded.
const nodeHttpSample = (at) =>
  new Promise((ok, fail) => {
    const t0 = performance.now();
    const req = httpRequest(`${at}/v1/sync`, { method: 'POST', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' } }, (res) => {
      const head = performance.now() - t0;
      const parts = [];
      res.on('data', (b) => parts.push(b));
      res.on('end', () => ok({ request: performance.now() - t0, head, parse: 0, items: -1, bytes: Buffer.concat(parts).length, chunks: parts.length }));
      res.on('error', fail);
    });
    req.on('error', fail);
    req.end('{"since":0,"orgCursors":{}}');
  });
const playwrightSample = async (variant, at, url) => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${at}/index.html`);
  const r = await page.evaluate(`(async () => { ${body(variant, at, url)} })()`);
  await context.close();
  return r;
};
const bareSample = async (variant, at, url) => {
  const page = await bare.newPage(`${at}/index.html`);
  const r = await page.evaluate(`(async () => { ${body(variant, at, url)} })()`);
  await page.close();
  return r;
};
const webkitSample = (variant, at, pageUrl, env = process.env, url = undefined) =>
  JSON.parse(execFileSync(helper, [pageUrl, body(variant, at, url)], { encoding: 'utf8', env }));
// The same answer's bytes, for the page to take in from the custom scheme itself.
const answerFile = join(work, 'answer.json');
const STATIC = DRIVERS.includes('static');
if (DRIVERS.includes('webkit-scheme') || STATIC) {
  const res = await fetch(`${origin}/v1/sync`, { method: 'POST', headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json' }, body: '{"since":0,"orgCursors":{}}' });
  writeFileSync(answerFile, Buffer.from(await res.arrayBuffer()));
  if (STATIC) cpSync(answerFile, join(www, 'answer.json'));
}

const LABEL = {
  playwright: 'Chromium (Playwright)',
  bare: 'Chromium',
  'webkit-http': 'WebKitGTK (http)',
  'webkit-quillox': 'WebKitGTK (quillox)',
  'webkit-scheme': 'WebKitGTK (answer from the scheme)',
};
const take = async (driver, v, s, url) => {
  if (driver === 'playwright') return playwrightSample(v, s.origin, url);
  if (driver === 'bare') return bareSample(v, s.origin, url);
  if (driver === 'webkit-http') return webkitSample(v, s.origin, `${s.origin}/index.html`, process.env, url);
  if (driver === 'webkit-quillox') return webkitSample(v, s.origin, 'quillox://localhost/index.html', process.env, url);
  return webkitSample(v, 'quillox://localhost', 'quillox://localhost/index.html', { ...process.env, QUILLOX_BENCH_ANSWER: answerFile });
};
// One round's samples, in plan order; a second service's samples follow each of the first's.
const samples = [];
for (const { driver, both, variants } of PLAN) {
  const svcs = both && services.length > 1 ? services : services.slice(0, 1);
  const tag = (s) => (svcs.length > 1 ? ` [${s.name}]` : '');
  if (driver === 'floor') {
    for (const s of svcs) samples.push([`floor curl${tag(s)}`, async () => curlSample(s.origin)]);
    for (const s of svcs) samples.push([`floor node http${tag(s)}`, () => nodeHttpSample(s.origin)]);
    for (const s of svcs) samples.push([`floor node fetch${tag(s)}`, () => nodeSample(s.origin)]);
  } else if (driver === 'static') {
    for (const d of ['playwright', 'bare', 'webkit-http'].filter((d) => DRIVERS.includes(d)))
      samples.push([`${LABEL[d]} static file`, () => take(d, 'stream', services[0], `${services[0].origin}/answer.json`)]);
  } else if ((driver.startsWith('webkit') && !helper) || (driver === 'playwright' && !browser) || (driver === 'bare' && !bare)) {
    continue;
  } else {
    for (const v of variants) for (const s of svcs) samples.push([`${LABEL[driver]} ${v}${tag(s)}`, () => take(driver, v, s)]);
  }
}
const load = [loadavg()[0]];
for (let round = 0; round < ROUNDS; round++) {
  for (const [key, run] of round % 2 ? [...samples].reverse() : samples) record(key, await run());
}
load.push(loadavg()[0]);
await browser?.close();
await bare?.close();
for (const s of services) await stop(s.child);
rmSync(work, { recursive: true, force: true });

const med = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const fmt = (xs) => `${med(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}–${Math.max(...xs).toFixed(0)})`;
console.log(`bare full sync of ${ITEMS} items, ${ROUNDS} rounds, load average ${load.map((l) => l.toFixed(1)).join(' → ')}`);
for (const [key, rs] of Object.entries(figures)) {
  const chunks = rs[0].chunks ? `, ${med(rs.map((r) => r.chunks))} chunks` : '';
  const parse = rs[0].items === -1 ? '' : `, JSON.parse ${fmt(rs.map((r) => r.parse))}, both ${fmt(rs.map((r) => r.request + r.parse))}`;
  console.log(`  ${key.padEnd(40)} request and body ${fmt(rs.map((r) => r.request))}, headers ${fmt(rs.map((r) => r.head))}${parse}${chunks}`);
}
// Ratios per round: each reading against text() of the same driver and service, and a second
// service's figure against the first's.
for (const [key, rs] of Object.entries(figures)) {
  const refs = [];
  if (key.endsWith(' [B]')) refs.push(['A', figures[key.replace(/ \[B\]$/, ' [A]')]]);
  const text = key.replace(/ (stream|buffer|xhr|bytes|json|gather|worker)( \[|$)/, ' text$2');
  if (text !== key) refs.push(['text', figures[text]]);
  for (const [name, ref] of refs) {
    if (!ref) continue;
    const ratios = rs.map((r, i) => r.request / ref[i].request);
    console.log(`  ${key} / ${name}, per round: median ${med(ratios).toFixed(2)} (${ratios.map((x) => x.toFixed(2)).join(' ')})`);
  }
}
mkdirSync(join(root, 'bench/results'), { recursive: true });
writeFileSync(join(root, 'bench/results/sync-transfer.json'), JSON.stringify({ items: ITEMS, rounds: ROUNDS, load, figures }, null, 1));
