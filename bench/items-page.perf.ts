// The vault browser with 10,000 items against the real service, in Chromium and in the
// desktop host's WebKitGTK:
// - typing in "Search this list": key to the new list painted (goal median 16 ms, p95 33 ms);
// - scrolling the whole list: scroll step to the frame painted, and the rows kept in the
//   document (goal p95 16 ms, bounded rows);
// - selecting a row: click to the detail painted (goal 50 ms);
// - JS heap of the unlocked page after a collection (goal 150 MB; Chromium only, the host's
//   engine reports no heap: there the whole process tree's memory is read instead).
// Typing blanks into the search (the list unchanged, so only the input repaints) is measured in
// the same run as the reference for the search figure.
// Run: cd web && npx vite build && npx vitest run --config ../bench/items.vitest.config.ts
// With the desktop host too (build/quillox, built after web/out):
//   tests/desktop/session bash -c 'cd web && npx vitest run --config ../bench/items.vitest.config.ts'
import { loadavg } from 'node:os';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { createServer, request } from 'node:http';
import type { AddressInfo } from 'node:net';
import { extname, join, resolve, sep } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { MemoryTokenStorage, VaultApiClient } from '../web/api';
import { encryptItemRecord } from '../web/crypto';
import { newItemFromTemplate, VaultEngine } from '../web/vault';
import { startServer, type RunningServer } from '../web/testing/server';

const ROOT = resolve(import.meta.dirname, '..');
const ITEMS = Number(process.env.ITEMS_BENCH_ITEMS ?? 10_000);
const RUNS = Number(process.env.ITEMS_BENCH_RUNS ?? 3);
const CONCURRENCY = 16;
// Which engines to measure (both by default; the host's only where it can run).
const ENGINES = (process.env.ITEMS_BENCH_ENGINES ?? 'chromium,webkit').split(',');
const PASSWORD = 'correct horse battery staple';

let server: RunningServer;
let browser: Browser;
let email = '';
let secretKey = '';

beforeAll(async () => {
  server = await startServer({ webRoot: join(ROOT, 'web/out') });
  const tokens = new MemoryTokenStorage();
  const api = new VaultApiClient({ baseUrl: server.url, storage: tokens });
  const engine = new VaultEngine({
    api,
    tokenStorage: tokens,
    isDesktop: () => false,
    lockBridge: async () => () => undefined,
    device: {
      rememberedSecretKey: async () => null,
      rememberedEmail: async () => null,
      forgetDevice: async () => undefined,
    },
  });
  const kit = await engine.register('bench-items@example.com', PASSWORD);
  email = kit.email;
  secretKey = kit.secretKey;
  const vault = engine.getState().data.vaults[0];
  const key = vault.key!;
  let next = 0;
  const worker = async () => {
    while (next < ITEMS) {
      const i = next++;
      const plain = newItemFromTemplate('login', `Site ${i} ${i % 7 === 0 ? 'mail' : 'shop'}`);
      plain.sections[0].fields[0].value = `user${i}@example.org`;
      plain.sections[0].fields[1].value = `pw-${i}-${'x'.repeat(16)}`;
      const created = await api.createItem({
        vaultId: vault.id,
        category: 'login',
        contentCt: await encryptItemRecord(plain, key, 'new', vault.id),
      });
      await api.updateItem(
        created.id,
        {
          contentCt: await encryptItemRecord(plain, key, created.id, vault.id),
          category: 'login',
        },
        created.version,
      );
    }
  };
  await Promise.all(Array.from({ length: CONCURRENCY }, worker));
  await engine.lock();
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}, 900_000);

afterAll(async () => {
  await browser?.close();
  await server?.stop();
});

const pct = (xs: number[], p: number) =>
  [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
const ms = (x: number) => `${x.toFixed(1)} ms`;

// The measurements, as page script: the same text runs in Chromium (through playwright-core)
// and in the desktop host's WebKitGTK (through WebDriver).
//
// Two ways of timing a key, both kept:
// - frame-aligned (the first method): each key starts right after a frame and is timed to the
//   frame after it was handled (a requestAnimationFrame callback, then a task). Even a key that
//   does nothing waits most of a frame, and a key whose work does not fit in the rest of that
//   frame shows as two;
// - at a random moment of a frame: each key waits a random part of a frame after a frame before
//   it is pressed, the way a person's keys arrive, and is timed to the end of the first frame
//   painted after it was handled (a requestAnimationFrame callback, then a message). A key whose
//   work fits before the next frame is painted with it; one that does not waits for the one after.
//
// Scrolling is timed both per step (as first done: a step right after a frame, to the frame
// after it) and as frames: one 600 px step per frame, each frame's length read from the
// requestAnimationFrame timestamps, which is what "no frame over 16 ms" asks about.
const PAGE_SCRIPT = `(window.__itemsBench = (() => {
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const channel = new MessageChannel();
  let probed = null;
  channel.port1.onmessage = () => probed?.();
  // The end of the next frame's rendering: the task right after its animation callbacks, style,
  // layout and paint (a message is not clamped like a timer).
  const paintedProbe = () =>
    new Promise((r) => requestAnimationFrame(() => { probed = r; channel.port2.postMessage(0); }));
  const frame = () => new Promise((r) => requestAnimationFrame(r));
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  let framePeriod = 1000 / 60;
  const search = () => document.querySelector('input[placeholder="Search this list"]');
  const setValue = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  return {
    // The engine's frame period, from the median of a few frames' lengths.
    async measureFrames() {
      const stamps = [];
      for (let i = 0; i < 31; i++) stamps.push(await frame());
      const gaps = stamps.slice(1).map((t, i) => t - stamps[i]).sort((a, b) => a - b);
      framePeriod = gaps[gaps.length >> 1];
      return framePeriod;
    },
    // One input event per character, the way typing delivers them; 'aligned' starts each key
    // right after a frame, 'random' at a random moment of a frame.
    async type(chars, mode) {
      const input = search();
      const times = [];
      // The event's own handling (script, React's render and commit), before any frame.
      const handled = [];
      input.focus();
      for (const ch of chars) {
        if (mode === 'random') {
          await frame();
          await sleep(Math.random() * framePeriod);
        }
        const t0 = performance.now();
        setValue(input, input.value + ch);
        handled.push(performance.now() - t0);
        await (mode === 'random' ? paintedProbe() : painted());
        times.push(performance.now() - t0);
        // A person's next key comes later than the paint; the list's deferred work (the detail
        // of the item it picked) runs meanwhile.
        if (mode === 'random') await sleep(40);
      }
      return { times, handled };
    },
    async clear() {
      setValue(search(), '');
      await painted();
      await painted();
    },
    // The whole list in 600 px steps; the most rows the document held on the way.
    async scroll() {
      const box = document.querySelector('.item-rows');
      const times = [];
      let rows = 0;
      for (let top = 0; top < box.scrollHeight; top += 600) {
        const t0 = performance.now();
        box.scrollTop = top;
        box.dispatchEvent(new Event('scroll'));
        await painted();
        times.push(performance.now() - t0);
        rows = Math.max(rows, box.querySelectorAll('.item-row').length);
      }
      box.scrollTop = 0;
      await painted();
      return { times, rows };
    },
    // The whole list again, one 600 px step in each frame's animation callback; the length of
    // every frame from one callback to the next.
    async scrollFrames() {
      const box = document.querySelector('.item-rows');
      const frames = [];
      let rows = 0;
      await new Promise((done) => {
        let last = null;
        let top = 0;
        const step = (now) => {
          if (last !== null) frames.push(now - last);
          last = now;
          rows = Math.max(rows, box.querySelectorAll('.item-row').length);
          if (top >= box.scrollHeight) return done();
          box.scrollTop = top;
          box.dispatchEvent(new Event('scroll'));
          top += 600;
          requestAnimationFrame(step);
        };
        requestAnimationFrame(step);
      });
      box.scrollTop = 0;
      await painted();
      return { frames, rows };
    },
    // A click on the n-th row shown, to the frame in which the detail shows its title.
    async select(n) {
      const rows = document.querySelectorAll('.item-row');
      const row = rows[(n * 3) % rows.length];
      const title = row.querySelector('.item-row-name').textContent;
      const t0 = performance.now();
      row.click();
      for (;;) {
        await painted();
        if (document.querySelector('.item-detail-title')?.textContent === title) break;
      }
      return performance.now() - t0;
    },
  };
})(), true)`;

/** Runs an expression of the page script (its promise awaited) and returns its value. */
type Run = <T>(expression: string) => Promise<T>;

interface Figures {
  /** keys right after a frame, to the frame after them */
  search: number[];
  reference: number[];
  /** keys at a random moment of a frame, to the end of the frame that paints them */
  searchRandom: number[];
  referenceRandom: number[];
  /** the search keys' handling alone (script, render, commit), both ways of timing */
  handled: number[];
  framePeriod: number[];
  scroll: number[];
  /** frame lengths while scrolling one step per frame */
  scrollFrames: number[];
  select: number[];
  maxRows: number;
}

const emptyFigures = (): Figures => ({
  search: [],
  reference: [],
  searchRandom: [],
  referenceRandom: [],
  handled: [],
  framePeriod: [],
  scroll: [],
  scrollFrames: [],
  select: [],
  maxRows: 0,
});

/**
 * One run over an unlocked page: typing (reference and subject by turns, both ways of timing a
 * key by turns), scrolling (both ways), selecting.
 */
async function measurePage(
  run: Run,
  into: Figures,
  profile?: { start(): Promise<void>; stop(): Promise<void> },
) {
  await run(PAGE_SCRIPT);
  into.framePeriod.push(await run<number>('__itemsBench.measureFrames()'));
  await profile?.start();
  const modes = [
    ['aligned', into.reference, into.search],
    ['random', into.referenceRandom, into.searchRandom],
  ] as const;
  for (const [w, word] of ['mail', 'site 12', 'shop 9'].entries()) {
    // Which way goes first alternates word by word, so neither always follows the other.
    for (const [mode, reference, subject] of w % 2 ? [...modes].reverse() : modes) {
      const type = (text: string) =>
        run<{ times: number[]; handled: number[] }>(
          `__itemsBench.type(${JSON.stringify(text)}, '${mode}')`,
        );
      reference.push(...(await type('   ')).times);
      await run('__itemsBench.clear()');
      const typed = await type(word);
      subject.push(...typed.times);
      into.handled.push(...typed.handled);
      await run('__itemsBench.clear()');
    }
  }
  // A profile covers the typing alone.
  if (profile) return profile.stop();
  const scrolled = await run<{ times: number[]; rows: number }>('__itemsBench.scroll()');
  into.scroll.push(...scrolled.times);
  const framed = await run<{ frames: number[]; rows: number }>('__itemsBench.scrollFrames()');
  into.scrollFrames.push(...framed.frames);
  into.maxRows = Math.max(into.maxRows, scrolled.rows, framed.rows);
  for (let i = 0; i < 10; i++) into.select.push(await run<number>(`__itemsBench.select(${i})`));
}

function report(engine: string, f: Figures, load: number, memory: string): string {
  const pair = (subject: number[], reference: number[]) =>
    `median ${ms(pct(subject, 0.5))}, p95 ${ms(pct(subject, 0.95))} (reference, blank search: median ${ms(pct(reference, 0.5))}, p95 ${ms(pct(reference, 0.95))}; ratio of medians ${(pct(subject, 0.5) / pct(reference, 0.5)).toFixed(2)})`;
  const over = f.scrollFrames.filter((t) => t > 1.5 * pct(f.framePeriod, 0.5)).length;
  return [
    `vault browser, ${engine}, ${ITEMS} items, ${RUNS} runs, load average ${load.toFixed(1)} at start, frame period ${ms(pct(f.framePeriod, 0.5))}:`,
    `  search key at a random moment of a frame to list painted: ${pair(f.searchRandom, f.referenceRandom)}`,
    `  search key right after a frame to the frame after it: ${pair(f.search, f.reference)}`,
    `  a search key's own handling (script, render, commit): median ${ms(pct(f.handled, 0.5))}, p95 ${ms(pct(f.handled, 0.95))}`,
    `  scrolling one step per frame, frame length: median ${ms(pct(f.scrollFrames, 0.5))}, p95 ${ms(pct(f.scrollFrames, 0.95))}, ${over} of ${f.scrollFrames.length} frames over 1.5 periods`,
    `  scroll step right after a frame to the frame after it: median ${ms(pct(f.scroll, 0.5))}, p95 ${ms(pct(f.scroll, 0.95))}, at most ${f.maxRows} rows in the document`,
    `  row selected to detail painted: median ${ms(pct(f.select, 0.5))}, p95 ${ms(pct(f.select, 0.95))}`,
    `  ${memory}`,
  ].join('\n');
}

function save(name: string, data: object) {
  mkdirSync(join(ROOT, 'bench/results'), { recursive: true });
  writeFileSync(join(ROOT, `bench/results/${name}`), JSON.stringify(data, null, 2));
}

/** The functions that took the most time of their own in a CPU profile, for a first look. */
function topFunctions(profile: CpuProfile, count = 15): string {
  const self = new Map<string, number>();
  const dt = profile.timeDeltas ?? [];
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  profile.samples?.forEach((id, i) => {
    const n = byId.get(id)!;
    const name = `${n.callFrame.functionName || '(anonymous)'} ${n.callFrame.url.split('/').pop()}:${n.callFrame.lineNumber + 1}`;
    self.set(name, (self.get(name) ?? 0) + (dt[i] ?? 0) / 1000);
  });
  return [...self]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([name, t]) => `    ${t.toFixed(1).padStart(8)} ms  ${name}`)
    .join('\n');
}

interface CpuProfile {
  nodes: {
    id: number;
    callFrame: { functionName: string; url: string; lineNumber: number };
  }[];
  samples?: number[];
  timeDeltas?: number[];
}

// ITEMS_BENCH_BASELINE=<a built web/out of another version>: that page is measured too, run by
// run alternating with this one, against the same service and account (a small proxy serves its
// files and passes everything else on to the service).
const BASELINE = process.env.ITEMS_BENCH_BASELINE;

const CONTENT_TYPES: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.png': 'image/png',
  '.json': 'application/json',
  '.webmanifest': 'application/manifest+json',
};

/** Serves the files of `dir` and forwards every other request to the service. */
async function servePageFrom(
  dir: string,
  service: string,
): Promise<{ url: string; close(): void }> {
  const root = resolve(dir);
  const target = new URL(service);
  const proxy = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    const file = resolve(root, `.${path === '/' ? '/index.html' : path}`);
    if (
      req.method === 'GET' &&
      file.startsWith(root + sep) &&
      statSync(file, { throwIfNoEntry: false })?.isFile()
    ) {
      res.writeHead(200, {
        'content-type': CONTENT_TYPES[extname(file)] ?? 'application/octet-stream',
      });
      res.end(readFileSync(file));
      return;
    }
    const forward = request(
      {
        host: target.hostname,
        port: target.port,
        path: req.url,
        method: req.method,
        headers: req.headers,
      },
      (answer) => {
        res.writeHead(answer.statusCode ?? 502, answer.headers);
        answer.pipe(res);
      },
    );
    forward.on('error', () => res.destroy());
    req.pipe(forward);
  });
  await new Promise<void>((r) => proxy.listen(0, '127.0.0.1', r));
  const { port } = proxy.address() as AddressInfo;
  return { url: `http://127.0.0.1:${port}`, close: () => proxy.close() };
}

it.skipIf(!ENGINES.includes('chromium'))('measures the vault browser in Chromium', async () => {
  const pages = [
    {
      name: 'this build',
      url: server.url,
      f: emptyFigures(),
      heap: [] as number[],
    },
  ];
  const baseline = BASELINE ? await servePageFrom(BASELINE, server.url) : null;
  if (baseline)
    pages.push({
      name: `baseline ${BASELINE}`,
      url: baseline.url,
      f: emptyFigures(),
      heap: [],
    });
  const load = loadavg()[0];
  const unlocked = async (url: string) => {
    const context = await browser.newContext({
      viewport: { width: 1280, height: 800 },
    });
    const page = await context.newPage();
    await page.goto(`${url}/`);
    await page.getByLabel('Email', { exact: true }).fill(email);
    await page.getByLabel('Master password', { exact: true }).fill(PASSWORD);
    await page.getByLabel('Secret Key', { exact: true }).fill(secretKey);
    await page.getByRole('button', { name: 'Unlock', exact: true }).click();
    await page.locator('.item-row').first().waitFor({ timeout: 120_000 });
    await page.waitForTimeout(1000);
    return { context, page, cdp: await context.newCDPSession(page) };
  };
  try {
    // ITEMS_BENCH_PROFILE=1: a CPU profile of this build's typing, for finding what is slow, in a
    // run of its own before the measured ones (the profiler slows what it watches).
    if (process.env.ITEMS_BENCH_PROFILE === '1') {
      const { context, page, cdp } = await unlocked(server.url);
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
      await measurePage((expression) => page.evaluate(expression), emptyFigures(), {
        start: async () => void (await cdp.send('Profiler.start')),
        stop: async () => {
          const { profile } = (await cdp.send('Profiler.stop')) as { profile: CpuProfile };
          save('items-page.cpuprofile', profile);
          console.log(`most self time while typing (profiled run):\n${topFunctions(profile)}`);
        },
      });
      await context.close();
    }
    for (let run = 0; run < RUNS; run++) {
      // Which page goes first alternates run by run.
      for (const subject of run % 2 ? [...pages].reverse() : pages) {
        const { context, page, cdp } = await unlocked(subject.url);
        await measurePage((expression) => page.evaluate(expression), subject.f);
        await cdp.send('HeapProfiler.collectGarbage');
        const usage = (await cdp.send('Runtime.getHeapUsage')) as {
          usedSize: number;
        };
        subject.heap.push(usage.usedSize / 1e6);
        await context.close();
      }
    }
  } finally {
    baseline?.close();
  }
  for (const { name, f, heap } of pages) {
    expect(f.maxRows).toBeLessThan(80);
    console.log(
      report(
        `Chromium, ${name}`,
        f,
        load,
        `JS heap after collection: ${heap.map((h) => h.toFixed(0)).join(', ')} MB`,
      ),
    );
  }
  save('items-page.json', {
    items: ITEMS,
    load,
    ...pages[0].f,
    heap: pages[0].heap,
    ...(pages[1] ? { baseline: { dir: BASELINE, ...pages[1].f, heap: pages[1].heap } } : {}),
  });
});

// The desktop host's engine: the real `quillox` (its embedded page, pointed at the service
// through QUILLOX_SERVICE_URL), driven through WebKitWebDriver. Needs the headless session of
// tests/desktop/session and a built host; skipped with a message otherwise.
const HOST = process.env.QUILLOX_BIN ?? join(ROOT, 'build/quillox');
const hostReady =
  ENGINES.includes('webkit') &&
  !!process.env.DISPLAY &&
  !!process.env.DBUS_SESSION_BUS_ADDRESS &&
  existsSync(HOST);
if (ENGINES.includes('webkit') && !hostReady)
  console.log(`desktop host not measured: needs tests/desktop/session and ${HOST}`);

// ITEMS_BENCH_HOST_BASELINE=<another quillox binary>: that host (another version, or the same
// page under other settings) is measured too, run by run alternating with this one.
const HOST_BASELINE = process.env.ITEMS_BENCH_HOST_BASELINE;

it.skipIf(!hostReady)('measures the vault browser in the desktop host (WebKitGTK)', async () => {
  const { launchApp, processTree, pssKb } = await import('../tests/desktop/lib/harness.mjs');
  const hosts = [
    { name: HOST, binary: HOST, f: emptyFigures(), pss: [] as number[], pssWeb: [] as number[] },
  ];
  if (HOST_BASELINE) {
    hosts.push({
      name: `baseline ${HOST_BASELINE}`,
      binary: HOST_BASELINE,
      f: emptyFigures(),
      pss: [],
      pssWeb: [],
    });
  }
  const load = loadavg()[0];
  for (let run = 0; run < RUNS; run++) {
    // Which host goes first alternates run by run.
    for (const { binary, f, pss, pssWeb } of run % 2 ? [...hosts].reverse() : hosts) {
      const app = await launchApp({
        binary,
        env: { QUILLOX_SERVICE_URL: server.url },
      });
      try {
        await app.request('POST', '/timeouts', { script: 600_000 });
        const exec: Run = async <T>(expression: string) => {
          const out = (await app.executeAsync(
            `const done = arguments[arguments.length - 1];
           Promise.resolve().then(() => ${expression})
             .then((value) => done({ value }), (e) => done({ failed: String(e) }));`,
          )) as { value: T; failed?: string };
          if (out.failed) throw new Error(`in the page: ${out.failed}`);
          return out.value;
        };
        await app.waitFor(
          'return !!document.querySelector("input[autocomplete=current-password]")',
          60_000,
        );
        await app.execute(
          `const [values] = arguments;
         for (const [labelText, value] of values) {
           const label = [...document.querySelectorAll('label')].find((l) => l.textContent.trim() === labelText);
           const input = label && document.getElementById(label.htmlFor);
           if (!input) continue;
           Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
           input.dispatchEvent(new Event('input', { bubbles: true }));
         }
         [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Unlock').click();`,
          [
            ['Email', email],
            ['Master password', PASSWORD],
            ['Secret Key', secretKey],
          ],
        );
        await app.waitFor('return !!document.querySelector(".item-row")', 180_000);
        await new Promise((r) => setTimeout(r, 1000));
        await measurePage(exec, f);
        const tree = await processTree(app.pid);
        pss.push(pssKb(tree) / 1024);
        // The web process alone, where the page's memory is.
        const web = tree.filter((pid: number) => {
          try {
            return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'WebKitWebProcess';
          } catch {
            return false;
          }
        });
        pssWeb.push(pssKb(web) / 1024);
      } finally {
        await app.quit();
      }
    }
  }
  for (const { name, f, pss, pssWeb } of hosts) {
    expect(f.maxRows).toBeLessThan(80);
    console.log(
      report(
        `desktop host (WebKitGTK), ${name}`,
        f,
        load,
        `memory of the whole process tree (PSS): ${pss.map((m) => m.toFixed(0)).join(', ')} MB (the web process: ${pssWeb.map((m) => m.toFixed(0)).join(', ')} MB)`,
      ),
    );
  }
  const [own, other] = hosts;
  save('items-page-webkit.json', {
    items: ITEMS,
    load,
    ...own.f,
    pss: own.pss,
    pssWeb: own.pssWeb,
    ...(other
      ? { baseline: { binary: other.binary, ...other.f, pss: other.pss, pssWeb: other.pssWeb } }
      : {}),
  });
});
