// The generator, the settings dialog and its tabs against the real service: two-factor set up
// in the page and used to sign in, devices seen, renamed and revoked from another browser,
// auto-lock under a driven clock, the Secret Key reveal, and every refusal of an account
// deletion from its real cause before the deletion that goes through.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Locator, Page } from 'playwright-core';
import { DEFAULT_TOTP, generateTotp } from '../../web/crypto';
import { startE2E, type E2E } from './lib/harness';
import {
  button,
  createAccount,
  enableTwoFactor,
  field,
  nextTotp,
  PASSWORD,
  signIn,
  trackErrors,
  type NodeAccount,
} from './lib/main';
import { checkScreen } from './lib/screens';

let e2e: E2E;
let errors: string[][] = [];
let accounts = 0;
let serviceStopped = false;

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

async function open(context?: BrowserContext, install?: (p: Page) => Promise<void>) {
  const page = await e2e.newPage(context);
  errors.push(trackErrors(page, { networkFailures: serviceStopped }));
  await install?.(page);
  await page.goto(e2e.url('/'));
  return page;
}

const allItems = (page: Page) => page.getByRole('heading', { name: 'All Items', level: 1 });
const unlockHeading = (page: Page) => page.getByRole('heading', { name: 'Unlock your vault' });

async function signedIn(
  account: NodeAccount,
  context?: BrowserContext,
  install?: (p: Page) => Promise<void>,
) {
  const page = await open(context, install);
  await signIn(page, account.email, account.secretKey);
  await allItems(page).waitFor();
  return page;
}

async function openSettings(page: Page, tab: string): Promise<Locator> {
  await button(page, 'Settings').click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('tab', { name: tab }).click();
  return dialog;
}

/** Escape closes the innermost dialog; one that is leaving is inert until it is gone. */
async function closeDialog(page: Page) {
  const open = page.locator('[role="dialog"]:not([inert])');
  const before = await open.count();
  await page.keyboard.press('Escape');
  await expect.poll(() => open.count()).toBe(before - 1);
  await expect.poll(() => page.locator('[role="dialog"][inert]').count()).toBe(0);
}

describe('password generator', () => {
  it('opens fresh, honours both modes at the ends of their ranges, keeps eight recent, copies', async () => {
    const ann = await createAccount(e2e.origin, uniqueEmail('gen'));
    const page = await signedIn(ann);
    await button(page, 'Password Generator').click();
    const dialog = page.getByRole('dialog', { name: 'Password Generator' });
    const value = dialog.getByTestId('generated-value');
    const bits = dialog.getByTestId('generator-bits');
    await expect.poll(async () => (await value.textContent())?.length).toBe(20);
    expect(await bits.textContent()).toBe('129 bits');
    await checkScreen(e2e, page, 'generator-password');

    // The slider by keyboard alone: End and Home reach the ends of the range.
    const length = dialog.getByRole('slider', { name: 'Length' });
    await length.focus();
    await page.keyboard.press('End');
    await expect.poll(async () => (await value.textContent())?.length).toBe(64);
    await page.keyboard.press('Home');
    await expect.poll(async () => (await value.textContent())?.length).toBe(8);

    // With every class off the last value stays and the bits read 0.
    for (const name of ['A-Z', 'a-z', '0-9'])
      await dialog.getByRole('switch', { name, exact: true }).click();
    await expect.poll(() => value.textContent()).toMatch(/^[!@#$%^&*()\-_=+[\]{};:,.<>?]{8}$/);
    const kept = await value.textContent();
    await dialog.getByRole('switch', { name: '!@#$', exact: true }).click();
    await expect.poll(() => bits.textContent()).toBe('0 bits');
    expect(await value.textContent()).toBe(kept);

    await dialog.getByRole('radio', { name: 'Passphrase' }).click();
    const words = dialog.getByRole('slider', { name: 'Words' });
    await words.focus();
    await page.keyboard.press('End');
    await expect.poll(async () => (await value.textContent())?.split('-').length).toBe(10);
    await page.keyboard.press('Home');
    await expect.poll(async () => (await value.textContent())?.split('-').length).toBe(3);
    await dialog.getByRole('button', { name: 'Space' }).click();
    await expect.poll(() => value.textContent()).toMatch(/^[a-z]+\d?( [a-z]+\d?){2}$/);
    await checkScreen(e2e, page, 'generator-passphrase');

    const recent = dialog.getByRole('region', { name: 'Recent' }).getByRole('button');
    for (let i = 0; i < 9; i++) {
      const before = await value.textContent();
      await dialog.getByRole('button', { name: 'Regenerate' }).click();
      await expect.poll(() => value.textContent()).not.toBe(before);
    }
    await expect.poll(() => recent.count()).toBe(8);

    await dialog.getByRole('button', { name: 'Copy', exact: true }).click();
    const copied = await value.textContent();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(copied);
    await page.getByText('Password copied to clipboard').waitFor();

    await closeDialog(page);
    await button(page, 'Password Generator').click();
    await expect.poll(async () => (await value.textContent())?.length).toBe(20);
    expect(await dialog.getByRole('radio', { name: 'Password' }).getAttribute('aria-checked')).toBe(
      'true',
    );
    expect(await dialog.getByRole('region', { name: 'Recent' }).count()).toBe(0);
  });
});

describe('two-factor', () => {
  it('is set up in the dialog, then asked at sign-in, where a backup code works once', async () => {
    const bob = await createAccount(e2e.origin, uniqueEmail('mfa'));
    const page = await signedIn(bob);
    const dialog = await openSettings(page, 'Security');
    await dialog.getByText('Not enabled', { exact: true }).waitFor();
    await checkScreen(e2e, page, 'settings-security');
    await dialog.getByRole('button', { name: 'Set up' }).click();

    const setup = page.getByRole('dialog', {
      name: 'Two-factor authentication',
    });
    await setup.getByRole('img', { name: 'Two-factor QR code' }).waitFor();
    const secret = ((await setup.getByTestId('mfa-secret').textContent()) ?? '').trim();
    expect(secret).toMatch(/^[A-Z2-7]{16,}$/);
    await checkScreen(e2e, page, 'two-factor-scan');
    const code = setup.getByLabel('Enter the 6-digit code');
    await code.pressSequentially('12a345');
    expect(await code.inputValue()).toBe('12345');
    expect(await setup.getByRole('button', { name: 'Enable two-factor' }).isDisabled()).toBe(true);
    await code.fill('000000');
    await setup.getByRole('button', { name: 'Enable two-factor' }).click();
    await setup.getByText('That code did not verify. Enter the current 6-digit code.').waitFor();
    await code.fill(await generateTotp({ ...DEFAULT_TOTP, secret }));
    await setup.getByRole('button', { name: 'Enable two-factor' }).click();
    await setup.getByText('Two-factor is on').waitFor();
    const codes = await setup
      .getByRole('list', { name: 'Backup codes' })
      .locator('li')
      .allTextContents();
    expect(codes.length).toBeGreaterThan(0);
    await checkScreen(e2e, page, 'two-factor-backup');
    await setup.getByRole('button', { name: 'Done' }).click();
    await dialog.getByText('Active', { exact: true }).waitFor();
    await closeDialog(page);

    const unlockWith = async (c: string) => {
      await button(page, 'Lock now').click();
      await unlockHeading(page).waitFor();
      await field(page, 'Master password').fill(PASSWORD);
      await button(page, 'Unlock').click();
      await page.getByRole('heading', { name: 'Two-factor verification' }).waitFor();
      await field(page, 'Authentication code').fill(c);
      await button(page, 'Verify and unlock').click();
    };
    await unlockWith(await nextTotp(secret));
    await allItems(page).waitFor();
    await unlockWith(codes[0]);
    await allItems(page).waitFor();
    await unlockWith(codes[0]);
    await page
      .getByText('That code did not verify. Try the current code from your authenticator.')
      .waitFor();
  });
});

describe('devices', () => {
  it('lists another browser, renames and revokes it; that browser is then signed out', async () => {
    const cid = await createAccount(e2e.origin, uniqueEmail('devices'));
    const first = await signedIn(cid);
    const second = await signedIn(cid, await e2e.newContext());

    // The second browser names itself so the first can tell it apart.
    const own = await openSettings(second, 'Devices');
    const mine = own.getByRole('listitem').filter({ hasText: 'This device' });
    await mine.getByRole('button', { name: 'Rename device' }).click();
    await own.getByLabel('Device name').fill('  Second browser ');
    await own.getByLabel('Device name').press('Enter');
    await own.getByText('Second browser', { exact: true }).waitFor();

    const list = await openSettings(first, 'Devices');
    const rows = list.getByRole('list', { name: 'Signed-in devices' }).getByRole('listitem');
    // The account's maker in Node, the first browser and the second.
    await expect.poll(() => rows.count()).toBe(3);
    expect(await rows.filter({ hasText: 'This device' }).count()).toBe(1);
    await checkScreen(e2e, first, 'settings-devices');
    const other = rows.filter({ hasText: 'Second browser' });
    await other.getByRole('button', { name: 'Rename device' }).click();
    await list.getByLabel('Device name').fill('Work laptop');
    await list.getByRole('button', { name: 'Save' }).click();
    await list.getByText('Work laptop', { exact: true }).waitFor();
    await rows
      .filter({ hasText: 'Work laptop' })
      .getByRole('button', { name: 'Revoke device' })
      .click();
    await first.getByText('Device revoked').waitFor();
    await expect.poll(() => rows.count()).toBe(2);

    await second.reload();
    await unlockHeading(second).waitFor();
  });

  it('"Sign out" of this device locks at once', async () => {
    const dee = await createAccount(e2e.origin, uniqueEmail('signout'));
    const page = await signedIn(dee);
    const list = await openSettings(page, 'Devices');
    await list.getByRole('button', { name: 'Sign out' }).click();
    await unlockHeading(page).waitFor();
  });
});

describe('settings tabs', () => {
  it.each([
    ['desktop', 1280, 'ArrowDown'],
    ['phone', 390, 'ArrowRight'],
  ] as const)(
    'fit the %s width without sideways scrolling and follow the keyboard',
    async (_n, width, key) => {
      const gil = await createAccount(e2e.origin, uniqueEmail('tabs'));
      const page = await signedIn(gil);
      await page.setViewportSize({ width, height: 844 });
      // From the palette: on a phone the sidebar with its Settings button is folded away.
      await page.keyboard.press('Control+k');
      await page.getByRole('option', { name: /^Settings/ }).click();
      const dialog = page.getByRole('dialog', { name: 'Settings' });
      await dialog.getByRole('tab', { name: 'Account' }).click();
      const tablist = dialog.getByRole('tablist', { name: 'Settings sections' });
      expect(
        await tablist.evaluate((el) => el.scrollWidth - el.clientWidth),
        'sideways overflow of the tabs',
      ).toBeLessThanOrEqual(0);
      const panel = (await dialog.getByRole('tabpanel').boundingBox())!;
      const frame = (await tablist.boundingBox())!;
      for (const tab of await dialog.getByRole('tab').all()) {
        const box = (await tab.boundingBox())!;
        expect(box.x).toBeGreaterThanOrEqual(frame.x - 0.5);
        expect(box.x + box.width).toBeLessThanOrEqual(frame.x + frame.width + 0.5);
        // Each whole label is shown, not cut at the tab's edge.
        expect(await tab.evaluate((el) => el.scrollWidth - el.clientWidth)).toBeLessThanOrEqual(0);
      }
      expect(panel.width).toBeGreaterThan(0);
      if (width === 390) await checkScreen(e2e, page, 'settings-tabs');

      // From the chosen tab, arrows walk the tabs round and Home and End jump to the ends.
      await dialog.getByRole('tab', { name: 'Account' }).focus();
      const selected = () => dialog.locator('[role="tab"][aria-selected="true"]').textContent();
      const walk: [string, string][] = [
        [key, 'Devices'],
        [key, 'Security'],
        [key, 'Import data'],
        [key, 'Account'],
        ['End', 'Import data'],
        ['Home', 'Account'],
        [key === 'ArrowDown' ? 'ArrowUp' : 'ArrowLeft', 'Import data'],
      ];
      for (const [press, name] of walk) {
        await page.keyboard.press(press);
        expect(await selected(), `${press} selects ${name}`).toBe(name);
        expect(await page.evaluate(() => document.activeElement?.textContent)).toBe(name);
      }
      await dialog.getByRole('heading', { name: 'Import data' }).waitFor();
    },
  );
});

describe('auto-lock and account', () => {
  it('offers five choices and locks after the chosen time under a driven clock', async () => {
    const eve = await createAccount(e2e.origin, uniqueEmail('autolock'));
    const page = await signedIn(eve, undefined, (p) => p.clock.install());
    const dialog = await openSettings(page, 'Security');
    const choices = dialog.getByRole('group', { name: 'Auto-lock after' }).getByRole('button');
    expect(await choices.allTextContents()).toEqual(['5 min', '15 min', '1 hr', '1 day', '7 days']);
    expect(await choices.nth(4).getAttribute('aria-pressed')).toBe('true');
    await choices.nth(0).click();
    expect(await choices.nth(0).getAttribute('aria-pressed')).toBe('true');
    await closeDialog(page);
    await page.clock.fastForward('04:00');
    await allItems(page).waitFor();
    await page.clock.fastForward('01:30');
    await unlockHeading(page).waitFor();
  });

  it('reveals the Secret Key saved on this device with the master password', async () => {
    const fay = await createAccount(e2e.origin, uniqueEmail('reveal'));
    const page = await signedIn(fay);
    const dialog = await openSettings(page, 'Account');
    await dialog.getByText(fay.email, { exact: true }).waitFor();
    await dialog.getByText(e2e.origin, { exact: true }).waitFor();
    await checkScreen(e2e, page, 'settings-account');
    const reveal = dialog.getByRole('button', { name: 'Reveal' });
    expect(await reveal.isDisabled()).toBe(true);
    await dialog.getByLabel('Master password').fill('not my password');
    await reveal.click();
    await dialog.getByText('Incorrect master password').waitFor();
    await dialog.getByLabel('Master password').fill(PASSWORD);
    await reveal.click();
    const box = dialog.getByTestId('secret-key-value');
    await expect.poll(() => box.textContent()).toBe('•'.repeat(34));
    await dialog.getByRole('button', { name: 'Show Secret Key' }).click();
    expect(await box.textContent()).toBe(fay.secretKey);
    await dialog.getByRole('button', { name: 'Copy Secret Key' }).click();
    await expect
      .poll(() => page.evaluate(() => navigator.clipboard.readText()))
      .toBe(fay.secretKey);
    // Leaving the tab forgets it; the tab itself is kept between openings.
    await dialog.getByRole('tab', { name: 'Devices' }).click();
    await closeDialog(page);
    await button(page, 'Settings').click();
    expect(await dialog.getByRole('tab', { name: 'Devices' }).getAttribute('aria-selected')).toBe(
      'true',
    );
    await dialog.getByRole('tab', { name: 'Account' }).click();
    await dialog.getByRole('button', { name: 'Reveal' }).waitFor();
  });
});

describe('account deletion', () => {
  const deletion = async (page: Page) => {
    const dialog = await openSettings(page, 'Account');
    await dialog.getByRole('button', { name: 'Delete account' }).click();
    return page.getByRole('dialog', { name: 'Delete account' });
  };
  const confirmWith = async (d: Locator, password: string) => {
    await d.getByLabel('Master password').fill(password);
    await d.getByLabel('Type DELETE to confirm').fill('delete');
    const go = d.getByRole('button', { name: 'Delete my account permanently' });
    expect(await go.isDisabled()).toBe(true);
    await d.getByLabel('Type DELETE to confirm').fill(' DELETE ');
    expect(await go.isEnabled()).toBe(true);
    await go.click();
  };
  const stillThere = async (account: NodeAccount) => {
    expect((await account.api.account()).email).toBe(account.email);
  };

  it('refuses on every real cause, deleting nothing', async () => {
    const gus = await createAccount(e2e.origin, uniqueEmail('refuse'));
    const page = await signedIn(gus);
    let d = await deletion(page);
    await checkScreen(e2e, page, 'delete-account');
    await confirmWith(d, 'wrong password');
    await d.getByText('Master password or Secret Key is incorrect. Nothing was deleted.').waitFor();
    await stillThere(gus);

    // A device without the saved key asks for it; a wrong one is refused the same way.
    await closeDialog(page);
    await closeDialog(page);
    await page.evaluate(() => localStorage.removeItem('ryn.device.secretKey'));
    d = await deletion(page);
    await d
      .getByText('This device has no Secret Key saved. It is in your Emergency Kit.')
      .waitFor();
    await d.getByLabel('Secret Key').fill('QX-AAAAAA-AAAAAA-AAAAA-AAAAA-AAAAA');
    await confirmWith(d, PASSWORD);
    await d.getByText('Master password or Secret Key is incorrect. Nothing was deleted.').waitFor();
    await d.getByLabel('Secret Key').fill(gus.secretKey);

    // Two-factor turned on elsewhere: the service asks for a code, then refuses a wrong one.
    const secret = await enableTwoFactor(gus);
    await d.getByRole('button', { name: 'Delete my account permanently' }).click();
    await d.getByText('Enter the 6-digit code from your authenticator app to continue.').waitFor();
    const code = d.getByLabel('2FA code');
    await code.fill('000000');
    await d.getByRole('button', { name: 'Delete my account permanently' }).click();
    await d
      .getByText('That code is not correct. Try the current code. Nothing was deleted.')
      .waitFor();
    expect(await code.inputValue()).toBe('');
    await checkScreen(e2e, page, 'delete-account-refused');

    // The only owner of an organisation with another member.
    const member = await createAccount(e2e.origin, uniqueEmail('member'));
    const { orgId } = await gus.engine.createOrg('Acme', 'company');
    const { inviteUrl } = await gus.api.createInvitation(orgId, {
      email: member.email,
      role: 'member',
    });
    await member.api.acceptInvitation(inviteUrl.slice(inviteUrl.indexOf('#') + 1));
    await code.fill(await nextTotp(secret));
    await d.getByRole('button', { name: 'Delete my account permanently' }).click();
    await d.getByText(/Transfer ownership or remove its other members first/).waitFor();
    await stillThere(gus);
  });

  it('deletes the account and ends on the sign-in screen, forgetting this device', async () => {
    const hal = await createAccount(e2e.origin, uniqueEmail('gone'));
    const page = await signedIn(hal);
    const d = await deletion(page);
    await confirmWith(d, PASSWORD);
    await page.getByText('Your account was deleted.').waitFor();
    expect(
      await page.evaluate(() => [
        localStorage.getItem('ryn.device.secretKey'),
        localStorage.getItem('ryn.device.email'),
      ]),
    ).toEqual([null, null]);
    await signIn(page, hal.email, hal.secretKey);
    await page
      .getByText('Could not unlock. Check your email, master password, and Secret Key.')
      .waitFor();
  });

  // Last in the file: it stops the service.
  it('says the service cannot be reached when it is stopped, deleting nothing', async () => {
    const ida = await createAccount(e2e.origin, uniqueEmail('offline'));
    // The browser reports each refused connection; with the service stopped on purpose they are expected.
    serviceStopped = true;
    const page = await signedIn(ida);
    const d = await deletion(page);
    await e2e.server.stop();
    await confirmWith(d, PASSWORD);
    await d
      .getByText('Cannot reach Quillox. Check your connection. Nothing was deleted.')
      .waitFor();
  });
});
