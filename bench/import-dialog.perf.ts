// The import dialog in Chromium against the real service, beside the engine alone in Node on
// the same service and file, interleaved run by run, each run with a fresh account:
// - dialog: the 1,000-row Bitwarden CSV chosen in the file picker to "Import complete" on
//   screen (goal 10 s now, 3 s once the service batches durable writes); meanwhile the longest
//   gap between two progress figures on screen (goal at most 250 ms) and the longest task that
//   held the page (responsiveness);
// - reference: parseImport and importItems of the same file from Node, final sync included;
// - generator: an option changed to the new value on screen (goal: within one 16.7 ms frame).
// Run: cd web && npx vite build && npx vitest run --config ../bench/import-dialog.vitest.config.ts
// IMPORT_DIALOG_PROFILE=1 instead makes one dialog run under the page's CPU profiler and prints
// where the page's main thread went, phase by phase, with the requests' timing beside it.
import { loadavg, tmpdir } from 'node:os';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { parseImport } from '../web/vault';
import { CHROMIUM, CHROMIUM_ARGS, startE2E, type E2E } from '../tests/e2e/lib/harness';
import { button, createAccount, PASSWORD, signIn } from '../tests/e2e/lib/main';
import { launchBare, type BareBrowser } from './cdp';
import { bitwardenCsv } from '../tests/e2e/lib/import-files';

const ROOT = resolve(import.meta.dirname, '..');
const ROWS = Number(process.env.IMPORT_DIALOG_ROWS ?? 1000);
const RUNS = Number(process.env.IMPORT_DIALOG_RUNS ?? 3);
const csv = bitwardenCsv(ROWS);

// IMPORT_DIALOG_REFERENCE_WEB=<built pages of another checkout> adds that build's dialog to each
// run, on its own service instance, so that a change is measured against what it replaces.
const REFERENCE_WEB = process.env.IMPORT_DIALOG_REFERENCE_WEB;
// IMPORT_DIALOG_WORKER_WRITES=1 adds the experiment of itemWritesFromAWorker to each run.
const WORKER_WRITES = Boolean(process.env.IMPORT_DIALOG_WORKER_WRITES);

let e2e: E2E;
let reference: E2E | undefined;
let accounts = 0;

// IMPORT_DIALOG_FETCH_LOOP=1 adds, to each run, 2,000 bare POSTs from a page with and without
// the runner attached.
const FETCH_LOOP = Boolean(process.env.IMPORT_DIALOG_FETCH_LOOP);

// The dialog's figure is taken in a browser without a runner attached (see cdp.ts); the same
// import driven by Playwright is kept beside it, as the figures before were taken that way.
let bare: BareBrowser;
const fileDir = mkdtempSync(join(tmpdir(), 'quillox-import-bench-'));
const csvFile = join(fileDir, 'bw.csv');
writeFileSync(csvFile, csv);

beforeAll(async () => {
  e2e = await startE2E();
  if (REFERENCE_WEB) reference = await startE2E({ webRoot: REFERENCE_WEB });
  bare = await launchBare(CHROMIUM, CHROMIUM_ARGS);
});

afterAll(async () => {
  await bare?.close();
  await e2e?.close();
  await reference?.close();
  rmSync(fileDir, { recursive: true, force: true });
});

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const newAccount = (on: E2E = e2e) =>
  createAccount(on.origin, `bench-import-${Date.now()}-${++accounts}@example.com`);

interface Profile {
  nodes: {
    id: number;
    callFrame: { functionName: string; url: string; lineNumber: number };
    children?: number[];
  }[];
  samples: number[];
  timeDeltas: number[];
  startTime: number;
}

/**
 * CPU time so far of this process and everything it started (browser processes by their type,
 * the services, this runner), in milliseconds.
 */
function cpuByProcess(): Map<string, number> {
  const procs = new Map<number, { ppid: number; kind: string; ms: number }>();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      // Chromium rewrites its processes' titles into one string with spaces.
      const args = readFileSync(`/proc/${name}/cmdline`, 'utf8').split(/[\0 ]/);
      const type = args.find((a) => a.startsWith('--type='))?.slice(7);
      const utility = args.find((a) => a.startsWith('--utility-sub-type='))?.slice(19);
      const kind = args[0].includes('chrom')
        ? `chromium ${utility ?? type ?? 'browser'}`
        : args[0].split('/').pop()!;
      // utime and stime, in ticks of 10 ms.
      procs.set(Number(name), {
        ppid: Number(fields[1]),
        kind,
        ms: (Number(fields[11]) + Number(fields[12])) * 10,
      });
    } catch {
      // Gone while being read.
    }
  }
  const mine = (pid: number): boolean => {
    for (let p = pid, hops = 0; p > 1 && hops < 20; p = procs.get(p)?.ppid ?? 0, hops++)
      if (p === process.pid) return true;
    return false;
  };
  const out = new Map<string, number>();
  for (const [pid, p] of procs) if (mine(pid)) out.set(p.kind, (out.get(p.kind) ?? 0) + p.ms);
  return out;
}

/** CPU time since `before`, in ms: Chromium's processes together, this runner, the services. */
function cpuShares(before: Map<string, number>) {
  let chromium = 0;
  let runner = 0;
  let service = 0;
  for (const [kind, ms] of cpuByProcess()) {
    const spent = ms - (before.get(kind) ?? 0);
    if (kind.startsWith('chromium')) chromium += spent;
    else if (kind.startsWith('quillox-server')) service += spent;
    else runner += spent;
  }
  return { chromium, runner, service };
}

/** Self time per function of a CPU profile, largest first, with the share of each. */
function selfTimes(profile: Profile, top = 30) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map<string, number>();
  let total = 0;
  for (let i = 0; i < profile.samples.length; i++) {
    const f = byId.get(profile.samples[i])!.callFrame;
    const file = f.url.split('/').pop() ?? '';
    const key = `${f.functionName || '(anonymous)'} ${file}:${f.lineNumber + 1}`;
    const dt = (profile.timeDeltas[i + 1] ?? 0) / 1000;
    self.set(key, (self.get(key) ?? 0) + dt);
    total += dt;
  }
  return [...self.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, top)
    .map(
      ([k, ms]) =>
        `${ms.toFixed(0).padStart(7)} ms ${((ms / total) * 100).toFixed(1).padStart(5)} %  ${k}`,
    );
}

/**
 * Time on the page's main thread by trace event, each event's own time (its duration less that
 * of the events inside it), largest first.
 */
function mainThreadTimes(trace: Buffer, top = 40) {
  type Ev = {
    name: string;
    ph: string;
    ts: number;
    dur?: number;
    pid: number;
    tid: number;
    args?: { name?: string };
  };
  const events = (JSON.parse(trace.toString()) as { traceEvents: Ev[] }).traceEvents;
  const main = events.find((e) => e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  if (!main) return ['no renderer main thread in the trace'];
  const mine = events
    .filter((e) => e.pid === main.pid && e.tid === main.tid && e.ph === 'X' && e.dur !== undefined)
    .sort((a, b) => a.ts - b.ts || b.dur! - a.dur!);
  const own = new Map<string, { ms: number; n: number }>();
  const stack: { end: number; name: string; child: number; dur: number }[] = [];
  const close = (upTo: number) => {
    while (stack.length && stack[stack.length - 1].end <= upTo) {
      const e = stack.pop()!;
      const o = own.get(e.name) ?? { ms: 0, n: 0 };
      o.ms += (e.dur - e.child) / 1000;
      o.n++;
      own.set(e.name, o);
      if (stack.length) stack[stack.length - 1].child += e.dur;
    }
  };
  for (const e of mine) {
    close(e.ts);
    stack.push({ end: e.ts + e.dur!, name: e.name, child: 0, dur: e.dur! });
  }
  close(Number.POSITIVE_INFINITY);
  return [...own.entries()]
    .sort((a, b) => b[1].ms - a[1].ms)
    .slice(0, top)
    .map(([k, v]) => `${v.ms.toFixed(0).padStart(7)} ms ${String(v.n).padStart(7)}x  ${k}`);
}

/**
 * An experiment, not the product: the page's item writes sent by a worker, the page's own fetch
 * left for everything else. The page then pays a message each way per request instead of the
 * browser's request machinery on its main thread.
 */
function itemWritesFromAWorker() {
  const source = `onmessage = async (e) => {
    const { id, url, init } = e.data;
    try {
      const r = await fetch(url, init);
      postMessage({ id, status: r.status, statusText: r.statusText, headers: [...r.headers], body: await r.text() });
    } catch (err) {
      postMessage({ id, error: String(err) });
    }
  };`;
  const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
  const waiting = new Map<number, (a: Record<string, unknown>) => void>();
  let next = 0;
  worker.onmessage = (e) => {
    waiting.get(e.data.id)?.(e.data);
    waiting.delete(e.data.id);
  };
  const plain = window.fetch.bind(window);
  window.fetch = (input: RequestInfo | URL, init?: RequestInit) => {
    const url = String(input);
    if (!init?.method || !['POST', 'PUT'].includes(init.method) || !url.includes('/v1/items'))
      return plain(input, init);
    const id = ++next;
    return new Promise<Response>((resolve, reject) => {
      waiting.set(id, (a) =>
        a.error
          ? reject(new TypeError(a.error as string))
          : resolve(
              new Response(a.status === 204 ? null : (a.body as string), {
                status: a.status as number,
                statusText: a.statusText as string,
                headers: a.headers as [string, string][],
              }),
            ),
      );
      worker.postMessage({
        id,
        url: new URL(url, location.href).href,
        init: { method: init.method, headers: init.headers, body: init.body },
      });
    });
  };
}

/**
 * Progress figures as the page shows them, the page's long tasks and its input delay, timed in
 * the page. Runs in the page: it must not refer to anything outside itself.
 */
const watchProgress = () => {
  const w = window as unknown as { __marks: number[]; __longest: number };
  performance.setResourceTimingBufferSize(100_000);
  w.__marks = [];
  w.__longest = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) w.__longest = Math.max(w.__longest, e.duration);
  }).observe({ type: 'longtask' });
  // Input delay: from a key press to the page starting to handle it.
  (w as unknown as { __inputDelay: number }).__inputDelay = 0;
  new PerformanceObserver((list) => {
    for (const e of list.getEntries() as PerformanceEventTiming[]) {
      const x = w as unknown as { __inputDelay: number };
      x.__inputDelay = Math.max(x.__inputDelay, e.processingStart - e.startTime);
    }
  }).observe({
    type: 'event',
    durationThreshold: 16,
  } as PerformanceObserverInit);
  new MutationObserver(() => {
    const el = document.querySelector('[data-testid="import-progress-count"]');
    if (el && el.textContent !== (el as HTMLElement).dataset.seen) {
      (el as HTMLElement).dataset.seen = el.textContent ?? '';
      w.__marks.push(performance.now());
      (w as unknown as { __texts: string[] }).__texts ??= [];
      (w as unknown as { __texts: string[] }).__texts.push(el.textContent ?? '');
    }
  }).observe(document.body, {
    subtree: true,
    childList: true,
    characterData: true,
  });
};

/** What watchProgress gathered; runs in the page. */
const readProgress = () => {
  const w = window as unknown as {
    __marks: number[];
    __longest: number;
    __inputDelay: number;
    __texts?: string[];
  };
  return {
    marks: w.__marks,
    longest: w.__longest,
    inputDelay: w.__inputDelay,
    texts: w.__texts ?? [],
  };
};

/** The longest gap between two progress figures on screen, and between which two. */
function progressSeen({ marks, longest, inputDelay, texts }: ReturnType<typeof readProgress>) {
  let gap = 0;
  let gapAt = '';
  for (let i = 1; i < marks.length; i++) {
    if (marks[i] - marks[i - 1] <= gap) continue;
    gap = marks[i] - marks[i - 1];
    gapAt = `${texts[i - 1]} to ${texts[i]}`;
  }
  return {
    gap,
    gapAt,
    longest,
    inputDelay: Math.round(inputDelay),
    updates: marks.length,
  };
}

async function dialogRun(profile = false, on: E2E = e2e, workerWrites = false) {
  const account = await newAccount(on);
  // The experiment's worker comes from a blob, which the page's policy rightly refuses.
  const page = await on.newPage(
    workerWrites ? await on.newContext({ bypassCSP: true }) : undefined,
  );
  if (workerWrites) await page.addInitScript(itemWritesFromAWorker);
  await page.goto(on.url('/'));
  await signIn(page, account.email, account.secretKey);
  await page.getByRole('heading', { name: 'All Items', level: 1 }).waitFor();
  await page.evaluate(watchProgress);
  await page.keyboard.press('Control+k');
  await page.getByRole('option', { name: /Import data/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Import data' });
  await dialog.getByRole('button', { name: /^Bitwarden/ }).click();
  const chooser = page.waitForEvent('filechooser');
  await dialog.getByRole('button', { name: /^Drop your/ }).click();
  // IMPORT_DIALOG_CSS: a style sheet added to the page of a profiled run, to try a change out.
  if (profile && process.env.IMPORT_DIALOG_CSS)
    await page.addStyleTag({ content: process.env.IMPORT_DIALOG_CSS });
  const tracing = profile && process.env.IMPORT_DIALOG_PROFILE === 'trace';
  if (tracing)
    await on.browser.startTracing(page, {
      categories: ['devtools.timeline', 'toplevel', 'v8', 'blink', 'loading', 'netlog', 'ipc'],
    });
  const cdp = profile && !tracing ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
    await cdp.send('Profiler.start');
  }
  const phase: Record<string, number> = {};
  const now = () => page.evaluate(() => performance.now());
  phase.chosen = await now();
  const cpuBefore = cpuByProcess();
  const t0 = Date.now();
  await (
    await chooser
  ).setFiles({
    name: 'bw.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(csv),
  });
  await dialog.getByRole('button', { name: 'Choose vaults' }).click();
  phase.preview = await now();
  await dialog.getByRole('button', { name: `Import ${ROWS} items` }).click();
  phase.importClicked = await now();
  // Someone typing while the import runs: a key every 100 ms, whose handling delay the page times.
  let importing = true;
  const typing = (async () => {
    while (importing) {
      await page.keyboard.press('Shift');
      await new Promise((r) => setTimeout(r, 100));
    }
  })();
  await dialog.getByText('Import complete').waitFor({ timeout: 600_000 });
  importing = false;
  await typing;
  const total = Date.now() - t0;
  const cpu = cpuShares(cpuBefore);
  phase.done = await now();
  if (profile) {
    const after = cpuByProcess();
    console.log(
      'CPU time from choosing the file to the report, by process:\n' +
        [...after]
          .map(([k, ms]) => [k, ms - (cpuBefore.get(k) ?? 0)] as const)
          .sort((a, b) => b[1] - a[1])
          .map(([k, ms]) => `${String(ms).padStart(7)} ms  ${k}`)
          .join('\n'),
    );
  }
  if (tracing) console.log(mainThreadTimes(await on.browser.stopTracing()).join('\n'));
  if (profile) {
    const requests = await page.evaluate(() =>
      performance.getEntriesByType('resource').map((e) => {
        const r = e as PerformanceResourceTiming;
        return {
          name: r.name
            .replace(/^https?:\/\/[^/]+/, '')
            .replace(/\/[A-Za-z0-9_-]{22}(?=\/|$|\?)/g, '/:id'),
          start: r.startTime,
          sent: r.requestStart,
          first: r.responseStart,
          end: r.responseEnd,
        };
      }),
    );
    const inImport = requests.filter((r) => r.start >= phase.importClicked && r.end <= phase.done);
    const kinds = new Map<string, number[]>();
    for (const r of inImport) {
      const k = r.name.split('?')[0];
      kinds.set(k, [...(kinds.get(k) ?? []), r.end - r.start]);
    }
    // Requests in flight, sampled at every start: how many the page keeps open at once.
    let inflight = 0;
    for (const r of inImport)
      inflight = Math.max(
        inflight,
        inImport.filter((q) => q.start <= r.start && q.end > r.start).length,
      );
    const waiting = inImport.map((r) => r.sent - r.start);
    const serving = inImport.map((r) => r.first - r.sent);
    const lastItem = Math.max(
      ...inImport.filter((r) => r.name.includes('/items')).map((r) => r.end),
    );
    console.log(
      JSON.stringify(
        {
          phases: {
            readAndParseMs: Math.round(phase.preview - phase.chosen),
            clickToFirstRequestMs: Math.round(
              Math.min(...inImport.map((r) => r.start)) - phase.importClicked,
            ),
            uploadsMs: Math.round(lastItem - phase.importClicked),
            afterUploadsMs: Math.round(phase.done - lastItem),
          },
          requests: inImport.length,
          maxInFlight: inflight,
          queuedBeforeSentMedianMs: median(waiting),
          serviceAnswerMedianMs: median(serving),
          byKind: Object.fromEntries(
            [...kinds].map(([k, d]) => [k, { n: d.length, medianMs: Math.round(median(d)) }]),
          ),
        },
        null,
        2,
      ),
    );
    if (cdp) {
      const { profile: p } = (await cdp.send('Profiler.stop')) as unknown as {
        profile: Profile;
      };
      console.log(selfTimes(p).join('\n'));
    }
  }
  const seen = progressSeen(await page.evaluate(readProgress));
  expect(await dialog.getByTestId('figure-Imported').locator('span').first().textContent()).toBe(
    String(ROWS),
  );
  await page.context().close();
  return { total, ...seen, cpu };
}

/**
 * Helpers for the page of a bare run, where no test runner finds elements: by label, by role and
 * name, waiting as a user would. Runs in the page: it must not refer to anything outside itself.
 */
const pageHelpers = () => {
  const nameOf = (el: Element) => (el.getAttribute('aria-label') ?? el.textContent ?? '').trim();
  const shown = (el: Element) => el.getClientRects().length > 0;
  const until = <T>(find: () => T | null | undefined | false, what: string, ms = 60_000) =>
    new Promise<T>((resolve, reject) => {
      const t0 = performance.now();
      const tick = () => {
        const found = find();
        if (found) resolve(found);
        else if (performance.now() - t0 > ms) reject(new Error(`no ${what} after ${ms} ms`));
        else setTimeout(tick, 10);
      };
      tick();
    });
  const field = (label: string) =>
    until(() => {
      for (const l of document.querySelectorAll('label'))
        if (l.textContent?.trim() === label && l.control) return l.control as HTMLInputElement;
      return null;
    }, `field ${label}`);
  (window as unknown as { __q: object }).__q = {
    async fill(label: string, value: string) {
      const input = await field(label);
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(input, value);
      input.dispatchEvent(new Event('input', { bubbles: true }));
    },
    async click(selector: string, pattern: string) {
      const re = new RegExp(pattern);
      const el = await until(
        () =>
          [...document.querySelectorAll(selector)].find(
            (e) => re.test(nameOf(e)) && shown(e) && !(e as HTMLButtonElement).disabled,
          ),
        `${selector} named ${pattern}`,
      );
      (el as HTMLElement).click();
    },
    shows: (selector: string, text: string, ms?: number) =>
      until(
        () => [...document.querySelectorAll(selector)].some((e) => e.textContent?.includes(text)),
        `${selector} showing ${text}`,
        ms,
      ),
  };
};

/** The same import as dialogRun's, in a browser that no test runner is attached to. */
async function bareDialogRun(bare: BareBrowser, on: E2E = e2e) {
  const account = await newAccount(on);
  const page = await bare.newPage(on.url('/'));
  try {
    const q = (call: string) => page.evaluate(`window.__q.${call}`);
    // Names kept by the transform are wrapped in a helper the page does not have.
    await page.evaluate(`globalThis.__name ??= (f) => f; (${pageHelpers.toString()})()`);
    await q(`fill('Email', ${JSON.stringify(account.email)})`);
    await q(`fill('Master password', ${JSON.stringify(PASSWORD)})`);
    await q(`fill('Secret Key', ${JSON.stringify(account.secretKey)})`);
    await q(`click('button', '^Unlock$')`);
    await q(`shows('h1', 'All Items')`);
    await page.evaluate(`(${watchProgress.toString()})()`);
    await page.evaluate(
      `document.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', ctrlKey: true, bubbles: true }))`,
    );
    await q(`click('[role=option]', 'Import data')`);
    await q(`click('[role=dialog] button', '^Bitwarden')`);
    await q(`shows('[role=dialog]', 'Drop your')`);
    const cpuBefore = cpuByProcess();
    const t0 = Date.now();
    await page.setFiles('[data-testid="import-file-input"]', [csvFile]);
    await q(`click('[role=dialog] button', '^Choose vaults$')`);
    await q(`click('[role=dialog] button', '^Import ${ROWS} items$')`);
    let importing = true;
    const typing = (async () => {
      while (importing) {
        await page.press('Shift');
        await new Promise((r) => setTimeout(r, 100));
      }
    })();
    await q(`shows('[role=dialog]', 'Import complete', 600000)`);
    const total = Date.now() - t0;
    const cpu = cpuShares(cpuBefore);
    importing = false;
    await typing;
    const seen = progressSeen(await page.evaluate(`(${readProgress.toString()})()`));
    expect(
      await page.evaluate(
        `document.querySelector('[data-testid="figure-Imported"] span')?.textContent`,
      ),
    ).toBe(String(ROWS));
    return { total, ...seen, cpu };
  } finally {
    await page.close();
  }
}

/**
 * 2,000 small POSTs from the page, at most 6 open at once as the page's connections allow, each
 * answered at once by the service (no session: refused before any work). What one request costs
 * the browser, with or without a runner attached.
 */
const fetchLoop = async () => {
  const body = JSON.stringify({
    vaultId: 'x'.repeat(22),
    category: 'login',
    contentCt: 'y'.repeat(1200),
  });
  let sent = 0;
  const t0 = performance.now();
  const one = async () => {
    while (sent < 2000) {
      sent++;
      const r = await fetch('/v1/items', {
        method: 'POST',
        headers: {
          'Content-Type': 'application/json',
          Accept: 'application/json',
        },
        body,
      });
      await r.text();
    }
  };
  await Promise.all(Array.from({ length: 6 }, one));
  return performance.now() - t0;
};

async function fetchLoopRun(bare?: BareBrowser) {
  if (bare) {
    const page = await bare.newPage(e2e.url('/'));
    try {
      return Math.round(await page.evaluate<number>(`(${fetchLoop.toString()})()`));
    } finally {
      await page.close();
    }
  }
  const page = await e2e.newPage();
  await page.goto(e2e.url('/'));
  const ms = await page.evaluate(fetchLoop);
  await page.context().close();
  return Math.round(ms);
}

/** A fetch that keeps at most `n` requests open, as a browser does per host over HTTP/1.1. */
function limitedFetch(inner: typeof fetch, n: number): typeof fetch {
  let open = 0;
  const waiting: (() => void)[] = [];
  return async (...args: Parameters<typeof fetch>) => {
    if (open >= n) await new Promise<void>((r) => waiting.push(r));
    open++;
    try {
      const response = await inner(...args);
      // The connection is busy until the body has arrived.
      const body = await response.arrayBuffer();
      return new Response(body, response);
    } finally {
      open--;
      waiting.shift()?.();
    }
  };
}

async function engineRun(maxOpenRequests?: number) {
  const plain = globalThis.fetch;
  // The client takes its fetch when it is made.
  if (maxOpenRequests) globalThis.fetch = limitedFetch(plain, maxOpenRequests);
  const account = await newAccount().finally(() => {
    globalThis.fetch = plain;
  });
  const t0 = Date.now();
  const parse = parseImport('bitwarden-csv', csv);
  const targets = Object.fromEntries(
    parse.vaults.map((v) => [v.sourceId, { kind: 'new' as const, name: v.name }]),
  );
  const report = await account.engine.importItems(parse, targets, new Set());
  await account.engine.sync();
  expect(report.imported).toBe(ROWS);
  return Date.now() - t0;
}

async function generatorRun() {
  const account = await newAccount();
  const page = await e2e.newPage();
  await page.goto(e2e.url('/'));
  await signIn(page, account.email, account.secretKey);
  await page.getByRole('heading', { name: 'All Items', level: 1 }).waitFor();
  await button(page, 'Password Generator').click();
  const dialog = page.getByRole('dialog', { name: 'Password Generator' });
  await dialog.getByTestId('generated-value').waitFor();
  const times: number[] = [];
  // "No look-alikes" changes the pool whichever way it goes, so every press draws anew.
  const toggle = dialog.getByRole('switch', {
    name: 'No look-alikes',
    exact: true,
  });
  for (let i = 0; i < 40; i++) {
    times.push(
      await toggle.evaluate(
        (sw) =>
          new Promise<number>((done) => {
            const box = document.querySelector('[data-testid="generated-value"]')!;
            const before = box.textContent;
            const t = performance.now();
            const obs = new MutationObserver(() => {
              if (box.textContent === before) return;
              obs.disconnect();
              done(performance.now() - t);
            });
            obs.observe(box, {
              subtree: true,
              childList: true,
              characterData: true,
            });
            (sw as HTMLElement).click();
          }),
      ),
    );
  }
  await page.context().close();
  return times;
}

it.runIf(process.env.IMPORT_DIALOG_PROFILE)('profiles one dialog import', async () => {
  console.log(JSON.stringify(await dialogRun(true)));
  // The engine alone as the page's connections allow it, beside the engine unbounded.
  for (const n of process.env.IMPORT_DIALOG_CSS !== undefined ? [] : [undefined, 6, undefined, 6]) {
    const before = cpuByProcess();
    const ms = await engineRun(n);
    const cpu = [...cpuByProcess()]
      .map(([k, t]) => `${k} ${t - (before.get(k) ?? 0)} ms`)
      .filter((line) => !line.endsWith(' 0 ms'));
    console.log(`engine, at most ${n ?? 'any number of'} open requests: ${ms} ms; CPU ${cpu}`);
  }
});

it.skipIf(process.env.IMPORT_DIALOG_PROFILE)(
  `imports ${ROWS} rows through the dialog, beside the engine alone`,
  async () => {
    type Run = Awaited<ReturnType<typeof dialogRun>>;
    const dialog: Run[] = [];
    const withRunner: Run[] = [];
    const before: Run[] = [];
    const workerWrites: Run[] = [];
    const engine: number[] = [];
    const loops: { bare: number; withRunner: number }[] = [];
    for (let r = 0; r < RUNS; r++) {
      // Alternate which goes first, so neither always meets the other's leftovers.
      if (r % 2 === 1) withRunner.push(await dialogRun());
      if (reference && r % 2 === 1) before.push(await bareDialogRun(bare, reference));
      dialog.push(await bareDialogRun(bare));
      if (reference && r % 2 === 0) before.push(await bareDialogRun(bare, reference));
      if (r % 2 === 0) withRunner.push(await dialogRun());
      if (WORKER_WRITES) workerWrites.push(await dialogRun(false, e2e, true));
      if (FETCH_LOOP) {
        const a = await fetchLoopRun(bare);
        const b = await fetchLoopRun();
        loops.push({ bare: a, withRunner: b });
      }
      engine.push(await engineRun());
      console.log(
        `run ${r + 1}: dialog ${JSON.stringify(dialog[r])}, driven by Playwright ${JSON.stringify(withRunner[r])}, reference build ${JSON.stringify(before[r])}, item writes from a worker ${JSON.stringify(workerWrites[r])}, 2,000 POSTs ${JSON.stringify(loops[r])}, engine ${engine[r]} ms`,
      );
    }
    const generator = await generatorRun();
    const totals = (runs: Run[]) => runs.map((d) => d.total);
    const figures = {
      date: new Date().toISOString(),
      loadAverage: loadavg()[0],
      rows: ROWS,
      runs: RUNS,
      dialogMs: totals(dialog),
      engineMs: engine,
      ratioMedian: median(totals(dialog)) / median(engine),
      longestProgressGapMs: dialog.map((d) => Math.round(d.gap)),
      progressUpdates: dialog.map((d) => d.updates),
      // CPU time in ms of Chromium's processes, the runner and the service, run by run.
      dialogCpuMs: dialog.map((d) => d.cpu),
      gapBetween: dialog.map((d) => d.gapAt),
      dialogWithRunnerMs: totals(withRunner),
      withRunnerCpuMs: withRunner.map((d) => d.cpu),
      withRunnerOverDialog: median(totals(withRunner)) / median(totals(dialog)),
      withRunnerLongestProgressGapMs: withRunner.map((d) => Math.round(d.gap)),
      ...(FETCH_LOOP
        ? {
            fetchLoopBareMs: loops.map((l) => l.bare),
            fetchLoopWithRunnerMs: loops.map((l) => l.withRunner),
          }
        : {}),
      longestTaskMs: dialog.map((d) => Math.round(d.longest)),
      longestInputDelayMs: dialog.map((d) => d.inputDelay),
      ...(reference
        ? {
            referenceBuild: REFERENCE_WEB,
            referenceDialogMs: totals(before),
            referenceLongestProgressGapMs: before.map((d) => Math.round(d.gap)),
            referenceProgressUpdates: before.map((d) => d.updates),
            referenceCpuMs: before.map((d) => d.cpu),
            referenceGapBetween: before.map((d) => d.gapAt),
            referenceLongestTaskMs: before.map((d) => Math.round(d.longest)),
            referenceLongestInputDelayMs: before.map((d) => d.inputDelay),
            dialogOverReferenceBuild: median(totals(dialog)) / median(totals(before)),
          }
        : {}),
      ...(WORKER_WRITES
        ? {
            experimentItemWritesFromAWorkerMs: totals(workerWrites),
            experimentLongestProgressGapMs: workerWrites.map((d) => Math.round(d.gap)),
            experimentLongestTaskMs: workerWrites.map((d) => Math.round(d.longest)),
            experimentLongestInputDelayMs: workerWrites.map((d) => d.inputDelay),
            experimentOverDialog: median(totals(workerWrites)) / median(totals(dialog)),
          }
        : {}),
      generatorMedianMs: median(generator),
      generatorMaxMs: Math.max(...generator),
    };
    console.log(JSON.stringify(figures, null, 2));
    mkdirSync(join(ROOT, 'bench/results'), { recursive: true });
    writeFileSync(join(ROOT, 'bench/results/import-dialog.json'), JSON.stringify(figures, null, 2));
  },
);
