#!/usr/bin/env node
// Crypto core benchmarks in Chromium, side by side with native libsodium in the same run:
//   1. deriveMasterKey at the defaults (Argon2id, 3 passes, 64 MiB): first call of a fresh page;
//   2. decrypting 10,000 item envelopes of 1 KiB (deserialize, decrypt, JSON parse): as the vault
//      engine does it (decryptItemRecord per item), through the batch call, and as separate
//      aeadDecrypt / UTF-8 / JSON.parse steps.
// Usage: node bench/crypto-bench.mjs [runs]   (figures go to stdout and bench/results/crypto.json)
//        CRYPTO_BENCH_ONLY=decrypt node bench/crypto-bench.mjs [runs]   (skips the key derivations)
import { execFile, execFileSync } from 'node:child_process';
import { promisify } from 'node:util';
import { createServer } from 'node:http';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';
import { pathToFileURL } from 'node:url';

const root = resolve(import.meta.dirname, '..');
const web = join(root, 'web');
const requireWeb = createRequire(join(web, 'package.json'));
const RUNS = Number(process.argv[2] ?? process.env.CRYPTO_BENCH_RUNS ?? 7);
const ENVELOPES = 10_000;
const KDF = process.env.CRYPTO_BENCH_ONLY !== 'decrypt';

const { build } = await import(pathToFileURL(requireWeb.resolve('vite')).href);
const { chromium } = requireWeb('playwright-core');

const work = mkdtempSync(join(tmpdir(), 'quillox-crypto-bench-'));
try {
  // Native reference: the same program the tests use, built with the distribution's libsodium.
  const nativeKdf = join(work, 'kdf');
  execFileSync('cc', ['-O2', '-o', nativeKdf, join(web, 'crypto/native/kdf.c'), '-lsodium']);
  // A fresh process per sample: the first derivation pays for fresh memory as a fresh page
  // does, the second is warm. Returns [first, second] in milliseconds.
  const native = () =>
    execFileSync(nativeKdf, ['bench', '3', '67108864', '2'], { encoding: 'utf8' }).trim().split('\n').map(Number);

  const out = join(work, 'page');
  await build({
    root: join(root, 'bench/crypto-page'),
    logLevel: 'warn',
    configFile: false,
    build: { outDir: out, emptyOutDir: true, target: 'es2022', assetsInlineLimit: 0 },
  });

  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  // CPU time (user + system) of every process this script started, browsers and their helper
  // processes included: unlike wall time it barely depends on what else loads the machine.
  const tick = 1000 / Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim());
  const treeCpuMs = () => {
    const procs = new Map();
    for (const name of readdirSync('/proc')) {
      if (!/^\d+$/.test(name)) continue;
      try {
        const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
        const f = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        procs.set(Number(name), { ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) * tick });
      } catch {
        // the process ended while the table was read
      }
    }
    const inTree = (pid) => {
      for (let p = pid, hops = 0; p > 1 && hops < 64; p = procs.get(p)?.ppid ?? 0, hops++) {
        if (p === process.pid) return true;
      }
      return false;
    };
    let total = 0;
    for (const [pid, { cpu }] of procs) if (pid !== process.pid && inTree(pid)) total += cpu;
    return total;
  };
  // The page posts /mark/begin and /mark/end around a scenario; the CPU used in between is its.
  const marks = {};
  const cpuBetweenMarks = () => marks.end - marks.begin;

  const server = createServer((req, res) => {
    if (req.url.startsWith('/mark/')) {
      marks[req.url.slice(6)] = treeCpuMs();
      return res.writeHead(204).end();
    }
    const path = join(out, req.url === '/' ? 'index.html' : decodeURIComponent(req.url.split('?')[0]));
    if (!path.startsWith(out)) return res.writeHead(403).end();
    try {
      const body = readFileSync(path);
      res.writeHead(200, { 'content-type': types[extname(path)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/`;

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  const freshPage = async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.goto(url);
    await page.waitForFunction(() => window.benchReady === true);
    return { page, close: () => context.close() };
  };

  const results = {
    kdf: [],
    kdfReady: [],
    kdfNative: [],
    kdfWarm: [],
    kdfAfterWarmUp: [],
    warmUp: [],
    kdfNativeB: [],
    kdfNativeWarm: [],
    decrypt: [],
    decryptRecords: [],
    decryptBatch: [],
    decryptRecordsCpu: [],
    decryptBatchCpu: [],
    decryptRecordsRef: [],
    decryptBatchRef: [],
    decryptLibrary: [],
  };
  for (let i = 0; i < (KDF ? RUNS : 0); i++) {
    // Interleave native and page runs so that both see the same machine load.
    const [nativeCold, nativeWarm] = native();
    results.kdfNative.push(nativeCold);
    results.kdfNativeWarm.push(nativeWarm);
    const { page, close } = await freshPage();
    const first = await page.evaluate(() => window.bench.kdfFirstCall());
    results.kdf.push(first.deriveMs);
    results.kdfReady.push(first.readyMs);
    results.kdfWarm.push(...(await page.evaluate(() => window.bench.kdfWarm(1))));
    await close();

    results.kdfNativeB.push(native()[1]);
    const fresh = await freshPage();
    const warmed = await fresh.page.evaluate(() => window.bench.kdfAfterWarmUp());
    results.kdfAfterWarmUp.push(warmed.deriveMs);
    results.warmUp.push(warmed.warmUpMs);
    await fresh.close();
  }
  // Each way of decrypting gets a fresh page, so none runs on code another has warmed up.
  for (let i = 0; i < RUNS; i++) {
    for (const scenario of ['decryptRecords', 'decryptBatch', 'decrypt']) {
      const { page, close } = await freshPage();
      await page.evaluate((n) => window.bench.prepareEnvelopes(n), ENVELOPES);
      if (scenario === 'decrypt') {
        results.decrypt.push(await page.evaluate(() => window.bench.decryptAll()));
        results.decryptLibrary.push(await page.evaluate(() => window.bench.decryptAllLibraryDecoder()));
      } else {
        results[scenario].push(await page.evaluate((name) => window.bench.withMarks(name), scenario));
        results[`${scenario}Cpu`].push(cpuBetweenMarks());
        // The unchanged loop over the library's own decoder, right after in the same page: a
        // yardstick that slows down with the machine as the scenario does.
        results[`${scenario}Ref`].push(await page.evaluate(() => window.bench.decryptAllLibraryDecoder()));
      }
      await close();
    }
  }
  await browser.close();

  // WebKitGTK, the desktop host's engine: every scenario in a new web process. Needs a display
  // (bench/run starts the script under xvfb-run) and the WebKitGTK development files.
  const webkit = {
    kdf: [],
    kdfNative: [],
    kdfAfterWarmUp: [],
    kdfNativeB: [],
    decrypt: [],
    decryptRecords: [],
    decryptBatch: [],
    decryptRecordsCpu: [],
    decryptBatchCpu: [],
    decryptRecordsRef: [],
    decryptBatchRef: [],
    decryptLibrary: [],
  };
  let webkitVersion = null;
  const helper = join(work, 'crypto-webkit');
  try {
    if (!process.env.DISPLAY) throw new Error('no display');
    const flags = execFileSync('pkg-config', ['--cflags', '--libs', 'webkit2gtk-4.1'], { encoding: 'utf8' });
    execFileSync('cc', ['-O2', '-o', helper, join(root, 'bench/crypto-webkit.c'), ...flags.trim().split(/\s+/)]);
    webkitVersion = execFileSync('pkg-config', ['--modversion', 'webkit2gtk-4.1'], { encoding: 'utf8' }).trim();
  } catch (err) {
    console.error(`WebKitGTK figures skipped: ${err.message}`);
  }
  // Asynchronous on purpose: this process also serves the page the helper loads.
  const inWebKit = async (call) => {
    const body = `await new Promise((r) => { const t = setInterval(() => { if (window.benchReady) { clearInterval(t); r(); } }, 5); });
      return await (async () => { ${call} })();`;
    const { stdout } = await promisify(execFile)(helper, [url, body], { encoding: 'utf8', timeout: 600_000 });
    return JSON.parse(stdout);
  };
  if (webkitVersion) {
    for (let i = 0; i < RUNS; i++) {
      if (KDF) {
        webkit.kdfNative.push(native()[0]);
        webkit.kdf.push(await inWebKit('return (await window.bench.kdfFirstCall()).deriveMs;'));
        webkit.kdfNativeB.push(native()[1]);
        webkit.kdfAfterWarmUp.push(await inWebKit('return (await window.bench.kdfAfterWarmUp()).deriveMs;'));
      }
      for (const scenario of ['decryptRecords', 'decryptBatch']) {
        const [ms, ref] = await inWebKit(`await window.bench.prepareEnvelopes(${ENVELOPES});
          return [await window.bench.withMarks('${scenario}'), await window.bench.decryptAllLibraryDecoder()];`);
        webkit[scenario].push(ms);
        webkit[`${scenario}Cpu`].push(cpuBetweenMarks());
        webkit[`${scenario}Ref`].push(ref);
      }
      const d = await inWebKit(`await window.bench.prepareEnvelopes(${ENVELOPES});
        return [await window.bench.decryptAll(), await window.bench.decryptAllLibraryDecoder()];`);
      webkit.decrypt.push(d[0]);
      webkit.decryptLibrary.push(d[1]);
    }
  }
  server.close();

  const stats = (xs) => {
    if (xs.length === 0) return null;
    const s = [...xs].sort((a, b) => a - b);
    const mid = s.length >> 1;
    const median = s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
    return { median: +median.toFixed(1), min: +s[0].toFixed(1), max: +s[s.length - 1].toFixed(1), runs: s.length };
  };
  // Per-run ratios, in hundredths so that the rounding of `stats` keeps two decimals.
  const ratio = (xs, refs) => {
    const r = stats(xs.map((ms, i) => (100 * ms) / refs[i]));
    const round = (x) => +(x / 100).toFixed(2);
    return r && { median: round(r.median), min: round(r.min), max: round(r.max), runs: r.runs };
  };
  const ratios = results.kdf.map((ms, i) => ms / results.kdfNative[i]);
  const warmRatios = results.kdfAfterWarmUp.map((ms, i) => ms / results.kdfNativeB[i]);
  const summary = {
    date: new Date().toISOString(),
    chromium: execFileSync('/usr/bin/chromium', ['--version'], { encoding: 'utf8' }).trim(),
    load: readFileSync('/proc/loadavg', 'utf8').trim(),
    deriveMasterKeyFirstCall: stats(results.kdf),
    libraryReady: stats(results.kdfReady),
    deriveMasterKeySecondCall: stats(results.kdfWarm),
    nativeCryptoPwhash: stats(results.kdfNative),
    nativeCryptoPwhashSecondCall: stats(results.kdfNativeWarm),
    firstCallToNativeRatio: stats(ratios),
    warmUpKdf: stats(results.warmUp),
    deriveAfterWarmUp: stats(results.kdfAfterWarmUp),
    nativeBesideWarmUpRuns: stats(results.kdfNativeB),
    afterWarmUpToNativeRatio: stats(warmRatios),
    decrypt10kItemRecords: stats(results.decryptRecords),
    decrypt10kItemRecordsCpu: stats(results.decryptRecordsCpu),
    decrypt10kItemRecordsToLibraryRatio: ratio(results.decryptRecords, results.decryptRecordsRef),
    decrypt10kBatch: stats(results.decryptBatch),
    decrypt10kBatchCpu: stats(results.decryptBatchCpu),
    decrypt10kBatchToLibraryRatio: ratio(results.decryptBatch, results.decryptBatchRef),
    decrypt10kEnvelopes: stats(results.decrypt),
    decrypt10kLibraryBase64: stats(results.decryptLibrary),
  };
  if (webkitVersion) {
    summary.webkitgtk = {
      version: webkitVersion,
      deriveMasterKeyFirstCall: stats(webkit.kdf),
      nativeCryptoPwhash: stats(webkit.kdfNative),
      firstCallToNativeRatio: stats(webkit.kdf.map((ms, i) => ms / webkit.kdfNative[i])),
      deriveAfterWarmUp: stats(webkit.kdfAfterWarmUp),
      nativeBesideWarmUpRuns: stats(webkit.kdfNativeB),
      afterWarmUpToNativeRatio: stats(webkit.kdfAfterWarmUp.map((ms, i) => ms / webkit.kdfNativeB[i])),
      decrypt10kItemRecords: stats(webkit.decryptRecords),
      decrypt10kItemRecordsCpu: stats(webkit.decryptRecordsCpu),
      decrypt10kItemRecordsToLibraryRatio: ratio(webkit.decryptRecords, webkit.decryptRecordsRef),
      decrypt10kBatch: stats(webkit.decryptBatch),
      decrypt10kBatchCpu: stats(webkit.decryptBatchCpu),
      decrypt10kBatchToLibraryRatio: ratio(webkit.decryptBatch, webkit.decryptBatchRef),
      decrypt10kEnvelopes: stats(webkit.decrypt),
      decrypt10kLibraryBase64: stats(webkit.decryptLibrary),
    };
  }
  console.log(JSON.stringify(summary, null, 2));
  mkdirSync(join(root, 'bench/results'), { recursive: true });
  writeFileSync(join(root, 'bench/results/crypto.json'), JSON.stringify(summary, null, 2) + '\n');
} finally {
  rmSync(work, { recursive: true, force: true });
}
