// Uploading imports into the real service through the vault state: batches, progress,
// duplicates, targets, failures and the final sync.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MemoryTokenStorage, VaultApiClient } from '../../api';
import { VaultEngine, type EngineApi } from '../engine';
import { detectDuplicates, refFromPlain } from '../search';
import { testPlatform } from '../../testing/fake-platform';
import { startServer, type RunningServer } from '../../testing/server';
import { parseImport } from './parse';
import type { ImportProgress, ImportTarget, ParseResult } from './types';

let server: RunningServer;

beforeAll(async () => {
  server = await startServer();
});

afterAll(async () => {
  await server?.stop();
});

/** Counts item creations and how many are in flight at once; the requests go through unchanged. */
function instrumented(inner: VaultApiClient, hideVaultKeys: boolean) {
  const stats = { inFlight: 0, maxInFlight: 0, creates: 0 };
  const api = new Proxy(inner, {
    get(target, prop, receiver) {
      const value = Reflect.get(target, prop, receiver);
      if (prop === 'createItem') {
        return async (body: { vaultId: string; category: string; contentCt: string }) => {
          stats.creates++;
          stats.inFlight++;
          stats.maxInFlight = Math.max(stats.maxInFlight, stats.inFlight);
          try {
            return await target.createItem(body);
          } finally {
            stats.inFlight--;
          }
        };
      }
      if (prop === 'syncV2' && hideVaultKeys) {
        // As a device sees it before anyone has delivered the shared vaults' keys to it.
        return async (body: Parameters<VaultApiClient['syncV2']>[0]) => {
          const answer = await target.syncV2(body);
          for (const org of answer.orgs) {
            for (const vault of org.vaults) delete (vault as { keySealed?: string }).keySealed;
          }
          return answer;
        };
      }
      return typeof value === 'function' ? value.bind(target) : value;
    },
  }) as VaultApiClient;
  return { api: api as EngineApi, stats };
}

let accounts = 0;
const PASSWORD = 'correct horse battery staple';

/** An engine on a fresh client; `hideVaultKeys` makes sync answers omit shared vaults' keys. */
function newEngine(opts: { hideVaultKeys?: boolean } = {}) {
  const tokens = new MemoryTokenStorage();
  const inner = new VaultApiClient({ baseUrl: server.url, storage: tokens });
  const wire = instrumented(inner, opts.hideVaultKeys ?? false);
  const engine = new VaultEngine({
    api: wire.api,
    tokenStorage: tokens,
    platform: testPlatform().platform,
    isDesktop: () => false,
    lockBridge: async () => () => {},
  });
  return { engine, ...wire };
}

async function unlockedEngine() {
  const e = newEngine();
  const email = `import-${process.pid}-${accounts++}@example.org`;
  const { secretKey } = await e.engine.register(email, PASSWORD);
  return { ...e, email, secretKey };
}

function csvOf(rows: number, from = 0, folder = ''): string {
  const lines = [
    'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp',
  ];
  for (let i = from; i < from + rows; i++) {
    lines.push(`${folder},,login,Site ${i},,,0,https://site${i}.example.com,user${i},pw${i},`);
  }
  return lines.join('\n');
}

const newVault = (name: string): ImportTarget => ({ kind: 'new', name });

describe('importItems', () => {
  it('uploads 60 items with at most 25 in flight, reporting progress as each one is answered', async () => {
    const { engine, stats } = await unlockedEngine();
    const parse = parseImport('bitwarden-csv', csvOf(60));
    const progress: ImportProgress[] = [];
    const before = engine.getState().data.vaults.length;

    const report = await engine.importItems(
      parse,
      { __root__: newVault('Bitwarden Import') },
      new Set(),
      (p) => progress.push({ ...p }),
    );

    expect(progress).toEqual(
      Array.from({ length: 60 }, (_, i) => ({
        done: i + 1,
        total: 60,
        currentVault: 'Bitwarden Import',
      })),
    );
    expect(stats.maxInFlight).toBe(25);
    expect([report.imported, report.skipped, report.failed]).toEqual([60, 0, 0]);
    expect(report.results.every((r) => r.status === 'imported' && r.category === 'login')).toBe(
      true,
    );
    expect(new Set(report.results.map((r) => r.title)).size).toBe(60);
    expect(report.createdVaultIds).toHaveLength(1);

    // The final sync brought the new vault and every item in, decrypted with their real ids.
    const { vaults, items } = engine.getState().data;
    expect(vaults).toHaveLength(before + 1);
    const vault = vaults.find((v) => v.id === report.createdVaultIds[0])!;
    expect([vault.name, vault.position]).toEqual(['Bitwarden Import', before]);
    const imported = items.filter((i) => i.vaultId === vault.id);
    expect(imported).toHaveLength(60);
    const site7 = imported.find((i) => i.plain.overview.title === 'Site 7')!;
    const source = parse.vaults[0].items.find((i) => i.plain.overview.title === 'Site 7')!;
    expect(site7.plain).toEqual(source.plain);
    expect(site7.category).toBe('login');
  });

  it('skips exactly the items detectDuplicates reported, and imports into an existing vault', async () => {
    const { engine, stats } = await unlockedEngine();
    const first = await engine.importItems(
      parseImport('bitwarden-csv', csvOf(30)),
      { __root__: newVault('First') },
      new Set(),
    );
    expect(first.imported).toBe(30);

    // Twenty of the thirty again, plus ten new ones, into the vault created above.
    const again = parseImport('bitwarden-csv', csvOf(30, 10));
    const existing = engine
      .getState()
      .data.items.filter((i) => !i.deletedAt)
      .map((i) => refFromPlain(i.id, i.plain));
    const duplicates = detectDuplicates(
      again.vaults.flatMap((v) => v.items),
      existing,
    );
    expect(duplicates).toHaveLength(20);
    const skip = new Set(duplicates.map((d) => d.dedupeKey));
    const progress: ImportProgress[] = [];
    const createsBefore = stats.creates;
    const vaultCount = engine.getState().data.vaults.length;

    const report = await engine.importItems(
      again,
      { __root__: { kind: 'existing', vaultId: first.createdVaultIds[0] } },
      skip,
      (p) => progress.push({ ...p }),
    );

    expect([report.imported, report.skipped, report.failed]).toEqual([10, 20, 0]);
    expect(report.createdVaultIds).toEqual([]);
    expect(stats.creates - createsBefore).toBe(10);
    expect(report.results.slice(0, 20)).toEqual(
      duplicates.map((d) => ({
        title: d.title,
        category: 'login',
        status: 'skipped',
        reason: 'Duplicate (skipped by you)',
      })),
    );
    // The skipped twenty at once, then each upload as it is answered.
    expect(progress.map((p) => p.done)).toEqual([
      20,
      ...Array.from({ length: 10 }, (_, i) => 21 + i),
    ]);
    expect(engine.getState().data.vaults).toHaveLength(vaultCount);
    expect(
      engine.getState().data.items.filter((i) => i.vaultId === first.createdVaultIds[0]),
    ).toHaveLength(40);
  });

  it('counts a vault without a target as skipped and goes on with the next', async () => {
    const { engine } = await unlockedEngine();
    const csv = [
      'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp',
      'Old,,login,A,,,0,,,,',
      'Old,,note,B,text,,0,,,,',
      'Keep,,login,C,,,0,,,,',
    ].join('\n');
    const progress: ImportProgress[] = [];
    const report = await engine.importItems(
      parseImport('bitwarden-csv', csv),
      new Map([['Keep', newVault('Keep')]]),
      new Set(),
      (p) => progress.push({ ...p }),
    );
    expect(report.results).toEqual([
      { title: 'A', category: 'login', status: 'skipped', reason: 'No target vault selected' },
      {
        title: 'B',
        category: 'secure-note',
        status: 'skipped',
        reason: 'No target vault selected',
      },
      { title: 'C', category: 'login', status: 'imported' },
    ]);
    expect(progress).toEqual([
      { done: 2, total: 3, currentVault: 'Old' },
      { done: 3, total: 3, currentVault: 'Keep' },
    ]);
    expect(engine.getState().data.vaults.map((v) => v.name)).toContain('Keep');
    expect(engine.getState().data.vaults.map((v) => v.name)).not.toContain('Old');
  });

  it('reports an item the service refuses and imports the rest', async () => {
    const { engine } = await unlockedEngine();
    // One item carries a note far larger than the service accepts in one request.
    const rows = csvOf(5).split('\n');
    rows[3] = rows[3].replace(',,,0,', `,${'n'.repeat(2 * 1024 * 1024)},,0,`);
    const parse = parseImport('bitwarden-csv', rows.join('\n'));
    expect(parse.summary.totalItems).toBe(5);

    const report = await engine.importItems(parse, { __root__: newVault('Partly') }, new Set());

    expect([report.imported, report.failed]).toEqual([4, 1]);
    const failed = report.results.find((r) => r.status === 'failed')!;
    expect(failed.title).toBe('Site 2');
    expect(failed.reason).toEqual(expect.any(String));
    expect(failed.reason).not.toBe('');
    const vaultId = report.createdVaultIds[0];
    expect(engine.getState().data.items.filter((i) => i.vaultId === vaultId)).toHaveLength(4);
  });

  it('fails as a whole for an unknown target vault, keeping what was already uploaded', async () => {
    const { engine } = await unlockedEngine();
    const parse: ParseResult = parseImport(
      'bitwarden-csv',
      csvOf(3, 0, 'A') + '\n' + csvOf(2, 3, 'B').split('\n').slice(1).join('\n'),
    );
    await expect(
      engine.importItems(
        parse,
        { A: newVault('A'), B: { kind: 'existing', vaultId: 'no-such-vault' } },
        new Set(),
      ),
    ).rejects.toThrow('Vault not found');
    await engine.sync();
    const a = engine.getState().data.vaults.find((v) => v.name === 'A')!;
    expect(engine.getState().data.items.filter((i) => i.vaultId === a.id)).toHaveLength(3);
  });

  it('fails as a whole when the target vault is still waiting for its key', async () => {
    const owner = await unlockedEngine();
    const { orgId } = await owner.engine.createOrg('Acme', 'company');
    const shared = await owner.engine.createOrgVault(orgId, 'Shared');

    const device = newEngine({ hideVaultKeys: true });
    await device.engine.unlock(owner.email, PASSWORD, owner.secretKey);
    const vault = device.engine.getState().data.vaults.find((v) => v.id === shared.id)!;
    expect(vault.awaitingKey).toBe(true);
    const vaultsBefore = device.engine.getState().data.vaults.length;

    await expect(
      device.engine.importItems(
        parseImport('bitwarden-csv', csvOf(3)),
        { __root__: { kind: 'existing', vaultId: shared.id } },
        new Set(),
      ),
    ).rejects.toThrow(/^Vault key not available \(awaiting key delivery\)$/);
    expect(device.stats.creates).toBe(0);
    expect(device.engine.getState().data.vaults).toHaveLength(vaultsBefore);
  });

  it('refuses to run while locked', async () => {
    const { engine } = await unlockedEngine();
    engine.lock();
    await expect(
      engine.importItems(
        parseImport('bitwarden-csv', csvOf(1)),
        { __root__: newVault('X') },
        new Set(),
      ),
    ).rejects.toThrow('Locked');
  });
});
