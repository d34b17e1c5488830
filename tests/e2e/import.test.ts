// The import dialog against the real service: every source through the file picker or a drop,
// duplicates skipped exactly when asked, merging into an existing vault, a vault still waiting for
// its key as a target, wrong files, the live progress of a 1,000-row file, and closing mid-import.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startE2E, type E2E } from './lib/harness';
import { button, createAccount, signIn, trackErrors, type NodeAccount } from './lib/main';
import {
  BITWARDEN_HEADER,
  bitwardenCsv,
  CSV_FIXTURES,
  onePux,
  PNG_BYTES,
} from './lib/import-files';
import { checkScreen } from './lib/screens';

let e2e: E2E;
let errors: string[][] = [];
let accounts = 0;

beforeAll(async () => {
  e2e = await startE2E();
});

afterAll(async () => {
  await e2e?.close();
});

afterEach(() => {
  const seen = errors.flat();
  errors = [];
  expect(seen, 'page errors and console errors').toEqual([]);
});

const uniqueEmail = (tag: string) => `${tag}-${Date.now()}-${++accounts}@example.com`;

async function signedIn(account: NodeAccount): Promise<Page> {
  const page = await e2e.newPage();
  errors.push(trackErrors(page));
  await page.goto(e2e.url('/'));
  await signIn(page, account.email, account.secretKey);
  await page.getByRole('heading', { name: 'All Items', level: 1 }).waitFor();
  return page;
}

/** Opens the dialog from the palette (or the Settings tab) and picks the source. */
async function openImport(page: Page, source: string, from: 'palette' | 'settings' = 'palette') {
  if (from === 'palette') {
    await page.keyboard.press('Control+k');
    await page.getByRole('option', { name: /Import data/ }).click();
  } else {
    await button(page, 'Settings').click();
    await page.getByRole('tab', { name: 'Import data' }).click();
    await page.getByRole('button', { name: /Start an import/ }).click();
  }
  const dialog = page.getByRole('dialog', { name: 'Import data' });
  await dialog.getByRole('button', { name: new RegExp(`^${source}`) }).click();
  return dialog;
}

async function pick(page: Page, dialog: Locator, name: string, data: string | Uint8Array) {
  const chooser = page.waitForEvent('filechooser');
  await dialog.getByRole('button', { name: /^Drop your/ }).click();
  await (
    await chooser
  ).setFiles(
    {
      name,
      mimeType: name.endsWith('.csv') ? 'text/csv' : 'application/zip',
      buffer: Buffer.from(data),
    },
    // Files of many megabytes travel to the browser over the protocol as text; on a loaded
    // machine that alone has taken longer than an action's usual half minute.
    { timeout: 120_000 },
  );
}

async function drop(dialog: Locator, name: string, data: string | Uint8Array) {
  const zone = dialog.getByRole('button', { name: /^Drop your/ });
  const bytes = Array.from(typeof data === 'string' ? Buffer.from(data) : data);
  const transfer = await zone.evaluateHandle(
    (_el, [n, b]) => {
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(b as number[])], n as string));
      return dt;
    },
    [name, bytes] as const,
  );
  await zone.dispatchEvent('dragenter', { dataTransfer: transfer });
  expect(await zone.getAttribute('data-dragging')).toBe('true');
  await zone.dispatchEvent('drop', { dataTransfer: transfer });
}

async function importAll(dialog: Locator) {
  await dialog.getByRole('heading', { name: 'Review what will be imported' }).waitFor();
  await dialog.getByRole('button', { name: 'Choose vaults' }).click();
  await dialog.getByRole('button', { name: /^Import \d+ items$/ }).click();
  await dialog.getByText('Import complete').waitFor();
}

const figure = (dialog: Locator, label: string) =>
  dialog.getByTestId(`figure-${label}`).locator('span').first().textContent();

async function serviceCounts(account: NodeAccount) {
  await account.engine.sync();
  const { vaults, items } = account.engine.getState().data;
  return {
    vaults: vaults.length,
    items: items.filter((i) => !i.deletedAt).length,
  };
}

describe('each source', () => {
  it.each(Object.entries(CSV_FIXTURES))('%s through the file picker', async (source, csv) => {
    const ann = await createAccount(e2e.origin, uniqueEmail(source));
    const before = await serviceCounts(ann);
    const page = await signedIn(ann);
    const name = {
      'bitwarden-csv': 'Bitwarden',
      'lastpass-csv': 'LastPass',
      'generic-csv': 'Generic CSV',
    }[source]!;
    const dialog = await openImport(page, name);
    await pick(page, dialog, 'export.csv', csv());
    await dialog.getByRole('heading', { name: 'Review what will be imported' }).waitFor();
    const total = Number(await figure(dialog, 'Items'));
    const vaults = Number(await figure(dialog, 'Vaults'));
    expect(total).toBeGreaterThan(0);
    await importAll(dialog);
    expect(Number(await figure(dialog, 'Imported'))).toBe(total);
    expect(await figure(dialog, 'Failed')).toBe('0');
    const after = await serviceCounts(ann);
    expect(after).toEqual({
      vaults: before.vaults + vaults,
      items: before.items + total,
    });
  });

  it('1Password by dropping the file, from the Settings tab', async () => {
    const bea = await createAccount(e2e.origin, uniqueEmail('1pux'));
    const page = await signedIn(bea);
    const dialog = await openImport(page, '1Password', 'settings');
    await checkScreen(e2e, page, 'import-file');
    await drop(dialog, 'export.1pux', onePux('Private', ['GitHub', 'Bank <b>bold</b>']));
    await dialog.getByRole('heading', { name: 'Review what will be imported' }).waitFor();
    await dialog.getByText('Private', { exact: true }).waitFor();
    await checkScreen(e2e, page, 'import-preview');
    await importAll(dialog);
    expect(await figure(dialog, 'Imported')).toBe('2');
    await checkScreen(e2e, page, 'import-done');
    await dialog.getByRole('button', { name: 'Done' }).click();
    // Markup in a name is text, never elements.
    await page.getByText('Bank <b>bold</b>').first().waitFor();
  });
});

describe('duplicates and targets', () => {
  it('skips duplicates exactly when asked, and merges into an existing vault', async () => {
    const cid = await createAccount(e2e.origin, uniqueEmail('dups'));
    const csv = bitwardenCsv(6, 'Dup');
    const page = await signedIn(cid);
    let dialog = await openImport(page, 'Bitwarden');
    await pick(page, dialog, 'first.csv', csv);
    await importAll(dialog);
    await dialog.getByRole('button', { name: 'Done' }).click();
    const first = await serviceCounts(cid);

    // The same file again: every item is a duplicate and all are skipped.
    dialog = await openImport(page, 'Bitwarden');
    await pick(page, dialog, 'again.csv', csv);
    expect(await figure(dialog, 'Duplicates')).toBe('6');
    await dialog
      .getByText('Skip 6 items that look like duplicates of what you already have.')
      .waitFor();
    await dialog.getByRole('button', { name: 'Choose vaults' }).click();
    // Into the account's own first vault rather than new ones.
    const personal = cid.engine.getState().data.vaults[0].name;
    for (const select of await dialog.getByRole('combobox').all())
      await select.selectOption({ label: `Into: ${personal}` });
    await checkScreen(e2e, page, 'import-mapping');
    await dialog.getByRole('button', { name: 'Import 6 items' }).click();
    await dialog.getByText('Import complete').waitFor();
    expect([await figure(dialog, 'Imported'), await figure(dialog, 'Skipped')]).toEqual(['0', '6']);
    await dialog.getByRole('button', { name: 'Done' }).click();
    expect(await serviceCounts(cid)).toEqual(first);

    // Unchecked: they come in anyway, merged into the existing vault (no new vault).
    dialog = await openImport(page, 'Bitwarden');
    await pick(page, dialog, 'again.csv', csv);
    await dialog.getByRole('checkbox').uncheck();
    await dialog.getByRole('button', { name: 'Choose vaults' }).click();
    for (const select of await dialog.getByRole('combobox').all())
      await select.selectOption({ label: `Into: ${personal}` });
    await dialog.getByRole('button', { name: 'Import 6 items' }).click();
    await dialog.getByText('Import complete').waitFor();
    expect(await figure(dialog, 'Imported')).toBe('6');
    expect(await serviceCounts(cid)).toEqual({
      vaults: first.vaults,
      items: first.items + 6,
    });
  });

  it('refuses a shared vault still waiting for its key as a target, importing nothing', async () => {
    const owner = await createAccount(e2e.origin, uniqueEmail('owner'));
    const dan = await createAccount(e2e.origin, uniqueEmail('waiting'));
    const { orgId } = await owner.engine.createOrg('Acme', 'company');
    const { inviteUrl } = await owner.api.createInvitation(orgId, {
      email: dan.email,
      role: 'member',
    });
    await dan.api.acceptInvitation(inviteUrl.slice(inviteUrl.indexOf('#') + 1));
    const shared = await owner.engine.createOrgVault(orgId, 'Engineering');
    const members = await owner.api.listMembers(orgId);
    const danId = members.find((m) => m.email === dan.email)!.userId;
    // Granted, but the owner's client has not delivered the key yet.
    await owner.api.upsertGrant(shared.id, {
      userId: danId,
      permission: 'write',
    });
    const before = await serviceCounts(dan);

    const page = await signedIn(dan);
    const dialog = await openImport(page, 'Bitwarden');
    await pick(page, dialog, 'x.csv', bitwardenCsv(3, 'Held'));
    await dialog.getByRole('heading', { name: 'Review what will be imported' }).waitFor();
    await dialog.getByRole('button', { name: 'Choose vaults' }).click();
    for (const select of await dialog.getByRole('combobox').all())
      // Its name is sealed with the key it is waiting for, so it is chosen by its id.
      await select.selectOption({ value: shared.id });
    await dialog.getByRole('button', { name: 'Import 3 items' }).click();
    await dialog.getByRole('heading', { name: 'Choose where each vault lands' }).waitFor();
    await page.locator('[data-sonner-toast][data-type="error"]').first().waitFor();
    expect(await serviceCounts(dan)).toEqual(before);
  });
});

describe('wrong files', () => {
  it.each([
    ['an image as a .1pux', '1Password', 'photo.1pux', PNG_BYTES, null],
    ['a damaged archive', '1Password', 'broken.1pux', onePux('V', ['A']).slice(0, 40), null],
    ['an empty file', 'Bitwarden', 'empty.csv', '', 'No items found in that file.'],
    [
      'a header without rows',
      'Bitwarden',
      'header.csv',
      bitwardenCsv(0),
      'No items found in that file.',
    ],
  ] as const)(
    '%s gives its message and imports nothing',
    async (_n, source, name, data, message) => {
      const eve = await createAccount(e2e.origin, uniqueEmail('wrong'));
      const before = await serviceCounts(eve);
      const page = await signedIn(eve);
      const dialog = await openImport(page, source);
      await pick(page, dialog, name, data);
      const toast = page.locator('[data-sonner-toast][data-type="error"]').first();
      await toast.waitFor();
      if (message) expect(await toast.textContent()).toContain(message);
      else expect(((await toast.textContent()) ?? '').trim()).not.toBe('');
      await dialog.getByRole('heading', { name: `Import from ${source}` }).waitFor();
      expect(await serviceCounts(eve)).toEqual(before);
    },
  );
});

describe('a large file', () => {
  it('shows progress moving on 1,000 rows; closing mid-import reopens clean without duplicates', async () => {
    const fay = await createAccount(e2e.origin, uniqueEmail('big'));
    const page = await signedIn(fay);
    let dialog = await openImport(page, 'Bitwarden');
    await pick(page, dialog, 'big.csv', bitwardenCsv(1000));
    await dialog.getByRole('heading', { name: 'Review what will be imported' }).waitFor();
    await dialog.getByRole('button', { name: 'Choose vaults' }).click();
    await dialog.getByRole('button', { name: 'Import 1000 items' }).click();
    const count = dialog.getByTestId('import-progress-count');
    await count.waitFor();
    // Progress moves while the import runs.
    const seen = new Set<string>();
    const until = Date.now() + 60_000;
    while (seen.size < 3 && Date.now() < until) {
      seen.add((await count.textContent()) ?? '');
      await page.waitForTimeout(100);
    }
    expect(seen.size).toBeGreaterThanOrEqual(3);
    await checkScreen(e2e, page, 'import-progress');

    // Closing does not stop the import; reopening starts at the source step.
    await page.keyboard.press('Escape');
    await page.waitForTimeout(300);
    dialog = page.getByRole('dialog', { name: 'Import data' });
    await page.keyboard.press('Control+k');
    await page.getByRole('option', { name: /Import data/ }).click();
    await dialog.getByText('Choose where you are importing from.').waitFor();
    await page.keyboard.press('Escape');
    // Once the first import has finished, exactly 1,000 items were made.
    await expect
      .poll(async () => (await serviceCounts(fay)).items, {
        timeout: 120_000,
        interval: 1000,
      })
      .toBe(1000);
  });
});

/**
 * While the file is being read and parsed, the page still answers: a key press moves the focus
 * and the page runs a script, both on its main thread, with "Reading your file…" still shown.
 */
async function answersWhileReading(page: Page, dialog: Locator) {
  await dialog.getByText('Reading your file…').waitFor();
  const focused = () => page.evaluate(() => document.activeElement?.outerHTML ?? '');
  const before = await focused();
  await page.keyboard.press('Tab');
  expect(await focused()).not.toBe(before);
  expect(await dialog.getByText('Reading your file…').isVisible(), 'still reading').toBe(true);
}

describe('bad input', () => {
  it('a CSV of 100,000 rows is parsed while the page answers, and previewed in full', async () => {
    const gus = await createAccount(e2e.origin, uniqueEmail('rows'));
    const page = await signedIn(gus);
    const dialog = await openImport(page, 'Bitwarden');
    await pick(page, dialog, 'huge.csv', bitwardenCsv(100_000));
    await answersWhileReading(page, dialog);
    await dialog.getByRole('heading', { name: 'Review what will be imported' }).waitFor({
      timeout: 120_000,
    });
    expect(await figure(dialog, 'Items')).toBe('100000');
    expect(await figure(dialog, 'Vaults')).toBe('3');
    await dialog.getByRole('button', { name: 'Choose vaults' }).click();
    await dialog.getByRole('button', { name: 'Import 100000 items' }).waitFor();
  });

  it('a .1pux with thousands of entries is parsed while the page answers, and previewed in full', async () => {
    const hal = await createAccount(e2e.origin, uniqueEmail('pux'));
    const page = await signedIn(hal);
    const dialog = await openImport(page, '1Password');
    const titles = Array.from({ length: 20_000 }, (_, i) => `Entry ${i}`);
    await pick(page, dialog, 'big.1pux', onePux('Everything', titles));
    await answersWhileReading(page, dialog);
    await dialog.getByRole('heading', { name: 'Review what will be imported' }).waitFor({
      timeout: 120_000,
    });
    expect(await figure(dialog, 'Items')).toBe('20000');
    await dialog.getByText('20000 items', { exact: true }).waitFor();
  });

  it('a 50 MB file: what the service refuses is reported per item, the rest imported', async () => {
    const ida = await createAccount(e2e.origin, uniqueEmail('50mb'));
    const before = await serviceCounts(ida);
    // Forty-eight rows whose notes alone are larger than one request may be, among twelve
    // ordinary ones: about 50 MB in all.
    const note = 'n'.repeat(1024 * 1024);
    const lines = [BITWARDEN_HEADER];
    for (let i = 0; i < 60; i++) {
      const big = i % 5 !== 0;
      lines.push(
        `Big,,login,${big ? 'Heavy' : 'Light'} ${i},${big ? note : 'short'},,0,https://s${i}.example.com,u${i},p${i},`,
      );
    }
    const dir = mkdtempSync(join(tmpdir(), 'quillox-import-'));
    const file = join(dir, 'fifty.csv');
    try {
      writeFileSync(file, lines.join('\n') + '\n');
      const page = await signedIn(ida);
      const dialog = await openImport(page, 'Bitwarden');
      const chooser = page.waitForEvent('filechooser');
      await dialog.getByRole('button', { name: /^Drop your/ }).click();
      await (await chooser).setFiles(file);
      await dialog.getByRole('heading', { name: 'Review what will be imported' }).waitFor({
        timeout: 120_000,
      });
      expect(await figure(dialog, 'Items')).toBe('60');
      await dialog.getByRole('button', { name: 'Choose vaults' }).click();
      await dialog.getByRole('button', { name: 'Import 60 items' }).click();
      await dialog.getByText('Import complete').waitFor({ timeout: 300_000 });
      expect([
        await figure(dialog, 'Imported'),
        await figure(dialog, 'Skipped'),
        await figure(dialog, 'Failed'),
      ]).toEqual(['12', '0', '48']);
      const failures = dialog.getByText('48 items could not be imported');
      await failures.click();
      const listed = await dialog.locator('details').getByRole('listitem').allTextContents();
      // The first twenty of them, each named with the service's reason.
      expect(listed).toHaveLength(20);
      for (const line of listed) expect(line).toMatch(/^Heavy \d+: \S/);
      await checkScreen(e2e, page, 'import-failures');
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
    // Exactly the reported twelve are on the service, in one new vault.
    expect(await serviceCounts(ida)).toEqual({
      vaults: before.vaults + 1,
      items: before.items + 12,
    });
  });

  it('invalid UTF-8 imports completely, with a note that characters were replaced', async () => {
    const jon = await createAccount(e2e.origin, uniqueEmail('utf8'));
    await jon.engine.sync();
    const titles = jon.engine.getState().data.items.map((i) => i.plain.overview.title);
    const page = await signedIn(jon);
    const dialog = await openImport(page, 'Bitwarden');
    // "Café" as a Latin-1 exporter writes it, beside a correct UTF-8 name.
    const bytes = Buffer.concat([
      Buffer.from(`${BITWARDEN_HEADER}\n,,login,Caf`),
      Buffer.from([0xe9]),
      Buffer.from(',,,0,https://cafe.example.com,ann,pw1,\n,,login,Crème,,,0,,bob,pw2,\n'),
    ]);
    await pick(page, dialog, 'latin1.csv', new Uint8Array(bytes));
    await dialog.getByRole('heading', { name: 'Review what will be imported' }).waitFor();
    await dialog.getByText('1 note from parsing').click();
    await dialog.getByText(/not valid UTF-8/).waitFor();
    await importAll(dialog);
    expect([await figure(dialog, 'Imported'), await figure(dialog, 'Failed')]).toEqual(['2', '0']);
    await dialog.getByRole('button', { name: 'Done' }).click();
    await jon.engine.sync();
    expect(
      jon.engine
        .getState()
        .data.items.map((i) => i.plain.overview.title)
        .filter((t) => !titles.includes(t))
        .sort(),
    ).toEqual(['Caf\uFFFD', 'Crème']);
  });
});
