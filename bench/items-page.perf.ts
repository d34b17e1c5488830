// The vault browser with 10,000 items in Chromium against the real service:
// - typing in "Search this list": key to the new list painted (goal median 16 ms, p95 33 ms);
// - scrolling the whole list: scroll step to the frame painted, and the rows kept in the
//   document (goal p95 16 ms, bounded rows);
// - selecting a row: click to the detail painted (goal 50 ms);
// - JS heap of the unlocked page after a collection (goal 150 MB).
// Typing into an empty search (the list unchanged, so only the input repaints) is measured in
// the same run as the reference for the search figure.
// Run: cd web && npx vite build && npx vitest run --config ../bench/items.vitest.config.ts
import { loadavg } from 'node:os';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { MemoryTokenStorage, VaultApiClient } from '../web/api';
import { encryptItemRecord } from '../web/crypto';
import { newItemFromTemplate, VaultEngine } from '../web/vault';
import { startServer, type RunningServer } from '../web/testing/server';

const ROOT = resolve(import.meta.dirname, '..');
const ITEMS = Number(process.env.ITEMS_BENCH_ITEMS ?? 10_000);
const RUNS = Number(process.env.ITEMS_BENCH_RUNS ?? 3);
const CONCURRENCY = 16;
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

/** Types each character the way an input event arrives, timing it to the next painted frame. */
function typeTimed(page: Page, text: string): Promise<number[]> {
  return page.evaluate(async (chars) => {
    const input = document.querySelector<HTMLInputElement>(
      'input[placeholder="Search this list"]',
    )!;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
    const painted = () => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const times: number[] = [];
    input.focus();
    for (const ch of chars) {
      const t0 = performance.now();
      setter.call(input, input.value + ch);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await painted();
      times.push(performance.now() - t0);
    }
    return times;
  }, text);
}

function clearSearch(page: Page) {
  return page.evaluate(async () => {
    const input = document.querySelector<HTMLInputElement>(
      'input[placeholder="Search this list"]',
    )!;
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '');
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  });
}

it('measures the vault browser', async () => {
  const search: number[] = [];
  const reference: number[] = [];
  const scroll: number[] = [];
  const select: number[] = [];
  const heap: number[] = [];
  let maxRows = 0;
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

    // Reference and subject alternate, word by word.
    for (const word of ['mail', 'site 12', 'shop 9']) {
      reference.push(...(await typeTimed(page, '   ')));
      await clearSearch(page);
      search.push(...(await typeTimed(page, word)));
      await clearSearch(page);
    }

    const scrolled = await page.evaluate(async () => {
      const box = document.querySelector<HTMLElement>('.item-rows')!;
      const painted = () => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const times: number[] = [];
      let rows = 0;
      for (let top = 0; top < box.scrollHeight; top += 600) {
        const t0 = performance.now();
        box.scrollTop = top;
        box.dispatchEvent(new Event('scroll'));
        await painted();
        times.push(performance.now() - t0);
        rows = Math.max(rows, box.querySelectorAll('.item-row').length);
      }
      return { times, rows };
    });
    scroll.push(...scrolled.times);
    maxRows = Math.max(maxRows, scrolled.rows);

    for (let i = 0; i < 10; i++) {
      const took = await page.evaluate(async (n) => {
        const rows = document.querySelectorAll<HTMLButtonElement>('.item-row');
        const row = rows[(n * 3) % rows.length];
        const title = row.querySelector('.item-row-name')!.textContent!;
        const t0 = performance.now();
        row.click();
        for (;;) {
          await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
          if (document.querySelector('.item-detail-title')?.textContent === title) break;
        }
        return performance.now() - t0;
      }, i);
      select.push(took);
    }

    const cdp = await context.newCDPSession(page);
    await cdp.send('HeapProfiler.collectGarbage');
    const usage = (await cdp.send('Runtime.getHeapUsage')) as {
      usedSize: number;
    };
    heap.push(usage.usedSize / 1e6);
    await context.close();
  }
  expect(maxRows).toBeLessThan(80);
  const lines = [
    `vault browser, Chromium, ${ITEMS} items, ${RUNS} runs, load average ${load.toFixed(1)} at start:`,
    `  search key to list painted: median ${ms(pct(search, 0.5))}, p95 ${ms(pct(search, 0.95))} (reference, blank search: median ${ms(pct(reference, 0.5))}, p95 ${ms(pct(reference, 0.95))}; ratio of medians ${(pct(search, 0.5) / pct(reference, 0.5)).toFixed(2)})`,
    `  scroll step to frame painted: median ${ms(pct(scroll, 0.5))}, p95 ${ms(pct(scroll, 0.95))}, at most ${maxRows} rows in the document`,
    `  row selected to detail painted: median ${ms(pct(select, 0.5))}, p95 ${ms(pct(select, 0.95))}`,
    `  JS heap after collection: ${heap.map((h) => h.toFixed(0)).join(', ')} MB`,
  ];
  console.log(lines.join('\n'));
  mkdirSync(join(ROOT, 'bench/results'), { recursive: true });
  writeFileSync(
    join(ROOT, 'bench/results/items-page.json'),
    JSON.stringify(
      { items: ITEMS, load, search, reference, scroll, select, heap, maxRows },
      null,
      2,
    ),
  );
});
