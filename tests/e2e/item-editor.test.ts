// Creating and editing items of every category through the page against the real service, and
// one-time-code setups read from typed keys, links and QR screenshots (picked or pasted).
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';
import QRCode from 'qrcode';
import { startE2E, type E2E } from './lib/harness';
import { button, createAccount, field, signIn, trackErrors, type NodeAccount } from './lib/main';
import { checkScreen, pasteFile, plainPng } from './lib/items';
import { getTemplate, TEMPLATES, type FieldKind } from '../../web/vault/catalog';
import { generateTotp, DEFAULT_TOTP } from '../../web/crypto/totp';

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

const KEY = 'JBSWY3DPEHPK3PXP';
const uniqueEmail = (tag: string) => `${tag}-${Date.now()}-${++accounts}@example.com`;

async function signedIn(account: NodeAccount): Promise<Page> {
  const page = await e2e.newPage(await e2e.newContext());
  errors.push(trackErrors(page));
  await page.goto(e2e.url('/'));
  await signIn(page, account.email, account.secretKey);
  await page.getByRole('heading', { name: 'All Items', level: 1 }).waitFor();
  return page;
}

const editor = (page: Page) => page.locator('form.item-editor');
const view = (page: Page) => page.locator('article.item-detail');

async function newItem(page: Page, name: string) {
  await button(page, 'New Item').first().click();
  const dialog = page.getByRole('dialog', { name: 'New Item' });
  await dialog.getByPlaceholder('Search categories').fill(name);
  await dialog.getByRole('button', { name, exact: true }).click();
  await editor(page).waitFor();
}

/** What the test types into a field of a kind, and what the view shows for it afterwards. */
function sample(
  kind: FieldKind,
  key: string,
  category: string,
): { typed: string; shown: string } | null {
  switch (kind) {
    case 'passkey':
      return null;
    case 'concealed':
      return {
        typed: `S3cret-${key}-${category}`,
        shown: `S3cret-${key}-${category}`,
      };
    case 'multiline':
      return {
        typed: `first ${key}\nsecond line`,
        shown: `first ${key}\nsecond line`,
      };
    case 'url':
      return {
        typed: `${key}.example.com/${category}`,
        shown: `${key}.example.com/${category}`,
      };
    case 'email':
      return { typed: `${key}@example.com`, shown: `${key}@example.com` };
    case 'number':
      return { typed: '8080', shown: '8080' };
    case 'month-year':
      return { typed: '1229', shown: '12/29' };
    case 'totp':
      return { typed: KEY, shown: 'code' };
    default:
      return {
        typed: `${key} of ${category} ✓`,
        shown: `${key} of ${category} ✓`,
      };
  }
}

/** Fields of a template with the position of their label among equal labels. */
function fieldsOf(category: string) {
  const seen = new Map<string, number>();
  return getTemplate(category).fields.map((f) => {
    const nth = seen.get(f.label) ?? 0;
    seen.set(f.label, nth + 1);
    return { ...f, nth };
  });
}

async function codeNow(secret: string): Promise<string[]> {
  const now = Date.now();
  return Promise.all(
    [now - 2000, now, now + 2000].map((t) => generateTotp({ ...DEFAULT_TOTP, secret }, t)),
  );
}

async function expectShown(group: Locator, kind: FieldKind, shown: string) {
  if (kind === 'totp') {
    await expect
      .poll(async () => (await group.locator('.totp-code').textContent())?.replace(' ', ''))
      .not.toBe('------');
    const code = (await group.locator('.totp-code').textContent())!.replace(' ', '');
    expect(await codeNow(KEY)).toContain(code);
    return;
  }
  if (kind === 'concealed') {
    expect(await group.locator('.field-view-value').textContent()).toBe('••••••••••••');
    await group.getByRole('button', { name: 'Reveal' }).click();
  }
  expect(await group.locator('.field-view-value').textContent()).toBe(shown);
}

async function checkItem(page: Page, category: string) {
  const title = `My ${getTemplate(category).name}`;
  await page.getByPlaceholder('Search this list').fill(title);
  await page
    .getByRole('button', { name: new RegExp(`^${title}`) })
    .first()
    .click();
  await view(page).getByRole('heading', { name: title, exact: true }).waitFor();
  for (const f of fieldsOf(category)) {
    const s = sample(f.kind, f.key, category);
    if (!s) continue;
    const group = view(page).getByRole('group', { name: f.label, exact: true }).nth(f.nth);
    await expectShown(group, f.kind, s.shown);
  }
}

describe('every category', () => {
  it('is created through New Item, filled by its labels, saved, and reads back after signing in again', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('cats'));
    const page = await signedIn(account);
    for (const { id: category, name } of TEMPLATES) {
      await newItem(page, name);
      const form = editor(page);
      await form.getByLabel('Title', { exact: true }).fill(`My ${name}`);
      for (const f of fieldsOf(category)) {
        const s = sample(f.kind, f.key, category);
        if (!s) continue;
        const control = form.getByLabel(f.label, { exact: true }).nth(f.nth);
        if (f.kind === 'month-year') await control.pressSequentially(s.typed);
        else await control.fill(s.typed);
      }
      await form.getByRole('button', { name: 'Save' }).click();
      await view(page)
        .getByRole('heading', { name: `My ${name}`, exact: true })
        .waitFor();
      await checkItem(page, category);
    }
    await page.close();

    // A second sign-in decrypts everything afresh from the service.
    const again = await signedIn(account);
    expect(await again.locator('.item-list-title .tabular').textContent()).toBe(
      String(TEMPLATES.length),
    );
    for (const { id } of TEMPLATES) await checkItem(again, id);
  });
});

describe('the editor', () => {
  it('keeps what typing gives, refuses a bad setup, and trashes only an untouched fresh item', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('editor'));
    const page = await signedIn(account);

    // One writable vault: no vault choice; eight tiles until more are asked for.
    await button(page, 'New Item').first().click();
    const dialog = page.getByRole('dialog', { name: 'New Item' });
    await dialog.getByRole('button', { name: 'Show more categories' }).waitFor();
    expect(await dialog.getByLabel('Vault').count()).toBe(0);
    expect(await dialog.locator('.new-item-tile').count()).toBe(8);
    await checkScreen(e2e, page, 'new-item-dialog');
    await dialog.getByRole('button', { name: 'Show more categories' }).click();
    expect(await dialog.locator('.new-item-tile').count()).toBe(22);
    await dialog.getByPlaceholder('Search categories').fill('zzz');
    await dialog.getByText('No categories match “zzz”.').waitFor();
    await dialog.getByRole('button', { name: 'Close' }).click();
    await dialog.waitFor({ state: 'detached' });

    await newItem(page, 'Login');
    await checkScreen(e2e, page, 'item-editor');
    await editor(page).getByRole('button', { name: 'Cancel' }).click();
    // Cancelled untouched: moved to Recently Deleted.
    await page.getByRole('button', { name: /^Recently Deleted/ }).click();
    await page
      .getByRole('button', { name: /^Login/ })
      .first()
      .waitFor();
    await page.getByRole('button', { name: /^All Items/ }).click();

    await newItem(page, 'Credit Card');
    const form = editor(page);
    const expiry = form.getByLabel('Expiry Date', { exact: true });
    await expiry.pressSequentially('122530');
    // The template field holds five characters: "12/25".
    expect(await expiry.inputValue()).toBe('12/25');
    await form.getByRole('button', { name: 'Add custom field' }).click();
    await form.getByLabel('Custom field 1 label').fill('Renewal');
    await form.getByRole('button', { name: 'Add custom field' }).click();
    await form.getByRole('button', { name: 'Remove custom field' }).nth(1).click();
    expect(await form.getByRole('button', { name: 'Remove custom field' }).count()).toBe(1);
    await form.getByLabel('Renewal').fill('<img src=x onerror="window.__owned=1">');
    await form.getByRole('button', { name: 'Save' }).click();
    const card = view(page);
    await card.getByRole('heading', { name: 'Credit Card', exact: true }).waitFor();
    expect(
      await card
        .getByRole('group', { name: 'Expiry Date' })
        .locator('.field-view-value')
        .textContent(),
    ).toBe('12/25');
    expect(
      await card.getByRole('group', { name: 'Renewal' }).locator('.field-view-value').textContent(),
    ).toBe('<img src=x onerror="window.__owned=1">');
    expect(
      await page.evaluate(() => (window as unknown as { __owned?: number }).__owned),
    ).toBeUndefined();
    // A titled fresh item that is cancelled later stays where it is.
    await card.getByRole('button', { name: 'Edit' }).click();
    await editor(page).getByRole('button', { name: 'Cancel' }).click();
    await card.getByRole('heading', { name: 'Credit Card', exact: true }).waitFor();

    await newItem(page, 'Login');
    const login = editor(page);
    await login.getByLabel('Title', { exact: true }).fill('Mail');
    // The generator over the editor fills the field it was opened from.
    await login.getByRole('button', { name: 'Generate a password' }).click();
    const overlay = page.getByRole('dialog', { name: 'Generate a password' });
    await overlay.waitFor();
    await e2e.screenshot(page, 'item-editor-generator');
    await overlay.getByRole('button', { name: 'Use this password' }).click();
    await overlay.waitFor({ state: 'detached' });
    expect(
      (await login.getByLabel('Password', { exact: true }).inputValue()).length,
    ).toBeGreaterThan(7);
    const otp = login.getByLabel('One-Time Password', { exact: true });
    await otp.fill('not a key!');
    await login.getByText('The setup key has characters an authenticator key never uses').waitFor();
    expect(await login.getByRole('button', { name: 'Save' }).isDisabled()).toBe(true);
    await otp.fill(`otpauth://totp/Mail:ann?secret=${KEY}&digits=8&issuer=Mail`);
    await login.getByRole('button', { name: 'Save' }).click();
    const mail = view(page);
    await mail.getByRole('heading', { name: 'Mail', exact: true }).waitFor();
    await expect.poll(async () => (await mail.locator('.totp-code').textContent())?.length).toBe(8);
    // Clearing the setup and saving offers "Add authenticator" again.
    await mail.getByRole('button', { name: 'Edit' }).click();
    await editor(page).getByLabel('One-Time Password', { exact: true }).fill('');
    await editor(page).getByRole('button', { name: 'Save' }).click();
    await mail.getByRole('button', { name: /Add authenticator/ }).waitFor();
    await page.close();
  });
});

async function qrPng(text: string, options: QRCode.QRCodeToBufferOptions = {}): Promise<Buffer> {
  return QRCode.toBuffer(text, { margin: 4, width: 300, ...options });
}

describe('authenticator setups from QR screenshots', () => {
  it('reads setups through the file picker and by pasting, and names what it cannot use', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('qr'));
    const page = await signedIn(account);
    await newItem(page, 'Login');
    await editor(page).getByLabel('Title', { exact: true }).fill('Bank');
    await editor(page).getByRole('button', { name: 'Save' }).click();
    const bank = view(page);
    await bank.getByRole('button', { name: /Add authenticator/ }).click();
    const dialog = page.getByRole('dialog', { name: 'Add authenticator' });
    await dialog.getByLabel('Paste the setup key or QR link').waitFor();
    await checkScreen(e2e, page, 'authenticator-dialog');

    const link = `otpauth://totp/Bank:ann?secret=${KEY}&issuer=Bank`;
    const eight = `otpauth://totp/Bank:ann?secret=${KEY}&issuer=Bank&digits=8`;
    const cases: [string, () => Promise<{ bytes: Buffer; type: string }>, string | null, string][] =
      [
        [
          'a normal code',
          async () => ({ bytes: await qrPng(link), type: 'image/png' }),
          null,
          link,
        ],
        [
          'an inverted code',
          async () => ({
            bytes: await qrPng(link, {
              color: { dark: '#ffffffff', light: '#000000ff' },
            }),
            type: 'image/png',
          }),
          null,
          link,
        ],
        [
          'a code larger than 1600 px',
          async () => ({
            bytes: await qrPng(link, { width: 2400 }),
            type: 'image/png',
          }),
          null,
          link,
        ],
        [
          'an 8-digit setup',
          async () => ({ bytes: await qrPng(eight), type: 'image/png' }),
          null,
          eight,
        ],
        [
          'a text file',
          async () => ({ bytes: Buffer.from('hello'), type: 'text/plain' }),
          'That file is not an image',
          '',
        ],
        [
          'an image without a code',
          async () => ({ bytes: await plainPng(page), type: 'image/png' }),
          'No QR code found in that image. Try a sharper screenshot of just the code',
          '',
        ],
        [
          'a code holding a web address',
          async () => ({
            bytes: await qrPng('https://example.com/'),
            type: 'image/png',
          }),
          'That QR code is not an authenticator setup code',
          '',
        ],
        [
          'a broken image',
          async () => ({ bytes: Buffer.from('not a png'), type: 'image/png' }),
          'That image could not be read',
          '',
        ],
      ];
    const input = dialog.getByLabel('Paste the setup key or QR link');
    for (const way of ['picker', 'paste'] as const) {
      for (const [name, make, error, value] of cases) {
        const { bytes, type } = await make();
        // Typing clears the previous case's scan error.
        await input.fill('x');
        await input.fill('');
        if (way === 'picker') {
          await dialog
            .getByLabel('QR screenshot file')
            .setInputFiles({ name: 'shot', mimeType: type, buffer: bytes });
        } else {
          await input.focus();
          await pasteFile(page, bytes, type);
        }
        await expect
          .poll(() => dialog.getByRole('button', { name: 'Upload QR screenshot' }).isEnabled())
          .toBe(true);
        if (way === 'paste' && !type.startsWith('image/')) {
          // A paste without an image is left to the page: nothing is decoded, nothing said.
          await page.waitForTimeout(300);
          expect(await dialog.getByRole('alert').allTextContents()).toEqual([]);
          expect(await input.inputValue()).toBe('');
        } else if (error) {
          await expect
            .poll(() => dialog.getByRole('alert').allTextContents(), {
              message: `${way}: ${name}`,
            })
            .toEqual([error]);
        } else {
          await expect.poll(() => input.inputValue(), { message: `${way}: ${name}` }).toBe(value);
        }
      }
    }

    // The setup shown is live; saving stores it and the view shows the same codes.
    await input.fill(link);
    await dialog.getByText('Bank · ann').waitFor();
    await dialog.getByRole('button', { name: 'Save authenticator' }).click();
    await dialog.waitFor({ state: 'detached' });
    const group = bank.getByRole('group', { name: 'One-Time Password' });
    await expect
      .poll(async () => (await group.locator('.totp-code').textContent())?.replace(' ', ''))
      .not.toBe('------');
    expect(await codeNow(KEY)).toContain(
      (await group.locator('.totp-code').textContent())!.replace(' ', ''),
    );
    expect(await group.locator('.totp-code').textContent()).toMatch(/^\d{3} \d{3}$/);
    await page.close();
  });
});

describe('with the keyboard alone', () => {
  /** Whether the element a locator names has the focus. */
  const focused = (target: Locator) => target.evaluate((el) => el === document.activeElement);

  /** Presses Tab (or Shift+Tab) until the target has the focus; fails when it never gets it. */
  async function tabTo(page: Page, target: Locator, back = false) {
    const visited: string[] = [];
    for (let i = 0; i < 80; i++) {
      await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
      if ((await target.count()) === 1 && (await focused(target))) return;
      visited.push(
        await page.evaluate(() => {
          const el = document.activeElement;
          return `${el?.tagName} ${el?.getAttribute('aria-label') ?? el?.textContent?.slice(0, 30)}`;
        }),
      );
    }
    throw new Error(`Tab never reached ${target}; it went through: ${visited.join(' | ')}`);
  }

  /** Counts pointer presses in the page from now on: the walk must make none. */
  const countPointer = (page: Page) =>
    page.evaluate(() => {
      const w = window as unknown as { __pointer: number };
      w.__pointer = 0;
      for (const type of ['pointerdown', 'mousedown'])
        document.addEventListener(type, () => w.__pointer++, true);
    });
  const pointerPresses = (page: Page) =>
    page.evaluate(() => (window as unknown as { __pointer: number }).__pointer);

  it('creates, fills and saves an item, uses its actions and answers every dialog', async () => {
    const account = await createAccount(e2e.origin, uniqueEmail('keys'));
    const page = await signedIn(account);
    await countPointer(page);
    const key = (k: string) => page.keyboard.press(k);

    // New Item: the dialog's search has the focus; the first matching tile creates the item.
    await tabTo(page, button(page, 'New Item').first());
    await key('Enter');
    const dialog = page.getByRole('dialog', { name: 'New Item' });
    await expect.poll(() => focused(dialog.getByPlaceholder('Search categories'))).toBe(true);
    await page.keyboard.type('log');
    await tabTo(page, dialog.getByRole('button', { name: 'Login', exact: true }));
    await key('Enter');

    // The editor opens with its title focused, and Tab walks the fields in order.
    const form = editor(page);
    await form.waitFor();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => focused(form.getByLabel('Title', { exact: true }))).toBe(true);
    await page.keyboard.type('Keyboard bank');
    await key('Tab');
    expect(await focused(form.getByLabel('Username', { exact: true }))).toBe(true);
    await page.keyboard.type('ann');
    await key('Tab');
    expect(await focused(form.getByLabel('Password', { exact: true }))).toBe(true);
    await page.keyboard.type('typed-secret');

    // The generator over the editor keeps the keyboard until it is closed, then gives it back.
    await tabTo(page, form.getByRole('button', { name: 'Generate a password' }));
    await key('Enter');
    const generator = page.getByRole('dialog', { name: 'Generate a password' });
    await generator.waitFor();
    await key('Escape');
    await generator.waitFor({ state: 'detached' });
    expect(await focused(form.getByRole('button', { name: 'Generate a password' }))).toBe(true);
    await key('Enter');
    await generator.waitFor();
    const use = generator.getByRole('button', { name: 'Use this password' });
    // Tab goes round inside the panel, never to the editor under its backdrop.
    for (const back of [false, true]) {
      for (let i = 0; i < 30; i++) {
        await key(back ? 'Shift+Tab' : 'Tab');
        expect(await generator.evaluate((el) => el.contains(document.activeElement))).toBe(true);
      }
    }
    await tabTo(page, use);
    await key('Enter');
    await generator.waitFor({ state: 'detached' });
    const generated = await form.getByLabel('Password', { exact: true }).inputValue();
    expect(generated).not.toBe('typed-secret');
    expect(generated.length).toBeGreaterThan(0);

    await tabTo(page, form.getByLabel('Website', { exact: true }));
    await page.keyboard.type('bank.example.com');
    // Enter in a field saves the form, and the focus stays in the column.
    await key('Enter');
    const item = view(page);
    await item.getByRole('heading', { name: 'Keyboard bank' }).waitFor();
    await expect.poll(() => item.evaluate((el) => el.contains(document.activeElement))).toBe(true);

    // The view's actions.
    const password = item.getByRole('group', { name: 'Password' });
    await tabTo(page, password.getByRole('button', { name: 'Reveal' }));
    await key('Enter');
    expect(await password.locator('.field-view-value').textContent()).toBe(generated);
    await tabTo(page, password.getByRole('button', { name: 'Copy' }));
    await key('Enter');
    await page.getByText('Password copied to clipboard').waitFor();
    await tabTo(page, item.getByRole('button', { name: 'Add favorite' }), true);
    await key('Enter');
    await item.getByRole('button', { name: 'Remove favorite' }).waitFor();

    // The authenticator dialog: key typed into its focused input, saved from its button.
    await tabTo(page, item.getByRole('button', { name: /Add authenticator/ }));
    await key('Enter');
    const auth = page.getByRole('dialog', { name: 'Add authenticator' });
    await expect.poll(() => focused(auth.getByLabel('Paste the setup key or QR link'))).toBe(true);
    await page.keyboard.type(KEY);
    await tabTo(page, auth.getByRole('button', { name: 'Save authenticator' }));
    await key('Enter');
    await auth.waitFor({ state: 'detached' });
    const otp = item.getByRole('group', { name: 'One-Time Password' });
    await expectShown(otp, 'totp', 'code');
    await expect.poll(() => item.evaluate((el) => el.contains(document.activeElement))).toBe(true);

    // A confirmation takes the focus on its confirming button: Escape keeps the setup and
    // gives the focus back, Enter removes it.
    const remove = item.getByRole('button', { name: 'Remove', exact: true });
    await tabTo(page, remove);
    await key('Enter');
    const removing = page.getByRole('dialog', {
      name: 'Remove this authenticator?',
    });
    await expect
      .poll(() => focused(removing.getByRole('button', { name: 'Remove authenticator' })))
      .toBe(true);
    await key('Escape');
    await removing.waitFor({ state: 'detached' });
    expect(await focused(remove)).toBe(true);
    await key('Enter');
    await expect
      .poll(() => focused(removing.getByRole('button', { name: 'Remove authenticator' })))
      .toBe(true);
    await key('Enter');
    await item.getByRole('button', { name: /Add authenticator/ }).waitFor();
    expect(await otp.count()).toBe(0);

    // Edit, change the title, save with Enter from the title.
    await tabTo(page, item.getByRole('button', { name: 'Edit' }));
    await key('Enter');
    await expect.poll(() => focused(form.getByLabel('Title', { exact: true }))).toBe(true);
    await key('End');
    await page.keyboard.type(' two');
    await key('Enter');
    await item.getByRole('heading', { name: 'Keyboard bank two' }).waitFor();

    // Archive, then delete from the archive: both confirmed with Enter.
    await tabTo(page, item.getByRole('button', { name: 'Archive' }));
    await key('Enter');
    const archiving = page.getByRole('dialog', { name: 'Archive this item?' });
    await expect
      .poll(() => focused(archiving.getByRole('button', { name: 'Archive', exact: true })))
      .toBe(true);
    await key('Enter');
    await archiving.waitFor({ state: 'detached' });
    await expect
      .poll(() => page.evaluate(() => document.activeElement !== document.body))
      .toBe(true);
    await tabTo(page, page.getByRole('button', { name: /^Archive/ }).first(), true);
    await key('Enter');
    // The archive list picks the item by itself; its view offers the deletion.
    await item.getByRole('heading', { name: 'Keyboard bank two' }).waitFor();
    await tabTo(page, item.getByRole('button', { name: 'Delete' }));
    await key('Enter');
    const deleting = page.getByRole('dialog', { name: 'Delete this item?' });
    await expect
      .poll(() => focused(deleting.getByRole('button', { name: 'Delete', exact: true })))
      .toBe(true);
    await key('Enter');
    await deleting.waitFor({ state: 'detached' });
    await expect
      .poll(() => page.evaluate(() => document.activeElement !== document.body))
      .toBe(true);
    await page.getByText('Archive is empty').waitFor();

    expect(await pointerPresses(page)).toBe(0);
    await page.close();
  });
});
