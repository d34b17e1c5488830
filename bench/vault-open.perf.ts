// Opening an account of 10,000 items in Chromium after the key derivation: account record,
// keyset, full sync, decryption and building the state. Goal: at most 1.5 s.
// The account is seeded once through the engine against the real service; each run opens it
// in a fresh browser context from the session cache, as a page reload does. Runs alternate
// between Chromium driven by Playwright, which enables the Network domain and so makes the
// browser report every request and its data to the runner, and the same browser over the bare
// DevTools protocol (bench/cdp.ts) with no domain enabled, as a user's browser runs: the
// runner-free figures are the ones to read against the goals.
// Run: cd web && npx vitest run --config ../bench/vault.vitest.config.ts
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, expect, it } from 'vitest';
import { launchBare, type BareBrowser } from './cdp';
import { MemoryTokenStorage, VaultApiClient } from '../web/api';
import { startServer, type RunningServer } from '../web/testing/server';
import { newItemFromTemplate } from '../web/vault/catalog';
import { encryptPlain } from '../web/vault/codec';
import { VaultEngine } from '../web/vault/engine';
import { testPlatform } from '../web/testing/fake-platform';

const ROOT = resolve(import.meta.dirname, '..');
const ITEMS = Number(process.env.VAULT_BENCH_ITEMS ?? 10_000);
const RUNS = Number(process.env.VAULT_BENCH_RUNS ?? 7);
const CONCURRENCY = 16;

let server: RunningServer;
let browser: Browser;
let bare: BareBrowser;
let webRoot: string;
let cache = '';

beforeAll(async () => {
  webRoot = mkdtempSync(join(tmpdir(), 'quillox-vault-bench-'));
  await build({
    root: join(ROOT, 'bench/vault-page'),
    logLevel: 'warn',
    configFile: false,
    build: { outDir: webRoot, emptyOutDir: true, target: 'es2022' },
  });
  server = await startServer({ webRoot });

  const t = testPlatform();
  const tokens = new MemoryTokenStorage();
  const api = new VaultApiClient({ baseUrl: server.url, storage: tokens });
  const engine = new VaultEngine({ api, tokenStorage: tokens, platform: t.platform, isDesktop: () => false });
  await engine.register('bench@example.com', 'correct horse battery staple');
  const vault = engine.getState().data.vaults[0];
  const key = vault.key!;
  let next = 0;
  const worker = async () => {
    while (next < ITEMS) {
      const i = next++;
      const plain = newItemFromTemplate('login', `Site ${i}`);
      plain.sections[0].fields[0].value = `user${i}@example.org`;
      plain.sections[0].fields[1].value = `pw-${i}-${'x'.repeat(16)}`;
      plain.sections[0].fields[3].value = `https://site${i}.example.com/login`;
      plain.customFields.push({ label: 'Notes', kind: 'multiline', value: 'n'.repeat(600) });
      const created = await api.createItem({
        vaultId: vault.id,
        category: 'login',
        contentCt: await encryptPlain(plain, key, 'new', vault.id),
      });
      await api.updateItem(
        created.id,
        { contentCt: await encryptPlain(plain, key, created.id, vault.id), category: 'login' },
        created.version,
      );
    }
  };
  await Promise.all(Array.from({ length: CONCURRENCY }, worker));
  cache = t.sessionStorage.getItem('quillox.session.v1')!;
  const args = ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
  bare = await launchBare('/usr/bin/chromium', args);
});

afterAll(async () => {
  await browser?.close();
  await bare?.close();
  await server?.stop();
  if (webRoot) rmSync(webRoot, { recursive: true, force: true });
});

type Opened = { ms: number; items: number; syncRequestMs: number };

// A fresh context holding only the session cache, then the page's own open.
async function openWithPlaywright(): Promise<Opened> {
  const context = await browser.newContext();
  await context.addInitScript((c) => sessionStorage.setItem('quillox.session.v1', c), cache);
  const page = await context.newPage();
  await page.goto(`${server.url}/`);
  await page.waitForFunction(() => typeof window.__openVault === 'function');
  const r = await page.evaluate(() => window.__openVault());
  await context.close();
  return r;
}

// The page reads the session cache only when it opens, so setting it after the load is the same.
async function openBare(): Promise<Opened> {
  const page = await bare.newPage(`${server.url}/`);
  for (let i = 0; i < 200; i++) {
    if (await page.evaluate<boolean>(`typeof window.__openVault === 'function'`)) break;
    await new Promise((r) => setTimeout(r, 25));
  }
  await page.evaluate(`sessionStorage.setItem('quillox.session.v1', ${JSON.stringify(cache)})`);
  const r = await page.evaluate<Opened>('window.__openVault()');
  await page.close();
  return r;
}

it(`opens an account of ${ITEMS} items`, async () => {
  const drivers = { Playwright: openWithPlaywright, 'no runner': openBare } as const;
  const figures: Record<string, number[]> = {};
  const requestOnly: Record<string, number[]> = {};
  for (let run = 0; run < RUNS; run++) {
    // Alternating which goes first, so neither always meets the machine in the same state.
    const order = Object.entries(drivers);
    if (run % 2) order.reverse();
    for (const [name, open] of order) {
      const r = await open();
      expect(r.items).toBe(ITEMS);
      (figures[name] ??= []).push(r.ms);
      (requestOnly[name] ??= []).push(r.syncRequestMs);
    }
  }
  const med = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  for (const name of Object.keys(drivers)) {
    const open = figures[name];
    const req = requestOnly[name];
    console.log(
      `vault open (${ITEMS} items, Chromium, ${name}): median ${med(open).toFixed(0)} ms, min ${Math.min(...open).toFixed(0)} ms, max ${Math.max(...open).toFixed(0)} ms over ${RUNS} runs`,
    );
    console.log(
      `  of which the full sync request alone (service, transfer, JSON): median ${med(req).toFixed(0)} ms (${Math.min(...req).toFixed(0)}–${Math.max(...req).toFixed(0)})`,
    );
  }
  const ratios = requestOnly['no runner'].map((x, i) => x / requestOnly.Playwright[i]);
  console.log(`  full sync request, no runner / Playwright per run: median ${med(ratios).toFixed(2)} (${ratios.map((x) => x.toFixed(2)).join(' ')})`);
  mkdirSync(join(ROOT, 'bench/results'), { recursive: true });
  writeFileSync(
    join(ROOT, 'bench/results/vault-open.json'),
    JSON.stringify({ items: ITEMS, figures, syncRequestOnly: requestOnly }, null, 2),
  );
});
