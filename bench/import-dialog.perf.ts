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
import { loadavg } from 'node:os';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { parseImport } from '../web/vault';
import { startE2E, type E2E } from '../tests/e2e/lib/harness';
import { button, createAccount, signIn } from '../tests/e2e/lib/main';
import { bitwardenCsv } from '../tests/e2e/lib/import-files';

const ROOT = resolve(import.meta.dirname, '..');
const ROWS = Number(process.env.IMPORT_DIALOG_ROWS ?? 1000);
const RUNS = Number(process.env.IMPORT_DIALOG_RUNS ?? 3);
const csv = bitwardenCsv(ROWS);

// IMPORT_DIALOG_REFERENCE_WEB=<built pages of another checkout> adds that build's dialog to each
// run, on its own service instance, so that a change is measured against what it replaces.
const REFERENCE_WEB = process.env.IMPORT_DIALOG_REFERENCE_WEB;

let e2e: E2E;
let reference: E2E | undefined;
let accounts = 0;

beforeAll(async () => {
  e2e = await startE2E();
  if (REFERENCE_WEB) reference = await startE2E({ webRoot: REFERENCE_WEB });
});

afterAll(async () => {
  await e2e?.close();
  await reference?.close();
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

async function dialogRun(profile = false, on: E2E = e2e) {
  const account = await newAccount(on);
  const page = await on.newPage();
  await page.goto(on.url('/'));
  await signIn(page, account.email, account.secretKey);
  await page.getByRole('heading', { name: 'All Items', level: 1 }).waitFor();
  // Progress figures as the page shows them, and the page's long tasks, timed in the page.
  await page.evaluate(() => {
    const w = window as unknown as { __marks: number[]; __longest: number };
    performance.setResourceTimingBufferSize(100_000);
    w.__marks = [];
    w.__longest = 0;
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) w.__longest = Math.max(w.__longest, e.duration);
    }).observe({ type: 'longtask' });
    new MutationObserver(() => {
      const el = document.querySelector('[data-testid="import-progress-count"]');
      if (el && el.textContent !== (el as HTMLElement).dataset.seen) {
        (el as HTMLElement).dataset.seen = el.textContent ?? '';
        w.__marks.push(performance.now());
      }
    }).observe(document.body, {
      subtree: true,
      childList: true,
      characterData: true,
    });
  });
  await page.keyboard.press('Control+k');
  await page.getByRole('option', { name: /Import data/ }).click();
  const dialog = page.getByRole('dialog', { name: 'Import data' });
  await dialog.getByRole('button', { name: /^Bitwarden/ }).click();
  const chooser = page.waitForEvent('filechooser');
  await dialog.getByRole('button', { name: /^Drop your/ }).click();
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
  await dialog.getByText('Import complete').waitFor({ timeout: 600_000 });
  const total = Date.now() - t0;
  phase.done = await now();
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
      const { profile: p } = (await cdp.send('Profiler.stop')) as unknown as { profile: Profile };
      console.log(selfTimes(p).join('\n'));
    }
  }
  const { marks, longest } = await page.evaluate(() => {
    const w = window as unknown as { __marks: number[]; __longest: number };
    return { marks: w.__marks, longest: w.__longest };
  });
  let gap = 0;
  for (let i = 1; i < marks.length; i++) gap = Math.max(gap, marks[i] - marks[i - 1]);
  expect(await dialog.getByTestId('figure-Imported').locator('span').first().textContent()).toBe(
    String(ROWS),
  );
  await page.context().close();
  return { total, gap, longest, updates: marks.length };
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
  for (const n of [undefined, 6, undefined, 6])
    console.log(`engine, at most ${n ?? 'any number of'} open requests: ${await engineRun(n)} ms`);
});

it.skipIf(process.env.IMPORT_DIALOG_PROFILE)(
  `imports ${ROWS} rows through the dialog, beside the engine alone`,
  async () => {
    const dialog: Awaited<ReturnType<typeof dialogRun>>[] = [];
    const before: Awaited<ReturnType<typeof dialogRun>>[] = [];
    const engine: number[] = [];
    for (let r = 0; r < RUNS; r++) {
      // Alternate which build goes first, so neither always meets the other's leftovers.
      if (reference && r % 2 === 1) before.push(await dialogRun(false, reference));
      dialog.push(await dialogRun());
      if (reference && r % 2 === 0) before.push(await dialogRun(false, reference));
      engine.push(await engineRun());
      console.log(
        `run ${r + 1}: dialog ${JSON.stringify(dialog[r])}, reference build ${JSON.stringify(before[r])}, engine ${engine[r]} ms`,
      );
    }
    const generator = await generatorRun();
    const figures = {
      date: new Date().toISOString(),
      loadAverage: loadavg()[0],
      rows: ROWS,
      runs: RUNS,
      dialogMs: dialog.map((d) => d.total),
      engineMs: engine,
      ratioMedian: median(dialog.map((d) => d.total)) / median(engine),
      ...(reference
        ? {
            referenceBuild: REFERENCE_WEB,
            referenceDialogMs: before.map((d) => d.total),
            referenceLongestProgressGapMs: before.map((d) => Math.round(d.gap)),
            referenceProgressUpdates: before.map((d) => d.updates),
            referenceLongestTaskMs: before.map((d) => Math.round(d.longest)),
            dialogOverReferenceBuild:
              median(dialog.map((d) => d.total)) / median(before.map((d) => d.total)),
          }
        : {}),
      longestProgressGapMs: dialog.map((d) => Math.round(d.gap)),
      progressUpdates: dialog.map((d) => d.updates),
      longestTaskMs: dialog.map((d) => Math.round(d.longest)),
      generatorMedianMs: median(generator),
      generatorMaxMs: Math.max(...generator),
    };
    console.log(JSON.stringify(figures, null, 2));
    mkdirSync(join(ROOT, 'bench/results'), { recursive: true });
    writeFileSync(join(ROOT, 'bench/results/import-dialog.json'), JSON.stringify(figures, null, 2));
  },
);
