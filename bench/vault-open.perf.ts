// Opening an account of 10,000 items in Chromium after the key derivation: account record,
// keyset, full sync, decryption and building the state. Goal: at most 1.5 s.
// The account is seeded once through the engine against the real service; each run opens it
// in a fresh browser context from the session cache, as a page reload does.
// Run: cd web && npx vitest run --config ../bench/vault.vitest.config.ts
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { build } from 'vite';
import { afterAll, beforeAll, expect, it } from 'vitest';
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
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
});

afterAll(async () => {
  await browser?.close();
  await server?.stop();
  if (webRoot) rmSync(webRoot, { recursive: true, force: true });
});

it(`opens an account of ${ITEMS} items`, async () => {
  const figures: number[] = [];
  const requestOnly: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    const context = await browser.newContext();
    await context.addInitScript((c) => sessionStorage.setItem('quillox.session.v1', c), cache);
    const page = await context.newPage();
    await page.goto(`${server.url}/`);
    await page.waitForFunction(() => typeof window.__openVault === 'function');
    const r = await page.evaluate(() => window.__openVault());
    expect(r.items).toBe(ITEMS);
    figures.push(r.ms);
    requestOnly.push(r.syncRequestMs);
    await context.close();
  }
  const sorted = [...figures].sort((a, b) => a - b);
  const line = `vault open (${ITEMS} items, Chromium): median ${sorted[Math.floor(sorted.length / 2)].toFixed(0)} ms, min ${sorted[0].toFixed(0)} ms, max ${sorted[sorted.length - 1].toFixed(0)} ms over ${RUNS} runs`;
  const req = [...requestOnly].sort((a, b) => a - b);
  console.log(line);
  console.log(`  of which the full sync request alone (service, transfer, JSON): median ${req[Math.floor(req.length / 2)].toFixed(0)} ms`);
  mkdirSync(join(ROOT, 'bench/results'), { recursive: true });
  writeFileSync(join(ROOT, 'bench/results/vault-open.json'), JSON.stringify({ items: ITEMS, figures, syncRequestOnly: requestOnly }, null, 2));
});
