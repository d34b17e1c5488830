// The import runner's own rules, driven through its dependency seam where the real service
// cannot be made to behave on demand: a target whose key has not been delivered, items that
// settle out of order, and failures that are not errors.
import { describe, expect, it } from 'vitest';
import { parseImport } from './parse';
import { runImport, type ImportDeps } from './run';

const AWAITING = 'Vault key not available (awaiting key delivery)';

function csv(rows: [folder: string, name: string][]) {
  return [
    'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp',
    ...rows.map(([folder, name]) => `${folder},,login,${name},,,0,,,,`),
  ].join('\n');
}

/** A vault state with one readable vault "ok" and one shared vault still waiting for its key. */
function deps(overrides: Partial<ImportDeps> = {}) {
  const calls: string[] = [];
  let seq = 0;
  const base: ImportDeps = {
    hasKeyset: () => true,
    existingVault: (id) => {
      if (id === 'awaiting') throw new Error(AWAITING);
      return { id, key: new Uint8Array(32) };
    },
    createVault: async (name) => {
      calls.push(`createVault ${name}`);
      return { id: `v-${name}`, key: new Uint8Array(32) };
    },
    encryptPlain: (plain, _key, itemId, vaultId) => `${vaultId}/${itemId}/${plain.overview.title}`,
    createItem: async (body) => {
      calls.push(`createItem ${body.contentCt}`);
      return { id: `i${++seq}`, version: 1 };
    },
    updateItem: async (itemId, body, ifMatch) => {
      calls.push(`updateItem ${itemId} ${body.contentCt} v${ifMatch}`);
      return {};
    },
    sync: async () => {
      calls.push('sync');
    },
  };
  return { deps: { ...base, ...overrides }, calls };
}

describe('runImport', () => {
  it('creates with the placeholder id, then rebinds to the real id with its version', async () => {
    const { deps: d, calls } = deps();
    await runImport(
      d,
      parseImport('bitwarden-csv', csv([['', 'A']])),
      { __root__: { kind: 'new', name: 'N' } },
      new Set(),
    );
    expect(calls).toEqual([
      'createVault N',
      'createItem v-N/new/A',
      'updateItem i1 v-N/i1/A v1',
      'sync',
    ]);
  });

  it('fails as a whole on a target still waiting for its key, after earlier vaults uploaded', async () => {
    const { deps: d, calls } = deps();
    const parse = parseImport(
      'bitwarden-csv',
      csv([
        ['One', 'A'],
        ['Two', 'B'],
      ]),
    );
    await expect(
      runImport(
        d,
        parse,
        { One: { kind: 'new', name: 'One' }, Two: { kind: 'existing', vaultId: 'awaiting' } },
        new Set(),
      ),
    ).rejects.toThrow(AWAITING);
    expect(calls.filter((c) => c.startsWith('createItem'))).toEqual(['createItem v-One/new/A']);
    expect(calls).not.toContain('sync');
  });

  it('fails as a whole when creating a target vault fails', async () => {
    const { deps: d } = deps({
      createVault: async () => {
        throw new Error('Vault quota reached');
      },
    });
    await expect(
      runImport(
        d,
        parseImport('bitwarden-csv', csv([['', 'A']])),
        { __root__: { kind: 'new', name: 'N' } },
        new Set(),
      ),
    ).rejects.toThrow('Vault quota reached');
  });

  it('lists results in the order items settle and reports failures with their reason', async () => {
    const delays: Record<string, number> = { A: 30, B: 0, C: 15 };
    const { deps: d } = deps({
      createItem: async (body) => {
        const title = body.contentCt.split('/').pop()!;
        await new Promise((r) => setTimeout(r, delays[title]));
        if (title === 'C') throw new Error('Payload too large');
        if (title === 'B') throw 'not an error';
        return { id: `id-${title}`, version: 3 };
      },
    });
    const progress: [number, number][] = [];
    const report = await runImport(
      d,
      parseImport(
        'bitwarden-csv',
        csv([
          ['', 'A'],
          ['', 'B'],
          ['', 'C'],
        ]),
      ),
      { __root__: { kind: 'new', name: 'N' } },
      new Set(),
      (p) => progress.push([p.done, p.total]),
    );
    // One report per answer, failures included, counting up in the order they came.
    expect(progress).toEqual([
      [1, 3],
      [2, 3],
      [3, 3],
    ]);
    expect(report.results).toEqual([
      { title: 'B', category: 'login', status: 'failed', reason: 'Unknown error' },
      { title: 'C', category: 'login', status: 'failed', reason: 'Payload too large' },
      { title: 'A', category: 'login', status: 'imported' },
    ]);
    expect([report.imported, report.skipped, report.failed]).toEqual([1, 0, 2]);
  });

  it('starts the next upload as one is answered, never more than 25 in flight', async () => {
    // The first item's creation is answered only once the 26th has started (or after a while,
    // so that batches that wait for their slowest item fail here instead of hanging).
    let release = () => {};
    const held = new Promise<void>((r) => (release = r));
    let inFlight = 0;
    let most = 0;
    const { deps: d } = deps({
      createItem: async (body) => {
        const title = body.contentCt.split('/').pop()!;
        most = Math.max(most, ++inFlight);
        if (title === 'Item 0') await Promise.race([held, new Promise((r) => setTimeout(r, 1000))]);
        if (title === 'Item 25') release();
        return { id: `id-${title}`, version: 1 };
      },
      updateItem: async () => {
        inFlight--;
        return {};
      },
    });
    const names = Array.from({ length: 40 }, (_, i) => ['', `Item ${i}`] as [string, string]);
    const progress: number[] = [];
    const report = await runImport(
      d,
      parseImport('bitwarden-csv', csv(names)),
      { __root__: { kind: 'new', name: 'N' } },
      new Set(),
      (p) => progress.push(p.done),
    );
    expect(most).toBe(25);
    expect(report.imported).toBe(40);
    // The straggler settles last: the other 39 and their progress steps came before it.
    const titles = report.results.map((r) => r.title);
    expect(titles.at(-1)).toBe('Item 0');
    expect(new Set(titles).size).toBe(40);
    expect(progress).toEqual(Array.from({ length: 40 }, (_, i) => i + 1));
  });

  it('still returns the report when the final sync fails', async () => {
    const { deps: d } = deps({
      sync: async () => {
        throw new Error('offline');
      },
    });
    const report = await runImport(
      d,
      parseImport('bitwarden-csv', csv([['', 'A']])),
      { __root__: { kind: 'new', name: 'N' } },
      new Set(),
    );
    expect(report.imported).toBe(1);
  });

  it('carries the parse summary attachment count into the report', async () => {
    const { deps: d } = deps();
    const parse = parseImport('bitwarden-csv', csv([['', 'A']]));
    parse.summary.skippedAttachmentCount = 7;
    const report = await runImport(d, parse, {}, new Set());
    expect(report.skippedAttachments).toBe(7);
    expect(report.skipped).toBe(1);
  });
});
