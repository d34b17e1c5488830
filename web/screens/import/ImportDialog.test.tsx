// @vitest-environment jsdom
// The import dialog over a real engine whose import step each case replaces: the steps, what the
// preview counts, what reaches importItems, and that closing starts the next opening clean.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { fixture } from '../../testing/import-fixtures';
import { mountOverEngine, seedState } from '../../testing/vault-screen';
import type {
  DecryptedItem,
  DecryptedVault,
  ImportProgress,
  ImportReport,
  ImportTarget,
  ParseResult,
} from '../../vault';
import { parseImport } from '../../vault';
import { ImportDialog, RESET_DELAY_MS } from './ImportDialog';

const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock('../notifications', () => ({ toast }));

afterEach(() => {
  cleanup();
  vi.clearAllMocks();
  vi.useRealTimers();
});

const VAULT: DecryptedVault = {
  id: 'v-home',
  name: 'Home',
  position: 0,
  revision: 1,
  key: new Uint8Array(32),
  nameCt: '',
  keyWrapped: null,
  source: 'personal',
  orgId: null,
  orgName: null,
  permission: null,
  awaitingKey: false,
};

interface ImportCall {
  parse: ParseResult;
  targets: Record<string, ImportTarget>;
  skip: Set<string>;
}

function mountDialog({
  items = [] as DecryptedItem[],
  importer = async (
    parse: ParseResult,
    _t: unknown,
    skip: ReadonlySet<string>,
    progress?: (p: ImportProgress) => void,
  ): Promise<ImportReport> => {
    const total = parse.summary.totalItems;
    progress?.({ done: total, total, currentVault: 'Home' });
    return {
      imported: total - skip.size,
      skipped: skip.size,
      failed: 0,
      results: [],
      createdVaultIds: [],
      skippedAttachments: 0,
    };
  },
  open = true,
  onClose = vi.fn(),
} = {}) {
  const calls: ImportCall[] = [];
  const ui = (o: boolean) => <ImportDialog open={o} onClose={onClose} />;
  const mounted = mountOverEngine(ui(open), {
    prepare: (engine) => {
      seedState(engine, { data: { ...engine.getState().data, vaults: [VAULT], items } });
      engine.importItems = async (parse, targets, skip, progress) => {
        calls.push({
          parse,
          targets: { ...(targets as Record<string, ImportTarget>) },
          skip: new Set(skip),
        });
        return importer(parse, targets, skip, progress);
      };
    },
  });
  return { ...mounted, calls, onClose, reopen: (o: boolean) => mounted.rerender(ui(o)) };
}

function chooseFile(name: string, content: string, type = 'text/csv') {
  const input = screen.getByTestId('import-file-input');
  fireEvent.change(input, { target: { files: [new File([content], name, { type })] } });
}

async function toPreview(source: string, csv: string) {
  fireEvent.click(screen.getByRole('button', { name: new RegExp(`^${source}`) }));
  chooseFile('export.csv', csv);
  await screen.findByRole('heading', { name: 'Review what will be imported' });
}

const figure = (label: string) => screen.getByTestId(`figure-${label}`).firstChild!.textContent;

describe('choosing a file', () => {
  it('lists the sources in order and names the expected file', () => {
    mountDialog();
    const names = ['1Password', 'Bitwarden', 'LastPass', 'Generic CSV'];
    const cards = screen
      .getAllByRole('button')
      .filter((b) => names.some((n) => b.textContent?.startsWith(n)));
    expect(cards.map((c) => names.find((n) => c.textContent!.startsWith(n)))).toEqual(names);
    fireEvent.click(cards[0]);
    screen.getByRole('heading', { name: 'Import from 1Password' });
    screen.getByText('or click to browse. Expecting .1pux');
    expect(screen.getByTestId('import-file-input').getAttribute('accept')).toBe(
      '.1pux,application/zip',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    screen.getByText('Choose where you are importing from.');
  });

  it('stays on the file step for a header-only CSV', async () => {
    mountDialog();
    fireEvent.click(screen.getByRole('button', { name: /^Bitwarden/ }));
    chooseFile(
      'empty.csv',
      'folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n',
    );
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('No items found in that file.'));
    screen.getByRole('heading', { name: 'Import from Bitwarden' });
  });

  it("gives the parser's message for a damaged archive", async () => {
    mountDialog();
    fireEvent.click(screen.getByRole('button', { name: /^1Password/ }));
    chooseFile('broken.1pux', 'PK\u0003\u0004 not really', 'application/zip');
    await waitFor(() => expect(toast.error).toHaveBeenCalled());
    expect(toast.error.mock.calls[0][0]).not.toBe('');
    screen.getByRole('heading', { name: 'Import from 1Password' });
  });

  it('reads a dropped file like a chosen one', async () => {
    mountDialog();
    fireEvent.click(screen.getByRole('button', { name: /^Bitwarden/ }));
    const zone = screen.getByRole('button', { name: /Drop your Bitwarden export here/ });
    const file = new File([fixture('bitwarden.csv')], 'bw.csv', { type: 'text/csv' });
    fireEvent.dragEnter(zone, { dataTransfer: { files: [file] } });
    expect(zone.getAttribute('data-dragging')).toBe('true');
    fireEvent.drop(zone, { dataTransfer: { files: [file] } });
    await screen.findByRole('heading', { name: 'Review what will be imported' });
  });
});

describe('preview, mapping and import', () => {
  const csv = fixture('bitwarden.csv');
  const parsed = parseImport('bitwarden-csv', csv);
  const firstItem = parsed.vaults.flatMap((v) => v.items)[0];
  const duplicate = {
    id: 'x1',
    vaultId: VAULT.id,
    category: firstItem.category,
    version: 1,
    revision: 1,
    deletedAt: null,
    plain: firstItem.plain,
  } as unknown as DecryptedItem;

  it('counts what it found and imports into new vaults by default, skipping duplicates', async () => {
    const { calls } = mountDialog({ items: [duplicate] });
    await toPreview('Bitwarden', csv);
    expect(figure('Items')).toBe(String(parsed.summary.totalItems));
    expect(figure('Vaults')).toBe(String(parsed.vaults.length));
    expect(figure('Duplicates')).toBe('1');
    screen.getByText('Skip 1 item that look like duplicates of what you already have.');
    fireEvent.click(screen.getByRole('button', { name: 'Choose vaults' }));
    screen.getByRole('heading', { name: 'Choose where each vault lands' });
    await act(async () =>
      fireEvent.click(
        screen.getByRole('button', { name: `Import ${parsed.summary.totalItems} items` }),
      ),
    );
    await screen.findByText('Import complete');
    expect(calls).toHaveLength(1);
    expect([...calls[0].skip]).toEqual([firstItem.dedupeKey]);
    for (const v of parsed.vaults)
      expect(calls[0].targets[v.sourceId]).toEqual({ kind: 'new', name: v.name });
    expect(figure('Skipped')).toBe('1');
  });

  it('imports duplicates when the box is unchecked, into a chosen existing vault', async () => {
    const { calls } = mountDialog({ items: [duplicate] });
    await toPreview('Bitwarden', csv);
    fireEvent.click(screen.getByRole('checkbox'));
    fireEvent.click(screen.getByRole('button', { name: 'Choose vaults' }));
    const select = screen.getByLabelText(parsed.vaults[0].name) as HTMLSelectElement;
    expect(Array.from(select.options).map((o) => o.textContent)).toEqual([
      `New vault: ${parsed.vaults[0].name}`,
      'Into: Home',
    ]);
    fireEvent.change(select, { target: { value: VAULT.id } });
    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: /^Import \d+ items$/ })),
    );
    await screen.findByText('Import complete');
    expect(calls[0].skip.size).toBe(0);
    expect(calls[0].targets[parsed.vaults[0].sourceId]).toEqual({
      kind: 'existing',
      vaultId: VAULT.id,
    });
  });

  it('returns to the mapping step with the message when the import fails as a whole', async () => {
    mountDialog({
      importer: async () => {
        throw new Error('The vault Home is waiting for its key.');
      },
    });
    await toPreview('Bitwarden', csv);
    fireEvent.click(screen.getByRole('button', { name: 'Choose vaults' }));
    await act(async () =>
      fireEvent.click(screen.getByRole('button', { name: /^Import \d+ items$/ })),
    );
    expect(toast.error).toHaveBeenCalledWith('The vault Home is waiting for its key.');
    screen.getByRole('heading', { name: 'Choose where each vault lands' });
  });

  it('shows progress while importing and lists at most 20 failures', async () => {
    let progress: (p: ImportProgress) => void = () => undefined;
    let finish: (r: ImportReport) => void = () => undefined;
    mountDialog({
      importer: (_p, _t, _s, onProgress) => {
        progress = onProgress!;
        return new Promise((r) => (finish = r));
      },
    });
    await toPreview('Bitwarden', csv);
    fireEvent.click(screen.getByRole('button', { name: 'Choose vaults' }));
    act(() => fireEvent.click(screen.getByRole('button', { name: /^Import \d+ items$/ })));
    await screen.findByText('Encrypting and uploading…');
    // Reports within one frame show as the latest of them.
    act(() => {
      progress({ done: 0, total: 3, currentVault: 'Home' });
      progress({ done: 1, total: 3, currentVault: 'Work' });
    });
    await waitFor(() =>
      expect(screen.getByTestId('import-progress-count').textContent).toBe('1 / 3'),
    );
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('33');
    screen.getByText('Work');
    const results = Array.from({ length: 25 }, (_, i) => ({
      title: `T${i}`,
      category: 'login',
      status: 'failed' as const,
      reason: 'refused',
    }));
    await act(async () =>
      finish({
        imported: 0,
        skipped: 0,
        failed: 25,
        results,
        createdVaultIds: [],
        skippedAttachments: 1,
      }),
    );
    screen.getByText('25 items could not be imported');
    screen.getByText('1 file attachment was not imported (file names kept on the items).');
    const list = screen.getByText('25 items could not be imported').closest('details')!;
    expect(within(list).getAllByRole('listitem')).toHaveLength(20);
    within(list).getByText('T0: refused');
  });
});

it('starts at the source step again once closed, even mid-import', async () => {
  const { reopen, calls } = mountDialog({ importer: () => new Promise(() => undefined) });
  await toPreview('Bitwarden', fixture('bitwarden.csv'));
  fireEvent.click(screen.getByRole('button', { name: 'Choose vaults' }));
  act(() => fireEvent.click(screen.getByRole('button', { name: /^Import \d+ items$/ })));
  await screen.findByText('Encrypting and uploading…');
  reopen(false);
  await act(async () => {
    await new Promise((r) => setTimeout(r, RESET_DELAY_MS + 50));
  });
  reopen(true);
  await screen.findByText('Choose where you are importing from.');
  expect(calls).toHaveLength(1);
});

it('starts at the source step when reopened before the delayed reset has run', async () => {
  const { reopen } = mountDialog({ importer: () => new Promise(() => undefined) });
  await toPreview('Bitwarden', fixture('bitwarden.csv'));
  reopen(false);
  reopen(true);
  await screen.findByText('Choose where you are importing from.');
  // The reset that was due does not fire later and throw away what the user does next.
  fireEvent.click(screen.getByRole('button', { name: /^Bitwarden/ }));
  await act(async () => {
    await new Promise((r) => setTimeout(r, RESET_DELAY_MS + 50));
  });
  expect(screen.queryByText('Choose where you are importing from.')).toBeNull();
});
