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
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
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
// and in the desktop host's WebKitGTK (through WebDriver). Every step is timed from the event
// to the frame after it was handled: a requestAnimationFrame callback, then a task.
const PAGE_SCRIPT = `(window.__itemsBench = (() => {
  const painted = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const search = () => document.querySelector('input[placeholder="Search this list"]');
  const setValue = (input, value) => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  };
  return {
    // One input event per character, the way typing delivers them.
    async type(chars) {
      const input = search();
      const times = [];
      input.focus();
      for (const ch of chars) {
        const t0 = performance.now();
        setValue(input, input.value + ch);
        await painted();
        times.push(performance.now() - t0);
      }
      return times;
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
  search: number[];
  reference: number[];
  scroll: number[];
  select: number[];
  maxRows: number;
}

const emptyFigures = (): Figures => ({
  search: [],
  reference: [],
  scroll: [],
  select: [],
  maxRows: 0,
});

/** One run over an unlocked page: typing (reference and subject by turns), scrolling, selecting. */
async function measurePage(run: Run, into: Figures, beforeTyping?: () => Promise<void>) {
  await run(PAGE_SCRIPT);
  await beforeTyping?.();
  for (const word of ['mail', 'site 12', 'shop 9']) {
    into.reference.push(...(await run<number[]>(`__itemsBench.type(${JSON.stringify('   ')})`)));
    await run('__itemsBench.clear()');
    into.search.push(...(await run<number[]>(`__itemsBench.type(${JSON.stringify(word)})`)));
    await run('__itemsBench.clear()');
  }
  const scrolled = await run<{ times: number[]; rows: number }>('__itemsBench.scroll()');
  into.scroll.push(...scrolled.times);
  into.maxRows = Math.max(into.maxRows, scrolled.rows);
  for (let i = 0; i < 10; i++) into.select.push(await run<number>(`__itemsBench.select(${i})`));
}

function report(engine: string, f: Figures, load: number, memory: string): string {
  return [
    `vault browser, ${engine}, ${ITEMS} items, ${RUNS} runs, load average ${load.toFixed(1)} at start:`,
    `  search key to list painted: median ${ms(pct(f.search, 0.5))}, p95 ${ms(pct(f.search, 0.95))} (reference, blank search: median ${ms(pct(f.reference, 0.5))}, p95 ${ms(pct(f.reference, 0.95))}; ratio of medians ${(pct(f.search, 0.5) / pct(f.reference, 0.5)).toFixed(2)})`,
    `  scroll step to frame painted: median ${ms(pct(f.scroll, 0.5))}, p95 ${ms(pct(f.scroll, 0.95))}, at most ${f.maxRows} rows in the document`,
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

it.skipIf(!ENGINES.includes('chromium'))('measures the vault browser in Chromium', async () => {
  const f = emptyFigures();
  const heap: number[] = [];
  const load = loadavg()[0];
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext({
      viewport: { width: 1280, height: 800 },
    });
    const page = await context.newPage();
    await page.goto(`${server.url}/`);
    await page.getByLabel('Email', { exact: true }).fill(email);
    await page.getByLabel('Master password', { exact: true }).fill(PASSWORD);
    await page.getByLabel('Secret Key', { exact: true }).fill(secretKey);
    await page.getByRole('button', { name: 'Unlock', exact: true }).click();
    await page.locator('.item-row').first().waitFor({ timeout: 120_000 });
    await page.waitForTimeout(1000);
    const cdp = await context.newCDPSession(page);
    // ITEMS_BENCH_PROFILE=1: a CPU profile of the first run's typing, for finding what is slow.
    const profiling = process.env.ITEMS_BENCH_PROFILE === '1' && run === 0;
    if (profiling) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    }
    await measurePage(
      (expression) => page.evaluate(expression),
      f,
      profiling ? () => cdp.send('Profiler.start') : undefined,
    );
    if (profiling) {
      const { profile } = (await cdp.send('Profiler.stop')) as {
        profile: CpuProfile;
      };
      save('items-page.cpuprofile', profile);
      console.log(
        `most self time, first run (typing, scrolling, selecting):\n${topFunctions(profile)}`,
      );
    }
    await cdp.send('HeapProfiler.collectGarbage');
    const usage = (await cdp.send('Runtime.getHeapUsage')) as {
      usedSize: number;
    };
    heap.push(usage.usedSize / 1e6);
    await context.close();
  }
  expect(f.maxRows).toBeLessThan(80);
  console.log(
    report(
      'Chromium',
      f,
      load,
      `JS heap after collection: ${heap.map((h) => h.toFixed(0)).join(', ')} MB`,
    ),
  );
  save('items-page.json', { items: ITEMS, load, ...f, heap });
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

it.skipIf(!hostReady)('measures the vault browser in the desktop host (WebKitGTK)', async () => {
  const { launchApp, processTree, pssKb } = await import('../tests/desktop/lib/harness.mjs');
  const f = emptyFigures();
  const pss: number[] = [];
  const load = loadavg()[0];
  for (let run = 0; run < RUNS; run++) {
    const app = await launchApp({ env: { QUILLOX_SERVICE_URL: server.url } });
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
      pss.push(pssKb(await processTree(app.pid)) / 1024);
    } finally {
      await app.quit();
    }
  }
  expect(f.maxRows).toBeLessThan(80);
  console.log(
    report(
      'desktop host (WebKitGTK)',
      f,
      load,
      `memory of the whole process tree (PSS): ${pss.map((m) => m.toFixed(0)).join(', ')} MB`,
    ),
  );
  save('items-page-webkit.json', { items: ITEMS, load, ...f, pss });
});
