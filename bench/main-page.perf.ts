// The main page in Chromium against the real service, three figures measured side by side in
// one run, each in a fresh browser context:
// - signed out: navigation start to the sign-in form in the page, ready for input (goal 300 ms);
// - "Unlock" pressed to the first rows of a 10,000-item account painted (goal 1.5 s);
// - "Create account" pressed to the Emergency Kit on screen (goal 1.5 s).
// Run: cd web && npx vite build && npx vitest run --config ../bench/main.vitest.config.ts
// The signed-out figure is taken twice in every run: in a Chromium no runner is attached to
// (bench/cdp.ts: no protocol domain enabled, the page left alone while it loads, its own user
// timing mark and paint timing read afterwards), which is what a user's browser does and the
// figure read against the goal; and driven by Playwright as before (an init script watching the
// document), kept beside it for comparison with the earlier figures.
// MAIN_BENCH_SIGNED_OUT_ONLY=1 seeds nothing and takes only the signed-out figures.
// MAIN_BENCH_REFERENCE=<a built web/out> also serves those pages from a second service (started
// on a copy of the seeded store, so it holds the same account) and takes all three figures from
// them in the same runs, alternating with the pages under test, and reports the ratios.
// MAIN_BENCH_TRACED_RUNS (default 3) more signed-out loads of each set of pages are traced, to
// read the renderer's CPU time until the form: its main thread, and the pool threads that
// compile scripts as they stream in. CPU time does not grow while a thread waits for a core, so
// it compares builds on a busy machine better than the wall time does.
// MAIN_BENCH_FLOOR=1 adds, in the same alternation, a bare page from a third service: static
// HTML holding nothing but a sign-in form, no script and no stylesheet. It is what the browser
// needs on this machine to show any form at all, the floor under the signed-out figure. It adds
// React's own floor too, from a fourth service: bench/react-floor, React rendering a bare form as
// the main page renders its first screen, built here with the same React.
import { loadavg, tmpdir } from "node:os";
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { chromium, type Browser, type Page } from "playwright-core";
import { build } from "vite";
import { afterAll, beforeAll, expect, it } from "vitest";
import { MemoryTokenStorage, VaultApiClient } from "../web/api";
import { encryptItemRecord } from "../web/crypto";
import { newItemFromTemplate, VaultEngine } from "../web/vault";
import { startServer, type RunningServer } from "../web/testing/server";
import { rendererCpu, takeTrace } from "./trace";
import { launchBare, type BareBrowser } from "./cdp";

const ROOT = resolve(import.meta.dirname, "..");
const ITEMS = Number(process.env.MAIN_BENCH_ITEMS ?? 10_000);
const RUNS = Number(process.env.MAIN_BENCH_RUNS ?? 5);
const CONCURRENCY = 16;
const PASSWORD = "correct horse battery staple";
const REFERENCE = process.env.MAIN_BENCH_REFERENCE;
const FLOOR = process.env.MAIN_BENCH_FLOOR === "1";
const TRACED_RUNS = Number(process.env.MAIN_BENCH_TRACED_RUNS ?? 3);
const SIGNED_OUT_ONLY = process.env.MAIN_BENCH_SIGNED_OUT_ONLY === "1";
// The mark the sign-in screen sets at its first display (and the floor pages at theirs).
const FORM_MARK = "signin-form";
const CHROMIUM = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The bare page marks itself right after its form, as the parser reaches it.
const BARE_PAGE = `<!doctype html>
<html lang="en"><head><meta charset="UTF-8"><title>Quillox</title></head>
<body><form><label>Email <input type="email" autocomplete="username"></label>
<label>Master password <input type="password"></label><button>Unlock</button></form>
<script>performance.mark("${FORM_MARK}")</script></body></html>
`;

let server: RunningServer;
let reference: RunningServer | undefined;
let floor: RunningServer | undefined;
let floorRoot: string | undefined;
let reactFloor: RunningServer | undefined;
let reactFloorRoot: string | undefined;
let browser: Browser;
let bare: BareBrowser;
const stores: string[] = [];
let email = "";
let secretKey = "";

beforeAll(async () => {
  const store = mkdtempSync(join(tmpdir(), "quillox-main-bench-"));
  stores.push(store);
  server = await startServer({ webRoot: join(ROOT, "web/out"), dataDir: store });
  if (FLOOR) {
    floorRoot = mkdtempSync(join(tmpdir(), "qx-bare-page-"));
    writeFileSync(join(floorRoot, "index.html"), BARE_PAGE);
    floor = await startServer({ webRoot: floorRoot });
    reactFloorRoot = mkdtempSync(join(tmpdir(), "qx-react-floor-"));
    await build({
      root: join(ROOT, "bench/react-floor"),
      logLevel: "warn",
      configFile: false,
      resolve: {
        alias: {
          react: join(ROOT, "web/node_modules/react"),
          "react-dom": join(ROOT, "web/node_modules/react-dom"),
        },
      },
      build: { outDir: reactFloorRoot, emptyOutDir: true, target: "es2022" },
    });
    reactFloor = await startServer({ webRoot: reactFloorRoot });
  }
  browser = await chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  });
  bare = await launchBare(CHROMIUM, CHROMIUM_ARGS);
  if (SIGNED_OUT_ONLY) {
    if (REFERENCE) reference = await startServer({ webRoot: resolve(REFERENCE) });
    return;
  }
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
  const kit = await engine.register("bench-main@example.com", PASSWORD);
  email = kit.email;
  secretKey = kit.secretKey;
  const vault = engine.getState().data.vaults[0];
  const key = vault.key!;
  let next = 0;
  const worker = async () => {
    while (next < ITEMS) {
      const i = next++;
      const plain = newItemFromTemplate("login", `Site ${i}`);
      plain.sections[0].fields[0].value = `user${i}@example.org`;
      plain.sections[0].fields[1].value = `pw-${i}-${"x".repeat(16)}`;
      const created = await api.createItem({
        vaultId: vault.id,
        category: "login",
        contentCt: await encryptItemRecord(plain, key, "new", vault.id),
      });
      await api.updateItem(
        created.id,
        {
          contentCt: await encryptItemRecord(plain, key, created.id, vault.id),
          category: "login",
        },
        created.version,
      );
    }
  };
  await Promise.all(Array.from({ length: CONCURRENCY }, worker));
  await engine.lock();
  if (REFERENCE) {
    // Both services open the same seeded store: a copy taken while the first is stopped.
    await server.stop();
    const copy = mkdtempSync(join(tmpdir(), "quillox-main-bench-ref-"));
    stores.push(copy);
    cpSync(store, copy, { recursive: true });
    server = await startServer({ webRoot: join(ROOT, "web/out"), dataDir: store });
    reference = await startServer({ webRoot: resolve(REFERENCE), dataDir: copy });
  }
});

afterAll(async () => {
  await browser?.close();
  await bare?.close();
  await server?.stop();
  await reference?.stop();
  for (const dir of stores) rmSync(dir, { recursive: true, force: true });
  await floor?.stop();
  if (floorRoot) rmSync(floorRoot, { recursive: true, force: true });
  await reactFloor?.stop();
  if (reactFloorRoot) rmSync(reactFloorRoot, { recursive: true, force: true });
});

/** Records in the page when a selector first matches, and when the frame after it is painted. */
async function markWhen(page: Page, name: string, selector: string) {
  await page.addInitScript(
    ([n, sel]) => {
      const w = window as unknown as Record<string, number>;
      const check = () => {
        if (w[n] === undefined && document.querySelector(sel)) {
          w[n] = performance.now();
          requestAnimationFrame(() =>
            setTimeout(() => (w[`${n}Painted`] = performance.now()), 0),
          );
        }
      };
      new MutationObserver(check).observe(document, {
        childList: true,
        subtree: true,
      });
    },
    [name, selector] as const,
  );
}

async function markSubmit(page: Page) {
  await page.evaluate(() => {
    document.addEventListener(
      "submit",
      () =>
        ((window as unknown as Record<string, number>).submitAt =
          performance.now()),
      { capture: true, once: true },
    );
  });
}

const read = (page: Page, name: string) =>
  page.evaluate((n) => (window as unknown as Record<string, number>)[n], name);

async function waitMark(page: Page, name: string) {
  await page.waitForFunction(
    (n) => (window as unknown as Record<string, number>)[n] !== undefined,
    name,
    {
      timeout: 60_000,
    },
  );
  return read(page, name);
}

const median = (xs: number[]) =>
  [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const range = (xs: number[]) =>
  `${Math.round(Math.min(...xs))}–${Math.round(Math.max(...xs))}`;

/** Navigation to the sign-in form, and to the page's first contentful paint. */
async function signedOutOnly(
  origin: string,
): Promise<{ form: number; paint: number }> {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
  });
  const page = await context.newPage();
  await markWhen(page, "formAt", "input[type=email]:not([disabled])");
  await page.goto(`${origin}/`);
  const form = await waitMark(page, "formAt");
  const paint = await page.evaluate(
    () =>
      performance.getEntriesByName("first-contentful-paint")[0]?.startTime ??
      Number.NaN,
  );
  await context.close();
  return { form, paint };
}

/** What the page's own timing says once it has loaded, and whether the form is usable. */
interface OwnTiming {
  form: number | null;
  paint: number;
  usable: boolean;
}

const OWN_TIMING = `(() => {
  const form = performance.getEntriesByName(${JSON.stringify(FORM_MARK)}, "mark")[0];
  const paint = performance.getEntriesByName("first-contentful-paint")[0];
  const enabled = (el) => el !== null && !el.disabled;
  const unlock = [...document.querySelectorAll("form button")].find(
    (b) => b.textContent.trim() === "Unlock",
  );
  return {
    form: form ? form.startTime : null,
    paint: paint ? paint.startTime : NaN,
    usable:
      enabled(document.querySelector("form input[type=email]")) &&
      enabled(document.querySelector("form input[type=password]")) &&
      enabled(unlock ?? null),
  };
})()`;

/**
 * Navigation to the sign-in form usable, without a runner attached: a fresh context, the page
 * left alone while it loads, then its own mark and paint timing read.
 */
async function signedOutBare(url: string): Promise<{ form: number; paint: number }> {
  const page = await bare.newPage(url, { settleMs: 1500 });
  try {
    let own: OwnTiming = { form: null, paint: Number.NaN, usable: false };
    for (let i = 0; i < 100; i++) {
      own = await page.evaluate<OwnTiming>(OWN_TIMING);
      if (own.form !== null) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    if (own.form === null) throw new Error(`${url}: the sign-in form never showed`);
    if (!own.usable) throw new Error(`${url}: the sign-in form is shown but not usable`);
    return { form: own.form, paint: own.paint };
  } finally {
    await page.close();
  }
}

/**
 * CPU time of the page's renderer from navigation start to the sign-in form, in ms: its main
 * thread, and its pool threads (script streaming and background compilation among them).
 */
async function signedOutCpu(origin: string): Promise<{ main: number; pool: number }> {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
  });
  const page = await context.newPage();
  const path = join(tmpdir(), `main-page-trace-${process.pid}.json`);
  await browser.startTracing(page, {
    path,
    categories: ["toplevel", "blink.user_timing", "loading"],
  });
  await page.goto(`${origin}/`);
  // The page's own mark: set by the sign-in screen, and by the floor pages at the same moment.
  await page.waitForFunction(
    (mark) => performance.getEntriesByName(mark).length > 0,
    FORM_MARK,
  );
  await browser.stopTracing();
  await context.close();
  return rendererCpu(takeTrace(path), (url) => url.startsWith(origin), FORM_MARK);
}

async function createToKitAt(origin: string, run: number): Promise<number> {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
  });
  const page = await context.newPage();
  await markWhen(page, "kitAt", ".kit-sheet");
  await page.goto(`${origin}/signup`);
  await page
    .getByLabel("Email", { exact: true })
    .fill(`bench-${Date.now()}-${run}@example.com`);
  await page.getByRole("button", { name: "Continue" }).click();
  await page.getByLabel("Master password", { exact: true }).fill(PASSWORD);
  await page
    .getByLabel("Confirm master password", { exact: true })
    .fill(PASSWORD);
  await page.waitForTimeout(1500);
  await markSubmit(page);
  await page.getByRole("button", { name: "Create account" }).click();
  await waitMark(page, "kitAtPainted");
  const taken =
    (await read(page, "kitAtPainted")) - (await read(page, "submitAt"));
  await context.close();
  return taken;
}

/** "Unlock" pressed to the frame after the first item rows; also the sign-in form's time. */
async function unlockToRowsAt(
  origin: string,
): Promise<{ form: number; rows: number; syncSent: number; syncReceived: number }> {
  const context = await browser.newContext({
    viewport: { width: 1280, height: 800 },
  });
  const page = await context.newPage();
  await markWhen(page, "formAt", "input[type=email]:not([disabled])");
  await markWhen(page, "rowsAt", ".item-row");
  await page.goto(`${origin}/`);
  const form = await waitMark(page, "formAt");
  await page.getByLabel("Email", { exact: true }).fill(email);
  await page.getByLabel("Master password", { exact: true }).fill(PASSWORD);
  await page.getByLabel("Secret Key", { exact: true }).fill(secretKey);
  // Let the derivation warm-up of the screen finish, as it does while a person types.
  await page.waitForTimeout(1500);
  await markSubmit(page);
  await page.getByRole("button", { name: "Unlock", exact: true }).click();
  await waitMark(page, "rowsAtPainted");
  const submitAt = await read(page, "submitAt");
  const rows = (await read(page, "rowsAtPainted")) - submitAt;
  // Where the full sync fell within it: sent, and its last byte received.
  const sync = await page.evaluate(() => {
    const e = performance
      .getEntriesByType("resource")
      .find((r) => r.name.endsWith("/v1/sync")) as PerformanceResourceTiming;
    return { start: e.startTime, end: e.responseEnd };
  });
  expect(await page.locator(".item-row").count()).toBeLessThan(60);
  await context.close();
  return { form, rows, syncSent: sync.start - submitAt, syncReceived: sync.end - submitAt };
}

/** One set of pages measured signed out, both ways. */
interface Subject {
  label: string;
  url: string;
  bare: number[];
  barePaint: number[];
  runner: number[];
  runnerPaint: number[];
  cpu: { main: number; pool: number }[];
}

const subject = (label: string, url: string): Subject => ({
  label,
  url,
  bare: [],
  barePaint: [],
  runner: [],
  runnerPaint: [],
  cpu: [],
});

it("measures the main page", async () => {
  const unlockToRows: number[] = [];
  const createToKit: number[] = [];
  const refCreateToKit: number[] = [];
  const refUnlockToRows: number[] = [];
  const [syncSent, syncReceived, refSyncSent, refSyncReceived]: number[][] = [[], [], [], []];
  const own = subject("pages under test", server.url);
  const ref = reference ? subject(`reference pages (${REFERENCE})`, reference.url) : null;
  const bareForm = floor ? subject("bare page (a static form, no script)", floor.url) : null;
  const reactAlone = reactFloor
    ? subject("React alone (a bare form, no page code, no stylesheet)", reactFloor.url)
    : null;
  const subjects = [own, ref, bareForm, reactAlone].filter((x): x is Subject => x !== null);
  const load = loadavg()[0];
  for (let run = 0; run < TRACED_RUNS; run++) {
    for (let i = 0; i < subjects.length; i++) {
      const s = subjects[(i + run) % subjects.length];
      s.cpu.push(await signedOutCpu(s.url));
    }
  }
  for (let run = 0; run < RUNS; run++) {
    // Signed out: every set of pages once each way, starting with a different one in each run.
    const order = subjects.map((_, i) => subjects[(i + run) % subjects.length]);
    for (const s of order) {
      const r = await signedOutBare(`${s.url}/`);
      s.bare.push(r.form);
      s.barePaint.push(r.paint);
    }
    for (const s of order) {
      const r = await signedOutOnly(s.url);
      s.runner.push(r.form);
      s.runnerPaint.push(r.paint);
    }
    if (SIGNED_OUT_ONLY) continue;
    if (reference) refCreateToKit.push(await createToKitAt(reference.url, run));
    // Unlocking the large account in a fresh context; the reference's first in even runs,
    // second in odd ones.
    const ownUnlock = async () => {
      const r = await unlockToRowsAt(server.url);
      unlockToRows.push(r.rows);
      syncSent.push(r.syncSent);
      syncReceived.push(r.syncReceived);
    };
    if (reference && run % 2 === 1) await ownUnlock();
    if (reference) {
      const r = await unlockToRowsAt(reference.url);
      refUnlockToRows.push(r.rows);
      refSyncSent.push(r.syncSent);
      refSyncReceived.push(r.syncReceived);
    }
    if (!reference || run % 2 === 0) await ownUnlock();
    createToKit.push(await createToKitAt(server.url, run));
  }
  const ms = (xs: number[]) => `median ${Math.round(median(xs))} ms (${range(xs)})`;
  const ratio = (a: number[], b: number[]) => (median(a) / median(b)).toFixed(2);
  const lines = [
    `main page, Chromium, ${RUNS} runs, load average ${load.toFixed(1)} at start:`,
    `  signed out, navigation to the sign-in form usable, no runner attached (the page's own mark; read against the goal):`,
  ];
  const signedOutLines = (pick: (s: Subject) => number[], paint: (s: Subject) => number[]) => {
    for (const s of subjects) {
      const ratios = [
        s !== own ? `pages under test / this ${ratio(pick(own), pick(s))}` : "",
      ].filter(Boolean);
      lines.push(
        `    ${s.label}: ${ms(pick(s))}, first contentful paint ${Math.round(median(paint(s)))} ms${ratios.length ? `; ${ratios.join(", ")}` : ""}`,
      );
    }
  };
  signedOutLines((s) => s.bare, (s) => s.barePaint);
  lines.push(`  signed out, the same driven by Playwright (an init script watching the document):`);
  signedOutLines((s) => s.runner, (s) => s.runnerPaint);
  if (!SIGNED_OUT_ONLY) {
    lines.push(
      `  Unlock to first rows of ${ITEMS} items painted: ${ms(unlockToRows)}`,
      `    full sync sent at ${Math.round(median(syncSent))} ms, its last byte in at ${Math.round(median(syncReceived))} ms (medians)`,
      `  Create account to kit painted: ${ms(createToKit)}`,
    );
    if (reference) {
      lines.push(
        `  reference pages, alternating with the above:`,
        `    Create account to kit: ${ms(refCreateToKit)}, ratio ${ratio(createToKit, refCreateToKit)}`,
        `    Unlock to first rows: ${ms(refUnlockToRows)}, ratio ${ratio(unlockToRows, refUnlockToRows)}`,
        `      full sync sent at ${Math.round(median(refSyncSent))} ms, its last byte in at ${Math.round(median(refSyncReceived))} ms (medians)`,
      );
    }
  }
  const cpuLine = (xs: { main: number; pool: number }[]) =>
    `main thread ${Math.round(median(xs.map((x) => x.main)))} ms (${range(xs.map((x) => x.main))}), pool threads ${Math.round(median(xs.map((x) => x.pool)))} ms`;
  if (TRACED_RUNS > 0) {
    lines.push(`  renderer CPU until the sign-in form (${TRACED_RUNS} traced loads each, Playwright):`);
    for (const s of subjects) {
      const main = (x: Subject) => x.cpu.map((c) => c.main);
      lines.push(
        `    ${s.label}: ${cpuLine(s.cpu)}${s !== own ? `; main thread, pages under test / this ${ratio(main(own), main(s))}` : ""}`,
      );
    }
  }
  lines.push(`  load average at the end: ${loadavg()[0].toFixed(1)}`);
  console.log(lines.join("\n"));
  mkdirSync(join(ROOT, "bench/results"), { recursive: true });
  writeFileSync(
    join(ROOT, "bench/results/main-page.json"),
    JSON.stringify(
      {
        items: SIGNED_OUT_ONLY ? 0 : ITEMS,
        load,
        signedOut: Object.fromEntries(subjects.map((s) => [s.label, s])),
        unlockToRows,
        createToKit,
        refCreateToKit,
        refUnlockToRows,
        syncSent,
        syncReceived,
        refSyncSent,
        refSyncReceived,
      },
      null,
      2,
    ),
  );
});
