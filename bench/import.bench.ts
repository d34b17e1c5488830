// Import benchmarks. Run: cd web && npx vitest run --config ../bench/import.vitest.config.ts
// (or `make bench`). Figures are printed and written to bench/results/import.json.
//
// - parseImport of a 10,000-row Bitwarden CSV and of a 10,000-item .1pux, in Chromium, on the
//   same minified bundle the pages ship;
// - importItems of 1,000 items into the real service on loopback, final sync included.
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';
import { zipSync, strToU8 } from 'fflate';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { afterAll, describe, expect, it } from 'vitest';
import { MemoryTokenStorage, VaultApiClient } from '../web/api';
import { startServer } from '../web/testing/server';
import { VaultEngine } from '../web/vault/engine';
import { parseImport } from '../web/vault/import';
import { testPlatform } from '../web/testing/fake-platform';

const ROOT = resolve(import.meta.dirname, '..');
const WEB = join(ROOT, 'web');
const RESULTS = join(ROOT, 'bench/results');
const ROWS = 10_000;
const RUNS = 11;

const figures: Record<string, unknown> = {};

afterAll(() => {
  mkdirSync(RESULTS, { recursive: true });
  writeFileSync(join(RESULTS, 'import.json'), JSON.stringify(figures, null, 2));
});

function bitwardenCsv(rows: number): string {
  const lines = [
    'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp',
  ];
  for (let i = 0; i < rows; i++) {
    const folder = ['', 'Work', 'Personal', 'Finance'][i % 4];
    const type = i % 10 === 0 ? 'note' : i % 25 === 0 ? 'card' : 'login';
    const notes = i % 3 === 0 ? `"Line one of ${i}, with a comma\nline two ""quoted"""` : '';
    const fields =
      i % 5 === 0 ? `"PIN: ${1000 + (i % 9000)}\nRecovery email: u${i}@example.org"` : '';
    const totp = i % 7 === 0 ? `otpauth://totp/Site${i}?secret=JBSWY3DPEHPK3PXP&issuer=Site` : '';
    lines.push(
      `${folder},${i % 11 === 0 ? 1 : ''},${type},Site ${i},${notes},${fields},0,https://site${i}.example.com/login,user${i}@example.org,pw-${i}-${'x'.repeat(12)},${totp}`,
    );
  }
  return lines.join('\n') + '\n';
}

function onePuxArchive(items: number): Uint8Array {
  const codes = ['001', '002', '003', '004', '005', '101', '106', '110', '111', '114'];
  const vaults = [0, 1, 2, 3].map((v) => ({
    attrs: { uuid: `vault-uuid-${v}`, name: `Vault ${v}` },
    items: [] as unknown[],
  }));
  for (let i = 0; i < items; i++) {
    vaults[i % 4].items.push({
      uuid: `item-${i}`,
      favIndex: i % 13 === 0 ? 1 : 0,
      createdAt: 1_600_000_000 + i,
      updatedAt: 1_700_000_000 + i,
      state: 'active',
      categoryUuid: codes[i % codes.length],
      overview: {
        title: `Item ${i}`,
        url: `https://site${i}.example.com`,
        urls: [{ label: '', url: `https://site${i}.example.com`, primary: true }],
        tags: ['imported', `group-${i % 5}`],
      },
      details: {
        loginFields: [
          {
            value: `user${i}`,
            name: 'username',
            fieldType: 'T',
            designation: 'username',
          },
          {
            value: `pw-${i}`,
            name: 'password',
            fieldType: 'P',
            designation: 'password',
          },
        ],
        notesPlain: i % 3 === 0 ? `Notes for item ${i}` : '',
        sections: [
          {
            title: 'Details',
            name: 'details',
            fields: [
              {
                title: 'PIN',
                id: 'pin',
                value: { concealed: String(1000 + (i % 9000)) },
              },
              {
                title: 'Expiry',
                id: 'expiry',
                value: { monthYear: 202701 + (i % 12) },
              },
              {
                title: 'Email',
                id: 'email',
                value: { email: { email_address: `u${i}@x.org` } },
              },
              {
                title: 'Since',
                id: 'since',
                value: { date: 1_500_000_000 + i },
              },
              {
                title: 'Address',
                id: 'address',
                value: {
                  address: {
                    street: `${i} Main St`,
                    city: 'Town',
                    zip: '12345',
                    country: 'us',
                  },
                },
              },
            ],
          },
        ],
      },
    });
  }
  const data = JSON.stringify({
    accounts: [{ attrs: { name: 'Bench' }, vaults }],
  });
  return zipSync({
    'export.attributes': strToU8('{"version":3}'),
    'export.data': strToU8(data),
  });
}

async function browserBundle(): Promise<string> {
  const out = await build({
    configFile: false,
    root: WEB,
    logLevel: 'silent',
    build: {
      write: false,
      minify: true,
      lib: {
        entry: join(WEB, 'vault/import/index.ts'),
        formats: ['iife'],
        name: 'QuilloxImport',
      },
    },
  });
  const outputs = (Array.isArray(out) ? out : [out]) as {
    output: { type: string; code?: string }[];
  }[];
  const chunk = outputs[0].output.find((o) => o.type === 'chunk');
  if (!chunk?.code) throw new Error('no bundle produced');
  return chunk.code;
}

const stats = (ms: number[]) => {
  const sorted = [...ms].sort((a, b) => a - b);
  return {
    // On a shared machine the fastest run is the best estimate of the unloaded cost.
    minMs: Math.round(sorted[0]),
    firstMs: Math.round(ms[0]),
    medianMs: Math.round(sorted[Math.floor(sorted.length / 2)]),
    maxMs: Math.round(sorted[sorted.length - 1]),
  };
};

describe('import benchmarks', () => {
  it('parseImport in Chromium', async () => {
    const bundle = await browserBundle();
    const csv = bitwardenCsv(ROWS);
    const pux = onePuxArchive(ROWS);
    const browser = await chromium.launch({
      executablePath: process.env.QUILLOX_CHROMIUM ?? '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--disable-gpu',
      ],
    });
    try {
      const page = await browser.newPage();
      await page.setContent('<!doctype html><title>import bench</title>');
      await page.addScriptTag({ content: bundle });
      const result = await page.evaluate(
        async ({ csv, puxB64, runs }) => {
          const api = (
            globalThis as unknown as {
              QuilloxImport: {
                parseImport: (s: string, c: unknown) => { summary: { totalItems: number } };
              };
            }
          ).QuilloxImport;
          const pux = Uint8Array.from(atob(puxB64), (c) => c.charCodeAt(0));
          const time = (source: string, content: unknown) => {
            const ms: number[] = [];
            let items = 0;
            for (let r = 0; r < runs; r++) {
              const t0 = performance.now();
              items = api.parseImport(source, content).summary.totalItems;
              ms.push(performance.now() - t0);
            }
            return { ms, items };
          };
          return {
            csv: time('bitwarden-csv', csv),
            pux: time('1pux', pux),
          };
        },
        { csv, puxB64: Buffer.from(pux).toString('base64'), runs: RUNS },
      );
      const browserVersion = browser.version();
      figures.parseBitwardenCsv = {
        rows: ROWS,
        bytes: csv.length,
        items: result.csv.items,
        ...stats(result.csv.ms),
        goalMs: 200,
        browser: browserVersion,
        loadAverage: loadavg()[0],
      };
      figures.parse1pux = {
        items: result.pux.items,
        archiveBytes: pux.length,
        ...stats(result.pux.ms),
        goalMs: 1000,
        browser: browserVersion,
        loadAverage: loadavg()[0],
      };
      console.log('parseImport bitwarden-csv', figures.parseBitwardenCsv);
      console.log('parseImport 1pux', figures.parse1pux);
      expect(result.csv.items).toBe(ROWS);
      expect(result.pux.items).toBe(ROWS);
    } finally {
      await browser.close();
    }
  });

  it('importItems of 1,000 items into the real service', async () => {
    const server = await startServer();
    try {
      const tokens = new MemoryTokenStorage();
      const engine = new VaultEngine({
        api: new VaultApiClient({ baseUrl: server.url, storage: tokens }),
        tokenStorage: tokens,
        platform: testPlatform().platform,
        isDesktop: () => false,
        lockBridge: async () => () => {},
      });
      await engine.register('bench@example.org', 'correct horse battery staple');
      const parse = parseImport('bitwarden-csv', bitwardenCsv(1000));
      const targets = Object.fromEntries(
        parse.vaults.map((v) => [v.sourceId, { kind: 'new' as const, name: v.name }]),
      );
      let reports = 0;
      const t0 = performance.now();
      const report = await engine.importItems(parse, targets, new Set(), () => reports++);
      const ms = performance.now() - t0;
      const synced = engine.getState().data.items.length;
      figures.importItems = {
        items: 1000,
        vaults: parse.vaults.length,
        imported: report.imported,
        failed: report.failed,
        progressReports: reports,
        itemsAfterSync: synced,
        totalMs: Math.round(ms),
        goalMs: 10_000,
        loadAverage: loadavg()[0],
      };
      console.log('importItems', figures.importItems);
      expect(report.imported).toBe(1000);
      expect(synced).toBe(1000);
    } finally {
      await server.stop();
    }
  });
});
