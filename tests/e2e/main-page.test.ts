// The main page against the real service: sign-up through the Emergency Kit into the vault,
// locking and signing in again, every failure message from its real cause, two-factor sign-in,
// the command palette, the narrow layout and the theme.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { startServer } from '../../web/testing/server';
import { startE2E, VIEWPORTS, WEB_OUT, type E2E } from './lib/harness';
import {
  addItems,
  AXE_PATH,
  axeViolations,
  button,
  createAccount,
  enableTwoFactor,
  field,
  kitValue,
  PASSWORD,
  prints,
  signIn,
  signUpInPage,
  stubPrint,
  nextTotp,
  trackErrors,
} from './lib/main';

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

async function open(path: string, context?: BrowserContext): Promise<Page> {
  const page = await e2e.newPage(context);
  errors.push(trackErrors(page));
  await stubPrint(page);
  await page.goto(e2e.url(path));
  return page;
}

const unlockHeading = (page: Page) => page.getByRole('heading', { name: 'Unlock your vault' });
const allItems = (page: Page) => page.getByRole('heading', { name: 'All Items', level: 1 });
const alertText = (page: Page) => page.getByRole('alert').textContent();

const UNLOCK_FAILED = 'Could not unlock. Check your email, master password, and Secret Key.';

/** Colours are measured once the controls' colour transitions after a theme change are over. */
async function settled(page: Page) {
  await page.evaluate(() =>
    Promise.all(
      document
        .getAnimations()
        .filter((a) => a instanceof CSSTransition)
        .map((a) => a.finished.catch(() => undefined)),
    ),
  );
}

/** Both themes at 1280 and 390 px: screenshots to look at, and no serious axe finding. */
async function checkScreen(page: Page, name: string) {
  // The screen is looked at in both widths; the test goes on in the width it had.
  const viewport = page.viewportSize() ?? VIEWPORTS.desktop;
  for (const theme of ['dark', 'light'] as const) {
    await page.evaluate((t) => {
      localStorage.setItem('theme', t);
      document.documentElement.classList.remove('dark', 'light');
      document.documentElement.classList.add(t);
      document.documentElement.style.colorScheme = t;
    }, theme);
    await settled(page);
    await e2e.screenshot(page, `${name}-${theme}`);
    if (AXE_PATH) {
      for (const size of [VIEWPORTS.desktop, VIEWPORTS.narrow]) {
        await page.setViewportSize(size);
        await settled(page);
        expect(await axeViolations(page), `${name} ${theme} ${size.width}`).toEqual([]);
      }
      await page.setViewportSize(viewport);
    }
  }
  await page.evaluate(() => {
    localStorage.removeItem('theme');
    document.documentElement.classList.remove('light');
    document.documentElement.classList.add('dark');
    document.documentElement.style.colorScheme = 'dark';
  });
}

describe('loading the signed-out page', () => {
  it('shows the sign-in form without the crypto library and the vault engine, and loads them when the user starts typing', async () => {
    const page = await e2e.newPage();
    errors.push(trackErrors(page));
    // What each script holds: the crypto library's own start-up (small modules that merely call
    // its key derivation name it too), the engine's own method.
    const heavy = new Map<string, string>();
    page.on('response', (r) => {
      if (!r.url().endsWith('.js')) return;
      void r.text().then(
        (body) => {
          if (body.includes('_sodium_init')) heavy.set(r.url(), 'crypto library');
          else if (body.includes('keyDeliveryPass')) heavy.set(r.url(), 'vault engine');
        },
        () => undefined,
      );
    });
    await page.addInitScript(() => {
      const w = window as unknown as { formAt?: number };
      new MutationObserver(() => {
        if (w.formAt === undefined && document.querySelector('input[type=email]'))
          w.formAt = performance.now();
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(e2e.url('/'));
    await unlockHeading(page).waitFor();
    // A form nobody touches holds neither.
    await page.waitForTimeout(3000);
    expect([...heavy.values()]).toEqual([]);
    await field(page, 'Email').press('a');
    // The crypto library comes twice: on the page, and in the key derivation's worker.
    await expect
      .poll(() => [...new Set(heavy.values())].sort(), { timeout: 15_000 })
      .toEqual(['crypto library', 'vault engine']);
    const started = await page.evaluate(
      (urls) =>
        urls.map(
          (u) =>
            (performance.getEntriesByName(u)[0] as PerformanceResourceTiming | undefined)
              ?.startTime ?? -1,
        ),
      [...heavy.keys()],
    );
    const formAt = await page.evaluate(() => (window as unknown as { formAt: number }).formAt);
    for (const at of started) expect(at).toBeGreaterThan(formAt);
    expect(await page.getByRole('button', { name: 'Unlock', exact: true }).isEnabled()).toBe(true);
  });
});

describe('signing up', () => {
  it('goes from "/signup" through the kit into the vault, and back in after locking', async () => {
    const page = await open('/signup');
    const email = uniqueEmail('Ann');
    await page.getByRole('heading', { name: 'Create your account' }).waitFor();
    expect(await page.title()).toBe('Quillox');
    await checkScreen(page, 'signup-email');

    // The email's shape enables Continue; the password's length and match enable Create.
    const cont = button(page, 'Continue');
    for (const [text, ok] of [
      ['', false],
      ['ann@example', false],
      ['  a@b.c  ', true],
    ] as const) {
      await field(page, 'Email').fill(text);
      expect(await cont.isEnabled(), JSON.stringify(text)).toBe(ok);
    }
    await field(page, 'Email').fill(`  ${email.toUpperCase()} `);
    await cont.click();
    const create = button(page, 'Create account');
    const pw = field(page, 'Master password');
    const confirm = field(page, 'Confirm master password');
    for (const [a, b, ok] of [
      ['123456789', '123456789', false],
      ['1234567890', '1234567890', true],
      ['1234567890', '1234567891', false],
    ] as const) {
      await pw.fill(a);
      await confirm.fill(b);
      expect(await create.isEnabled(), `${a}/${b}`).toBe(ok);
    }
    expect(await confirm.getAttribute('aria-invalid')).toBe('true');
    await page.getByText('Passwords do not match.').waitFor();
    await pw.fill(PASSWORD);
    await confirm.fill(PASSWORD);
    expect(
      await page.getByRole('meter', { name: 'Password strength' }).getAttribute('aria-valuenow'),
    ).not.toBe('0');
    await checkScreen(page, 'signup-master');
    // Back keeps what was typed.
    await button(page, 'Back').click();
    // An email field drops the blanks around its value by itself.
    expect(await field(page, 'Email').inputValue()).toBe(email.toUpperCase());
    await cont.click();
    expect(await pw.inputValue()).toBe(PASSWORD);
    await create.click();

    // The vault is unlocked by now, but the kit holds the screen until it is confirmed.
    await page.getByRole('heading', { name: 'Your account is ready' }).waitFor();
    const secretKey = await kitValue(page, 'Secret Key');
    expect(secretKey).toMatch(/^QX-[A-Z0-9]{6}-[A-Z0-9]{6}-[A-Z0-9]{5}-[A-Z0-9]{5}-[A-Z0-9]{5}$/);
    expect(await kitValue(page, 'Email')).toBe(email.toLowerCase());
    expect(await kitValue(page, 'Sign-in address')).toBe(e2e.origin);
    expect(await page.getByText(PASSWORD).count()).toBe(0);
    await page.getByRole('img', { name: 'Secret Key QR code' }).waitFor();
    const saved = button(page, 'I have saved my kit');
    expect(await saved.isDisabled()).toBe(true);
    await page.getByText('Print or save the kit to continue.').waitFor();
    await checkScreen(page, 'kit');
    await button(page, 'Print or save as PDF').click();
    expect(await prints(page)).toBe(1);
    expect(await saved.isEnabled()).toBe(true);
    await saved.click();

    await allItems(page).waitFor();
    await page.getByText(email.toLowerCase()).first().waitFor();
    await checkScreen(page, 'shell-empty');

    // Locking leaves email and Secret Key in place; only the password is typed again.
    await button(page, 'Lock now').click();
    await unlockHeading(page).waitFor();
    await expect.poll(() => field(page, 'Email').inputValue()).toBe(email.toLowerCase());
    await expect.poll(() => field(page, 'Secret Key').inputValue()).toBe(secretKey);
    expect(await field(page, 'Master password').inputValue()).toBe('');
    expect(await field(page, 'Secret Key').getAttribute('type')).toBe('password');
    await field(page, 'Master password').fill(PASSWORD);
    await button(page, 'Unlock').click();
    await allItems(page).waitFor();
  });

  it('refuses a second account for the same email, keeping the typed password', async () => {
    const page = await open('/signup');
    const email = uniqueEmail('twice');
    await signUpInPage(page, email);
    await button(page, 'Print or save as PDF').click();
    await button(page, 'I have saved my kit').click();
    await allItems(page).waitFor();
    await button(page, 'Lock now').click();

    const again = await open('/signup', await e2e.newContext());
    await field(again, 'Email').fill(email);
    await button(again, 'Continue').click();
    await field(again, 'Master password').fill(PASSWORD);
    await field(again, 'Confirm master password').fill(PASSWORD);
    await button(again, 'Create account').click();
    await again.getByRole('heading', { name: 'Create your account' }).waitFor();
    expect(await alertText(again)).toBe(
      'An account with this email already exists. Sign in instead.',
    );
    await checkScreen(again, 'signup-exists');
    await button(again, 'Continue').click();
    expect(await field(again, 'Master password').inputValue()).toBe(PASSWORD);
    expect(await field(again, 'Confirm master password').inputValue()).toBe(PASSWORD);
  });

  it('is keyboard-only from the email to the vault', async () => {
    const page = await open('/signup');
    await page.getByRole('heading', { name: 'Create your account' }).waitFor();
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute('type')))
      .toBe('email');
    await page.keyboard.type(uniqueEmail('keys'));
    await page.keyboard.press('Enter');
    await field(page, 'Master password').waitFor();
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute('autocomplete')))
      .toBe('new-password');
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Tab');
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: 'Your account is ready' }).waitFor();
    await button(page, 'Print or save as PDF').focus();
    await page.keyboard.press('Enter');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(
      'I have saved my kit',
    );
    await page.keyboard.press('Enter');
    await allItems(page).waitFor();
  });
});

describe('signing in', () => {
  let ann: Awaited<ReturnType<typeof createAccount>>;

  beforeAll(async () => {
    ann = await createAccount(e2e.origin, uniqueEmail('signin'));
    await addItems(ann, ['Alpha mail', 'Bravo bank', 'Charlie code']);
  });

  it('tells every failure alike, from its real cause', async () => {
    const page = await open('/');
    await unlockHeading(page).waitFor();
    await checkScreen(page, 'signin');
    const wrongKey = ann.secretKey.replace(
      /-([A-Z0-9])/,
      (_m, c: string) => `-${c === 'A' ? 'B' : 'A'}`,
    );
    const cases: [string, string, string, string][] = [
      ['all fields empty', '', '', ''],
      ['wrong password', ann.email, 'not the password', ann.secretKey],
      ['wrong Secret Key', ann.email, PASSWORD, wrongKey],
      ['unknown email', uniqueEmail('nobody'), PASSWORD, ann.secretKey],
      ['an incomplete Secret Key', ann.email, PASSWORD, 'QX-ABC'],
      ['a very long email', `${'a'.repeat(5000)}@example.com`, PASSWORD, ann.secretKey],
      ['control characters', `${ann.email}\u0007`, `${PASSWORD}\u0000`, `${ann.secretKey}\u001b`],
      ['a very long password', ann.email, 'p'.repeat(20_000), ann.secretKey],
    ];
    for (const [name, email, password, key] of cases) {
      await field(page, 'Email').fill(email);
      await field(page, 'Master password').fill(password);
      await field(page, 'Secret Key').fill(key);
      await button(page, 'Unlock').click();
      await expect.poll(() => alertText(page), name).toBe(UNLOCK_FAILED);
      await expect.poll(() => button(page, 'Unlock').isEnabled(), name).toBe(true);
    }
    await checkScreen(page, 'signin-failed');
  });

  it('derives the key in a worker that is gone once the vault is open', async () => {
    const page = await open('/');
    const workers: { url: string; closed: boolean }[] = [];
    page.on('worker', (w) => {
      const seen = { url: w.url(), closed: false };
      workers.push(seen);
      w.on('close', () => {
        seen.closed = true;
      });
    });
    await unlockHeading(page).waitFor();
    await field(page, 'Email').fill(ann.email);
    await field(page, 'Master password').fill(PASSWORD);
    await field(page, 'Secret Key').fill(ann.secretKey);
    // Typing has started the warm-up's worker before "Unlock".
    await expect.poll(() => workers.length).toBe(1);
    await button(page, 'Unlock').click();
    await allItems(page).waitFor();
    await expect.poll(() => workers.map((w) => w.closed)).toEqual([true]);
    expect(workers[0].url).toMatch(/argon2/);
    // Locked and back at the form: the next derivation gets a worker of its own.
    await button(page, 'Lock now').click();
    await unlockHeading(page).waitFor();
    await field(page, 'Master password').fill(PASSWORD);
    await expect.poll(() => workers.length).toBe(2);
    await button(page, 'Unlock').click();
    await allItems(page).waitFor();
    await expect.poll(() => workers.map((w) => w.closed)).toEqual([true, true]);
  });

  it('signs in with the keyboard alone', async () => {
    const page = await open('/');
    await unlockHeading(page).waitFor();
    // The sign-in screen raises no notification, so it carries no notification area.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 50))));
    expect(await page.getByRole('region', { name: 'Notifications alt+T' }).count()).toBe(0);
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('type'))).toBe('email');
    await page.keyboard.type(ann.email);
    await page.keyboard.press('Tab');
    await page.keyboard.type(PASSWORD);
    await page.keyboard.press('Tab');
    await page.keyboard.type(ann.secretKey.toLowerCase());
    await page.keyboard.press('Enter');
    await allItems(page).waitFor();
    // The vault's screens raise notifications: the area is there once it is open.
    await expect
      .poll(() => page.getByRole('region', { name: 'Notifications alt+T' }).count())
      .toBe(1);
    // Straight into the palette and out again, focus back where it was.
    await page.keyboard.press('Control+k');
    await page.keyboard.press('Tab');
    expect(await page.evaluate(() => document.activeElement?.getAttribute('placeholder'))).toBe(
      'Search items or run a command…',
    );
    await page.keyboard.press('Escape');
    await page.getByRole('dialog', { name: 'Command palette' }).waitFor({ state: 'detached' });
  });

  it('says the same when the service cannot be reached, without hanging', async () => {
    const own = await startServer({ webRoot: WEB_OUT });
    try {
      const page = await e2e.newPage();
      errors.push(trackErrors(page, { networkFailures: true }));
      await page.goto(`${own.url}/`);
      await unlockHeading(page).waitFor();
      const signup = await e2e.newPage();
      errors.push(trackErrors(signup, { networkFailures: true }));
      await signup.goto(`${own.url}/signup`);
      await field(signup, 'Email').fill(uniqueEmail('offline'));
      await button(signup, 'Continue').click();
      await field(signup, 'Master password').fill(PASSWORD);
      await field(signup, 'Confirm master password').fill(PASSWORD);
      await own.stop();
      await signIn(page, ann.email, ann.secretKey);
      await expect.poll(() => alertText(page), { timeout: 15_000 }).toBe(UNLOCK_FAILED);
      await button(signup, 'Create account').click();
      await expect
        .poll(() => alertText(signup), { timeout: 15_000 })
        .toBe('Could not create your account. Please try again.');
      await button(signup, 'Continue').click();
      expect(await field(signup, 'Master password').inputValue()).toBe(PASSWORD);
    } finally {
      await own.stop();
    }
  });

  it('groups a pasted Secret Key and toggles its visibility', async () => {
    const page = await open('/');
    const key = field(page, 'Secret Key');
    const payload = ann.secretKey.slice(3).replace(/-/g, '');
    for (const typed of [
      payload.toLowerCase(),
      `qx${payload.toLowerCase()}`,
      `  ${ann.secretKey}  `,
    ]) {
      await key.fill(typed);
      expect(await key.inputValue(), typed).toBe(ann.secretKey);
    }
    await key.fill('qx-abc def');
    expect(await key.inputValue()).toBe('qx-abc def');
    const toggle = button(page, 'Show Secret Key');
    expect(await toggle.getAttribute('aria-pressed')).toBe('false');
    await toggle.click();
    expect(await key.getAttribute('type')).toBe('text');
    expect(await button(page, 'Hide Secret Key').getAttribute('aria-pressed')).toBe('true');
    expect(await key.getAttribute('spellcheck')).toBe('false');
    expect(await key.getAttribute('autocapitalize')).toBe('characters');
    expect(await key.getAttribute('autocomplete')).toBe('off');
  });

  it('signs in with a real second factor, typed with blanks and hyphens', async () => {
    const bob = await createAccount(e2e.origin, uniqueEmail('mfa'));
    const secret = await enableTwoFactor(bob);
    const page = await open('/');
    await signIn(page, bob.email, bob.secretKey);
    await page.getByRole('heading', { name: 'Two-factor verification' }).waitFor();
    const code = field(page, 'Authentication code');
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute('autocomplete')))
      .toBe('one-time-code');
    expect(await code.getAttribute('inputmode')).toBe('numeric');
    await checkScreen(page, 'signin-mfa');

    await code.pressSequentially('00 00-00');
    expect(await code.inputValue()).toBe('000000');
    await button(page, 'Verify and unlock').click();
    await expect
      .poll(() => alertText(page))
      .toBe('That code did not verify. Try the current code from your authenticator.');

    // Back keeps what was typed; the next Unlock asks for the code again.
    await button(page, 'Back to sign in').click();
    expect(await page.getByRole('alert').count()).toBe(0);
    expect(await field(page, 'Master password').inputValue()).toBe(PASSWORD);
    await button(page, 'Unlock').click();
    const real = await nextTotp(secret);
    await code.fill('');
    await code.pressSequentially(`${real.slice(0, 3)} ${real.slice(3)}`);
    expect(await code.inputValue()).toBe(real);
    await button(page, 'Verify and unlock').click();
    await allItems(page).waitFor();
  });
});

describe('the vault shell', () => {
  let cat: Awaited<ReturnType<typeof createAccount>>;

  beforeAll(async () => {
    cat = await createAccount(e2e.origin, uniqueEmail('shell'));
    await addItems(cat, ['Oldest note', 'GitHub', 'Newest bank']);
    const { orgId } = await cat.engine.createOrg('Acme', 'company');
    await cat.engine.createOrgVault(orgId, 'Engineering');
    await cat.engine.createOrg('Quiet Co', 'company');
  });

  async function unlocked(context?: BrowserContext): Promise<Page> {
    const page = await open('/', context);
    await signIn(page, cat.email, cat.secretKey);
    await allItems(page).waitFor();
    return page;
  }

  const rowTitles = (page: Page) => page.locator('.item-rows .item-row-name').allTextContents();

  it('lists the newest first, selects it on a wide window, and counts in the sidebar', async () => {
    const page = await unlocked();
    expect(await rowTitles(page)).toEqual(['Newest bank', 'GitHub', 'Oldest note']);
    await page.getByRole('heading', { name: 'Newest bank', level: 2 }).waitFor();
    const all = page.getByRole('button', { name: /^All Items/ });
    expect(await all.getAttribute('aria-current')).toBe('page');
    expect(await all.textContent()).toBe('All Items3');
    await checkScreen(page, 'shell-items');

    await page.getByPlaceholder('Search this list').fill('git');
    expect(await rowTitles(page)).toEqual(['GitHub']);
    await page.getByRole('button', { name: /^Favorites/ }).click();
    expect(await page.getByPlaceholder('Search this list').inputValue()).toBe('');
    await page.getByRole('heading', { name: 'Favorites', level: 1 }).waitFor();
  });

  it('shows each organisation with its vaults and its owner buttons', async () => {
    const page = await unlocked();
    const nav = page.getByRole('navigation', { name: 'Vault navigation' });
    await nav.getByRole('heading', { name: 'Acme' }).waitFor();
    expect(await nav.getByRole('button', { name: 'Manage Acme' }).count()).toBe(1);
    expect(await nav.getByRole('button', { name: 'Manage access to Engineering' }).count()).toBe(1);
    expect(await nav.getByText('No shared vaults yet').count()).toBe(1);
    expect(await nav.getByRole('button', { name: 'New shared vault' }).count()).toBe(2);
    await nav.getByRole('button', { name: 'Engineering', exact: true }).click();
    await page.getByRole('heading', { name: 'Engineering', level: 1 }).waitFor();
    // The hidden manage buttons appear under keyboard focus.
    const manage = nav.getByRole('button', { name: 'Manage Acme' });
    await manage.focus();
    expect(await manage.evaluate((el) => getComputedStyle(el).opacity)).toBe('1');
  });

  it('creates a vault from the sidebar and goes to it', async () => {
    const page = await unlocked();
    await button(page, 'New Vault').click();
    const name = page.getByRole('textbox', { name: 'Vault name' });
    await name.press('Escape');
    expect(await name.count()).toBe(0);
    await button(page, 'New Vault').click();
    await name.fill('  Travel  ');
    await name.press('Enter');
    await page.getByRole('heading', { name: 'Travel', level: 1 }).waitFor();
    expect(await page.getByRole('button', { name: 'Travel' }).getAttribute('aria-current')).toBe(
      'page',
    );
  });

  it('opens, filters, runs and closes the command palette from the keyboard', async () => {
    const page = await unlocked();
    const palette = page.getByRole('dialog', { name: 'Command palette' });
    await page.keyboard.press('Control+k');
    await palette.waitFor();
    const input = page.getByPlaceholder('Search items or run a command…');
    await expect.poll(() => input.evaluate((el) => el === document.activeElement)).toBe(true);
    await checkScreen(page, 'palette');
    await page.keyboard.press('Control+K');
    await palette.waitFor({ state: 'detached' });
    await page.keyboard.press('Meta+k');
    await palette.waitFor();
    await input.fill('zzzz-nothing');
    await palette.getByText('No matches.').waitFor();
    await input.fill('LOCK');
    expect(await palette.getByRole('option').allTextContents()).toEqual(['Lock now']);
    await input.fill('item git');
    expect(await palette.getByRole('option').allTextContents()).toEqual(['GitHub']);
    await page.keyboard.press('Enter');
    await palette.waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: 'GitHub', level: 2 }).waitFor();
    await page.keyboard.press('Control+k');
    await palette.waitFor();
    await page.keyboard.press('Escape');
    await palette.waitFor({ state: 'detached' });
    await page.keyboard.press('Control+k');
    await input.fill('lock now');
    await page.keyboard.press('Enter');
    await unlockHeading(page).waitFor();
  });

  it('shows one pane with a drawer and "Back" on a narrow window', async () => {
    const context = await e2e.newContext({ viewport: VIEWPORTS.narrow });
    const page = await unlocked(context);
    expect(await page.getByRole('navigation', { name: 'Vault navigation' }).count()).toBe(0);
    expect(await page.locator('.item-row.is-selected').count()).toBe(0);
    await button(page, 'Open menu').click();
    const drawer = page.getByRole('dialog', { name: 'Menu' });
    await drawer.getByRole('button', { name: /^Favorites/ }).click();
    await drawer.waitFor({ state: 'detached' });
    await page.getByRole('heading', { name: 'Favorites', level: 1 }).waitFor();
    await button(page, 'Open menu').click();
    await drawer.getByRole('button', { name: /^All Items/ }).click();
    await page.getByRole('button', { name: 'GitHub' }).click();
    await page.getByRole('heading', { name: 'GitHub', level: 2 }).waitFor();
    await checkScreen(page, 'shell-narrow-detail');
    await button(page, 'Back').click();
    await allItems(page).waitFor();
    await button(page, 'Open menu').click();
    await page.mouse.click(380, 400);
    await drawer.waitFor({ state: 'detached' });
    // From the keyboard: focus lands on the current entry, Escape closes and returns it.
    await button(page, 'Open menu').focus();
    await page.keyboard.press('Enter');
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.getAttribute('aria-current')))
      .toBe('page');
    await page.keyboard.press('Escape');
    await drawer.waitFor({ state: 'detached' });
    expect(await page.evaluate(() => document.activeElement?.getAttribute('aria-label'))).toBe(
      'Open menu',
    );
  });

  it('follows a theme chosen in another window', async () => {
    const context = await e2e.newContext();
    const first = await open('/', context);
    await unlockHeading(first).waitFor();
    expect(await first.evaluate(() => document.documentElement.className)).toBe('dark');
    const second = await open('/', context);
    await second.evaluate(() => localStorage.setItem('theme', 'light'));
    await expect
      .poll(() => first.evaluate(() => document.documentElement.classList.contains('light')))
      .toBe(true);
    expect(await first.evaluate(() => getComputedStyle(document.documentElement).colorScheme)).toBe(
      'light',
    );
    await second.evaluate(() => localStorage.setItem('theme', 'dark'));
    await expect
      .poll(() => first.evaluate(() => document.documentElement.classList.contains('dark')))
      .toBe(true);
  });
});
