// The vault browser and the item view against the real service: list groups, search and
// filter, the item's actions with the sidebar's counts, copying with the clipboard's clearing,
// a read-only shared vault, edits meeting on the service, and stored values that are odd.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import { startE2E, type E2E } from './lib/harness';
import { button, createAccount, signIn, trackErrors, type NodeAccount } from './lib/main';
import { addPlainItem, checkScreen } from './lib/items';
import { newItemFromTemplate, type ItemPlaintext } from '../../web/vault/catalog';
import { userGrantBody } from '../../web/sharing';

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
const view = (page: Page) => page.locator('article.item-detail');
const rows = (page: Page) => page.locator('.item-rows');

async function signedIn(account: NodeAccount, before?: (page: Page) => Promise<void>) {
  const page = await e2e.newPage(await e2e.newContext());
  errors.push(trackErrors(page));
  await before?.(page);
  await page.goto(e2e.url('/'));
  await signIn(page, account.email, account.secretKey);
  await page.getByRole('heading', { name: 'All Items', level: 1 }).waitFor();
  return page;
}

function login(title: string, fields: Record<string, string> = {}): ItemPlaintext {
  const plain = newItemFromTemplate('login', title);
  for (const s of plain.sections)
    for (const f of s.fields) if (f.key in fields) f.value = fields[f.key];
  return plain;
}

/** The count beside a sidebar entry; an empty list shows none. */
const sidebarCount = async (page: Page, name: string) =>
  (
    await page
      .getByRole('button', { name: new RegExp(`^${name}`) })
      .first()
      .textContent()
  )
    ?.replace(name, '')
    .trim();

describe('the list and the view', () => {
  it('groups, searches, filters and carries an item through favourite, archive and delete', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('list'));
    await addPlainItem(
      account,
      'login',
      login('Mail', {
        username: 'ann',
        password: 'pw-1',
        website: 'mail.example.com',
      }),
    );
    await addPlainItem(account, 'secure-note', newItemFromTemplate('secure-note', 'Notes'));
    const page = await signedIn(account);

    // Fresh items are all under "Today".
    await rows(page).getByRole('heading', { name: 'Today' }).waitFor();
    await checkScreen(e2e, page, 'items-list');
    await page.getByPlaceholder('Search this list').fill('mail');
    await rows(page).getByRole('heading', { name: 'Results' }).waitFor();
    expect(await rows(page).getByRole('heading', { name: 'Today' }).count()).toBe(0);
    expect(await rows(page).getByRole('button').count()).toBe(1);
    await page.getByPlaceholder('Search this list').fill('zzz');
    await page.getByText('No items yet').waitFor();
    await page.getByPlaceholder('Search this list').fill('');
    await page.getByLabel('Category', { exact: true }).selectOption('secure-note');
    expect(await rows(page).locator('.item-row-name').allTextContents()).toEqual(['Notes']);
    await page.getByLabel('Category', { exact: true }).selectOption('all');

    await rows(page).getByRole('button', { name: /^Mail/ }).click();
    const mail = view(page);
    await mail.getByRole('heading', { name: 'Mail' }).waitFor();
    const link = mail.getByRole('link', { name: 'mail.example.com' });
    expect(await link.getAttribute('href')).toBe('https://mail.example.com');
    expect(await link.getAttribute('rel')).toBe('noopener noreferrer');
    expect(await mail.getByRole('button', { name: 'Share once' }).count()).toBe(1);
    await checkScreen(e2e, page, 'item-view');

    await mail.getByRole('button', { name: 'Add favorite' }).click();
    await mail.getByRole('button', { name: 'Remove favorite', pressed: true }).waitFor();
    await expect.poll(() => sidebarCount(page, 'Favorites')).toBe('1');

    await mail.getByRole('button', { name: 'Archive' }).click();
    const archive = page.getByRole('dialog', { name: 'Archive this item?' });
    await archive
      .getByText(
        '“Mail” will move to Archived and out of your main list. You can unarchive it later.',
      )
      .waitFor();
    await checkScreen(e2e, page, 'item-archive-confirm');
    await archive.getByRole('button', { name: 'Archive' }).click();
    await expect.poll(() => sidebarCount(page, 'Archive')).toBe('1');
    await expect.poll(() => sidebarCount(page, 'All Items')).toBe('1');
    await page
      .getByRole('button', { name: /^Archive/ })
      .first()
      .click();
    await rows(page).getByRole('button', { name: /^Mail/ }).click();
    await view(page).getByRole('button', { name: 'Unarchive' }).click();
    await expect.poll(() => sidebarCount(page, 'Archive')).toBe('');

    await page.getByRole('button', { name: /^All Items/ }).click();
    await rows(page).getByRole('button', { name: /^Mail/ }).click();
    await view(page).getByRole('button', { name: 'Delete' }).click();
    const del = page.getByRole('dialog', { name: 'Delete this item?' });
    await del
      .getByText('“Mail” will move to Recently Deleted. You can restore it from Recently Deleted.')
      .waitFor();
    await del.getByRole('button', { name: 'Delete' }).click();
    await expect.poll(() => sidebarCount(page, 'Recently Deleted')).toBe('1');
    await page.getByRole('button', { name: /^Recently Deleted/ }).click();
    await rows(page).getByRole('button', { name: /^Mail/ }).click();
    const trashed = view(page);
    await trashed.getByText('This item is in Recently Deleted. Restore it to edit.').waitFor();
    expect(await trashed.getByRole('button', { name: 'Edit' }).count()).toBe(0);
    expect(await trashed.getByRole('button', { name: 'Delete' }).count()).toBe(0);
    await checkScreen(e2e, page, 'item-trashed');
    await trashed.getByRole('button', { name: 'Restore' }).click();
    await expect.poll(() => sidebarCount(page, 'Recently Deleted')).toBe('');
    await expect.poll(() => sidebarCount(page, 'All Items')).toBe('2');
    await page.close();
  });

  it('walks the list with the arrow keys', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('keys'));
    for (const t of ['One', 'Two', 'Three']) await addPlainItem(account, 'login', login(t));
    const page = await signedIn(account);
    // Newest first: Three, Two, One.
    await rows(page)
      .getByRole('button', { name: /^Three/ })
      .focus();
    await page.keyboard.press('ArrowDown');
    await view(page).getByRole('heading', { name: 'Two' }).waitFor();
    await page.keyboard.press('ArrowDown');
    await view(page).getByRole('heading', { name: 'One' }).waitFor();
    expect(
      await page.evaluate(
        () => document.activeElement?.querySelector('.item-row-name')?.textContent,
      ),
    ).toBe('One');
    await page.keyboard.press('ArrowUp');
    await view(page).getByRole('heading', { name: 'Two' }).waitFor();
    await page.close();
  });
});

describe('a long list', () => {
  it('shows a new search from the top while keeping a selected item further down', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('long'));
    // The oldest item, so last in the list; "alpha" finds it by its username only, after every
    // title that starts with the word.
    await addPlainItem(account, 'login', login('Beta', { username: 'alpha' }));
    for (let i = 1; i <= 40; i++) {
      await addPlainItem(account, 'login', login(`Alpha ${String(i).padStart(2, '0')}`));
    }
    const page = await signedIn(account);
    await rows(page)
      .getByRole('button', { name: /^Alpha 40/ })
      .waitFor();
    await rows(page).evaluate((el) => (el.scrollTop = el.scrollHeight));
    await rows(page).getByRole('button', { name: /^Beta/ }).click();
    await view(page).getByRole('heading', { name: 'Beta' }).waitFor();

    await page.getByPlaceholder('Search this list').fill('alpha');
    await rows(page).getByRole('heading', { name: 'Results' }).waitFor();
    const settled = () =>
      rows(page).evaluate(
        (el) =>
          new Promise<number>((done) =>
            requestAnimationFrame(() => requestAnimationFrame(() => done(el.scrollTop))),
          ),
      );
    expect(await settled()).toBe(0);
    await rows(page)
      .getByRole('button', { name: /^Alpha/ })
      .first()
      .waitFor();
    await view(page).getByRole('heading', { name: 'Beta' }).waitFor();

    await page.close();
  });
});

describe('copying', () => {
  it('puts a masked value on the clipboard and clears it 30 seconds later', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('copy'));
    await addPlainItem(account, 'login', login('Mail', { password: 'hunter2-secret' }));
    const page = await signedIn(account, (p) => p.clock.install());
    await rows(page).getByRole('button', { name: /^Mail/ }).click();
    const password = view(page).getByRole('group', { name: 'Password' });
    expect(await password.locator('.field-view-value').textContent()).toBe('••••••••••••');
    await password.getByRole('button', { name: 'Copy' }).click();
    await page.getByText('Password copied to clipboard').waitFor();
    await page.getByText('Clears automatically in 30 seconds.').waitFor();
    const clipboard = () => page.evaluate(() => navigator.clipboard.readText());
    expect(await clipboard()).toBe('hunter2-secret');
    await page.clock.runFor(29_000);
    expect(await clipboard()).toBe('hunter2-secret');
    await page.clock.runFor(2_000);
    await expect.poll(clipboard).toBe('');
    await page.close();
  });
});

describe('sharing once', () => {
  it('hands the first secret to the send page, and offers nothing for an item without one', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('share'));
    await addPlainItem(account, 'secure-note', newItemFromTemplate('secure-note', 'Recipe'));
    await addPlainItem(account, 'login', login('Mail', { username: 'ann', password: 'p4ss-word' }));
    const page = await signedIn(account);
    await rows(page)
      .getByRole('button', { name: /^Recipe/ })
      .click();
    await view(page).getByRole('heading', { name: 'Recipe' }).waitFor();
    expect(await view(page).getByRole('button', { name: 'Share once' }).count()).toBe(0);
    await rows(page).getByRole('button', { name: /^Mail/ }).click();
    await view(page).getByRole('button', { name: 'Share once' }).click();
    await page.waitForURL((url) => url.pathname === '/send');
    await expect
      .poll(() =>
        page
          .getByPlaceholder('Paste a password, API key, recovery phrase, or a short note…')
          .inputValue(),
      )
      .toBe('p4ss-word');
    // The hand-over is read once: nothing of it is left in the page's storage.
    expect(
      await page.evaluate(() =>
        Object.keys(sessionStorage).some((k) => sessionStorage.getItem(k)?.includes('p4ss-word')),
      ),
    ).toBe(false);
    await page.close();
  });
});

describe('a shared vault with read permission', () => {
  it('shows "Read-only" and offers no edit actions', async () => {
    const owner = await createAccount(e2e.origin, uniqueEmail('owner'));
    const reader = await createAccount(e2e.origin, uniqueEmail('reader'));
    const { orgId } = await owner.engine.createOrg('Team', 'company');
    const vault = await owner.engine.createOrgVault(orgId, 'Shared logins');
    await owner.engine.createItem('login', vault.id, login('Router', { password: 'admin' }));
    const { inviteUrl } = await owner.api.createInvitation(orgId, {
      email: reader.email,
      role: 'member',
    });
    await reader.api.acceptInvitation(inviteUrl.slice(inviteUrl.indexOf('#') + 1));
    const member = (await owner.api.listMembers(orgId)).find((m) => m.email === reader.email)!;
    await owner.api.upsertGrant(vault.id, await userGrantBody(vault.key, member, 'read'));

    const page = await signedIn(reader);
    await page.getByRole('button', { name: /^Shared logins/ }).click();
    await page.locator('.item-list-head').getByText('Read-only').waitFor();
    await rows(page)
      .getByRole('button', { name: /^Router/ })
      .click();
    const router = view(page);
    await router.getByRole('heading', { name: 'Router' }).waitFor();
    await router.getByText('Read-only').waitFor();
    for (const name of ['Edit', 'Archive', 'Delete', 'Share once'])
      expect(await router.getByRole('button', { name, exact: true }).count(), name).toBe(0);
    expect(await router.getByRole('button', { name: /Add authenticator/ }).count()).toBe(0);
    // The star is there, and the provider refuses it.
    await router.getByRole('button', { name: 'Add favorite' }).click();
    await page.getByText('This vault is read-only').waitFor();
    await checkScreen(e2e, page, 'item-read-only');
    await page.close();
  });
});

describe('edits meeting on the service', () => {
  it('raises the conflict choice, and keeping mine writes it over the other edit', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('conflict'));
    await addPlainItem(account, 'secure-note', newItemFromTemplate('secure-note', 'Plan'));
    const first = await signedIn(account);
    const second = await signedIn(account);
    for (const page of [first, second]) {
      await rows(page).getByRole('button', { name: /^Plan/ }).click();
      await view(page).getByRole('button', { name: 'Edit' }).click();
    }
    const form = (page: Page) => page.locator('form.item-editor');
    await form(first).getByLabel('Note', { exact: true }).fill('from the first window');
    await form(first).getByRole('button', { name: 'Save' }).click();
    await view(first).getByRole('group', { name: 'Note' }).waitFor();
    await form(second).getByLabel('Note', { exact: true }).fill('from the second window');
    await form(second).getByRole('button', { name: 'Save' }).click();
    await second.getByText('This item changed on another device').waitFor();
    await second.getByRole('button', { name: 'Keep mine' }).click();
    await expect
      .poll(async () => {
        await account.engine.sync();
        const item = account.engine
          .getState()
          .data.items.find((i) => i.plain.overview.title === 'Plan');
        return item?.plain.sections[0].fields.find((f) => f.key === 'note')?.value;
      })
      .toBe('from the second window');
    await first.close();
    await second.close();
  });
});

describe('odd stored values', () => {
  it('display safely with their fallbacks', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('odd'));
    const longTitle = 'T'.repeat(5000);
    const odd = login('<b>bold</b> \u202eplaintext\u202c 🔐 \u0007bell', {
      otp: 'not base32 at all!',
      passkey: '{"v":1,"rpId":"x"}',
      password: 'pw',
    });
    await addPlainItem(account, 'login', odd);
    const note = newItemFromTemplate('secure-note', longTitle);
    note.sections[0].fields[0].value = 'line\n'.repeat(20_000);
    await addPlainItem(account, 'secure-note', note);
    const card = newItemFromTemplate('credit-card', 'Card');
    for (const f of card.sections[0].fields) if (f.key === 'expiry') f.value = 'soon-ish';
    await addPlainItem(account, 'credit-card', card);
    const page = await signedIn(account);

    await rows(page)
      .getByRole('button', { name: /^<b>bold/ })
      .click();
    const item = view(page);
    await item.getByText('Invalid TOTP secret').waitFor();
    expect(await item.getByRole('group', { name: 'Passkey' }).count()).toBe(0);
    expect(await item.locator('b').count()).toBe(0);
    expect(await page.evaluate(() => document.querySelector('.item-rows b'))).toBeNull();

    await rows(page).getByRole('button', { name: /^TTTT/ }).click();
    await view(page).locator('.field-view-multiline').waitFor();
    const box = await view(page).locator('.item-detail-title').boundingBox();
    expect(box!.height).toBeLessThan(200);

    await rows(page).getByRole('button', { name: /^Card/ }).click();
    expect(
      await view(page)
        .getByRole('group', { name: 'Expiry Date' })
        .locator('.field-view-value')
        .textContent(),
    ).toBe('soon-ish');
    await checkScreen(e2e, page, 'item-odd-values');
    await page.close();
  });
});

describe('right-to-left overrides in stored texts', () => {
  // "\u202e" reverses what follows it up to the end of its paragraph unless something isolates it:
  // a title carrying one must not reorder the texts and marks beside it.
  const TITLE = 'Invoice \u202efdp.exe';

  /** Whether the text that follows an element in its paragraph still starts to its right. */
  const followsOnTheRight = (page: Page, selector: string) =>
    page.evaluate((sel) => {
      const el = document.querySelector(sel)!;
      const next = el.nextSibling!;
      const range = document.createRange();
      range.setStart(next, 0);
      range.setEnd(next, 1);
      return range.getBoundingClientRect().left >= el.getBoundingClientRect().right - 1;
    }, selector);

  it('keeps an override inside the title in the row, the view, the palette and the confirmations', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('bidi'));
    const plain = login(TITLE, { username: 'ann' });
    plain.favorite = true;
    await addPlainItem(account, 'login', plain);
    const page = await signedIn(account);
    const row = rows(page).getByRole('button', { name: /^Invoice/ });
    await row.click();

    const box = async (target: Locator) => (await target.boundingBox())!;
    // Row: the star stays right of the name; the subtitle keeps its own order.
    const name = await box(row.locator('.item-row-name'));
    expect((await box(row.getByRole('img', { name: 'Favorite' }))).x).toBeGreaterThanOrEqual(
      name.x + name.width - 1,
    );
    expect(await row.locator('.monogram').textContent()).toBe('IF');
    // View: the favourite button stays right of the heading.
    const heading = await box(view(page).locator('.item-detail-title'));
    expect(
      (await box(view(page).getByRole('button', { name: 'Remove favorite' }))).x,
    ).toBeGreaterThanOrEqual(heading.x + heading.width - 1);

    // Confirmations quote the title inside a sentence: the sentence goes on after it, in order.
    for (const [action, dialogName] of [
      ['Archive', 'Archive this item?'],
      ['Delete', 'Delete this item?'],
    ]) {
      await view(page).getByRole('button', { name: action, exact: true }).click();
      const dialog = page.getByRole('dialog', { name: dialogName });
      await dialog.waitFor();
      expect(await followsOnTheRight(page, '[role="dialog"] bdi'), action).toBe(true);
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await dialog.waitFor({ state: 'detached' });
    }

    // Palette: the title and the subtitle are separate lines, each in its own direction.
    await page.keyboard.press('Control+k');
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await page.keyboard.type('invoice');
    const entry = page.locator('.palette-row').first();
    await entry.waitFor();
    const title = entry.locator('.palette-text > span').first();
    expect(await title.evaluate((el) => getComputedStyle(el).unicodeBidi)).toMatch(/isolate/);
    expect(await entry.locator('.palette-subtitle').textContent()).toBe('ann');
    await e2e.screenshot(page, 'item-bidi-palette');
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached' });
    await page.close();
  });
});
