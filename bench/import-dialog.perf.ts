// The import dialog in Chromium against the real service, beside the engine alone in Node on
// the same service and file, interleaved run by run, each run with a fresh account:
// - dialog: the 1,000-row Bitwarden CSV chosen in the file picker to "Import complete" on
//   screen (goal 10 s now, 3 s once the service batches durable writes); meanwhile the longest
//   gap between two progress figures on screen (goal at most 250 ms) and the longest task that
//   held the page (responsiveness);
// - reference: parseImport and importItems of the same file from Node, final sync included;
// - generator: an option changed to the new value on screen (goal: within one 16.7 ms frame).
// Run: cd web && npx vite build && npx vitest run --config ../bench/import-dialog.vitest.config.ts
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

let e2e: E2E;
let accounts = 0;

beforeAll(async () => {
  e2e = await startE2E();
});

afterAll(async () => {
  await e2e?.close();
});

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const newAccount = () =>
  createAccount(e2e.origin, `bench-import-${Date.now()}-${++accounts}@example.com`);

async function dialogRun() {
  const account = await newAccount();
  const page = await e2e.newPage();
  await page.goto(e2e.url('/'));
  await signIn(page, account.email, account.secretKey);
  await page.getByRole('heading', { name: 'All Items', level: 1 }).waitFor();
  // Progress figures as the page shows them, and the page's long tasks, timed in the page.
  await page.evaluate(() => {
    const w = window as unknown as { __marks: number[]; __longest: number };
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
  const t0 = Date.now();
  await (
    await chooser
  ).setFiles({
    name: 'bw.csv',
    mimeType: 'text/csv',
    buffer: Buffer.from(csv),
  });
  await dialog.getByRole('button', { name: 'Choose vaults' }).click();
  await dialog.getByRole('button', { name: `Import ${ROWS} items` }).click();
  await dialog.getByText('Import complete').waitFor({ timeout: 600_000 });
  const total = Date.now() - t0;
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

async function engineRun() {
  const account = await newAccount();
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
  const toggle = dialog.getByRole('switch', { name: 'No look-alikes', exact: true });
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
            obs.observe(box, { subtree: true, childList: true, characterData: true });
            (sw as HTMLElement).click();
          }),
      ),
    );
  }
  await page.context().close();
  return times;
}

it(`imports ${ROWS} rows through the dialog, beside the engine alone`, async () => {
  const dialog: Awaited<ReturnType<typeof dialogRun>>[] = [];
  const engine: number[] = [];
  for (let r = 0; r < RUNS; r++) {
    dialog.push(await dialogRun());
    engine.push(await engineRun());
    console.log(`run ${r + 1}: dialog ${JSON.stringify(dialog[r])}, engine ${engine[r]} ms`);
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
    longestProgressGapMs: dialog.map((d) => Math.round(d.gap)),
    progressUpdates: dialog.map((d) => d.updates),
    longestTaskMs: dialog.map((d) => Math.round(d.longest)),
    generatorMedianMs: median(generator),
    generatorMaxMs: Math.max(...generator),
  };
  console.log(JSON.stringify(figures, null, 2));
  mkdirSync(join(ROOT, 'bench/results'), { recursive: true });
  writeFileSync(join(ROOT, 'bench/results/import-dialog.json'), JSON.stringify(figures, null, 2));
});
