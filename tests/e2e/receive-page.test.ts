// The receive page: opening links in a second browser profile, spending views, and every
// way a link can fail.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { startE2E, type E2E } from './lib/harness';
import { createLink, headingText, type LinkOptions } from './lib/send';

let e2e: E2E;
let sender: BrowserContext;

beforeAll(async () => {
  e2e = await startE2E();
  sender = await e2e.newContext();
});

afterAll(async () => {
  await e2e?.close();
});

async function newLink(options: LinkOptions): Promise<string> {
  const page = await sender.newPage();
  await page.goto(e2e.url('/send'));
  const link = await createLink(page, options);
  await page.close();
  return link;
}

/** Opens a link in a fresh profile (someone else's browser) and waits for it to settle. */
async function openAsRecipient(
  link: string,
  prepare?: (page: Page) => Promise<void>,
): Promise<Page> {
  const page = await e2e.newPage();
  await prepare?.(page);
  await page.goto(link);
  await page.locator('[data-state]:not([data-state="loading"])').waitFor();
  return page;
}

const state = (page: Page) => page.locator('[data-state]').getAttribute('data-state');
const secretValue = (page: Page) => page.getByTestId('secret-value').textContent();

describe('opening a link', () => {
  it('reveals a one-view secret once, masked until asked, then it is gone', async () => {
    const secret = 'x'.repeat(50) + '\nline two';
    const link = await newLink({ secret });
    const page = await openAsRecipient(link);
    expect(await state(page)).toBe('gate');
    expect(await headingText(page)).toBe('A secret is waiting for you');
    await page
      .getByText('This secret will be destroyed the moment you view it. You can only open it once.')
      .waitFor();
    await page.getByText('One-time view').waitFor();
    expect(await page.getByText('Passphrase required').count()).toBe(0);
    await e2e.screenshot(page, 'receive-gate');

    await page.getByRole('button', { name: 'Reveal once' }).click();
    await page.getByText('Here is the secret').waitFor();
    expect(await secretValue(page)).toBe('•'.repeat(40));
    const toggle = page.getByRole('button', { name: 'Reveal', exact: true });
    expect(await toggle.getAttribute('aria-pressed')).toBe('false');
    await page
      .getByText(
        'This link has now been used and the secret has been destroyed on the server. This page cannot be reopened.',
      )
      .waitFor();

    // Copy works while masked, and copies the real text.
    await page.getByRole('button', { name: 'Copy secret' }).click();
    await page.getByRole('button', { name: 'Copied' }).waitFor();
    expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(secret);
    await e2e.screenshot(page, 'receive-revealed-masked');

    await toggle.click();
    expect(await page.getByRole('button', { name: 'Hide' }).getAttribute('aria-pressed')).toBe(
      'true',
    );
    expect(await secretValue(page)).toBe(secret);
    await e2e.screenshot(page, 'receive-revealed-shown');

    const again = await openAsRecipient(link);
    expect(await state(again)).toBe('gone');
    expect(await headingText(again)).toBe('This secret is no longer available');
    expect(
      await again.getByRole('link', { name: 'Send your own secret' }).getAttribute('href'),
    ).toBe('/send');
    await e2e.screenshot(again, 'receive-gone');
  });

  it('counts the views down across recipients', async () => {
    const secret = 'short';
    const link = await newLink({ secret, views: 3 });
    const expected: [string, string, string][] = [
      [
        'This secret can be viewed 3 more times before it is destroyed.',
        '3 views remaining',
        'This view has been used. 2 views remaining before the secret is destroyed on the server.',
      ],
      [
        'This secret can be viewed 2 more times before it is destroyed.',
        '2 views remaining',
        'This view has been used. 1 view remaining before the secret is destroyed on the server.',
      ],
      [
        'This secret will be destroyed the moment you view it. You can only open it once.',
        'One-time view',
        'This link has now been used and the secret has been destroyed on the server. This page cannot be reopened.',
      ],
    ];
    for (const [gateText, box, after] of expected) {
      const page = await openAsRecipient(link);
      await page.getByText(gateText).waitFor();
      await page.getByText(box).waitFor();
      await page.getByRole('button', { name: 'Reveal once' }).click();
      await page.getByText(after).waitFor();
      // Short secrets get one dot per character.
      expect(await secretValue(page)).toBe('•'.repeat(secret.length));
      if (box === '2 views remaining') await e2e.screenshot(page, 'receive-revealed-views-left');
    }
    expect(await state(await openAsRecipient(link))).toBe('gone');
  });

  it('does not spend a view before the reveal', async () => {
    const link = await newLink({ secret: 'patience' });
    for (let i = 0; i < 2; i++) expect(await state(await openAsRecipient(link))).toBe('gate');
    const page = await openAsRecipient(link);
    await page.getByRole('button', { name: 'Reveal once' }).click();
    await page.getByRole('button', { name: 'Reveal', exact: true }).click();
    expect(await secretValue(page)).toBe('patience');
  });
});

describe('a protected link', () => {
  it('asks for the pass phrase before fetching, and opens with it as typed', async () => {
    const link = await newLink({
      secret: 'under lock',
      passphrase: ' spaced out ',
      views: 2,
    });
    const page = await openAsRecipient(link);
    const views: string[] = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/view')) views.push(r.url());
    });
    await page.getByText('Passphrase required').waitFor();
    await page.getByRole('button', { name: 'Continue' }).click();
    expect(await headingText(page)).toBe('Enter the passphrase');
    const field = page.getByPlaceholder('Passphrase');
    await expect.poll(() => field.evaluate((el) => el === document.activeElement)).toBe(true);
    const unlock = page.getByRole('button', { name: 'Unlock and reveal once' });
    expect(await unlock.isDisabled()).toBe(true);
    await field.fill('   ');
    expect(await unlock.isDisabled()).toBe(true);
    expect(views).toHaveLength(0);
    await e2e.screenshot(page, 'receive-passphrase');

    await field.fill(' spaced out ');
    await field.press('Enter');
    await page.getByText('Here is the secret').waitFor();
    await page.getByRole('button', { name: 'Reveal', exact: true }).click();
    expect(await secretValue(page)).toBe('under lock');
    expect(views).toHaveLength(1);
  });

  it('spends the view on a wrong pass phrase', async () => {
    const link = await newLink({ secret: 'never shown', passphrase: 'right' });
    const page = await openAsRecipient(link);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByPlaceholder('Passphrase').fill('wrong');
    await page.getByRole('button', { name: 'Unlock and reveal once' }).click();
    await page
      .getByText(
        'That passphrase did not match, and this link has now been spent. Ask the sender to share the secret again.',
      )
      .waitFor();
    expect(await headingText(page)).toBe('Something went wrong');
    await e2e.screenshot(page, 'receive-wrong-passphrase');
    expect(await state(await openAsRecipient(link))).toBe('gone');
  });
});

describe('links that cannot be opened', () => {
  it('says a link without its key is incomplete, without asking the service', async () => {
    const link = await newLink({ secret: 'half a link' });
    const page = await e2e.newPage();
    const calls: string[] = [];
    page.on('request', (r) => {
      if (new URL(r.url()).pathname.startsWith('/v1/')) calls.push(r.url());
    });
    for (const broken of [link.split('#')[0], `${link.split('#')[0]}#`]) {
      await page.goto(broken);
      await page.locator('[data-state="nolink"]').waitFor();
    }
    expect(await headingText(page)).toBe('This link is incomplete');
    expect(calls).toEqual([]);
    await e2e.screenshot(page, 'receive-nolink');
    // The secret is still there for the full link.
    expect(await state(await openAsRecipient(link))).toBe('gate');
  });

  it('says an unknown id is invalid', async () => {
    const page = await openAsRecipient(e2e.url(`/s/does-not-exist#${'A'.repeat(43)}`));
    expect(await state(page)).toBe('unknown');
    expect(await headingText(page)).toBe('This link is invalid');
    await page
      .getByText(
        "We couldn't find a secret for this link. It may have been mistyped, or it never existed.",
      )
      .waitFor();
    await e2e.screenshot(page, 'receive-unknown');
  });

  it('treats an expired link as gone', async () => {
    const link = await newLink({ secret: 'short-lived', expiry: '5 minutes' });
    const page = await openAsRecipient(link, (p) => p.clock.setFixedTime(Date.now() + 6 * 60_000));
    expect(await state(page)).toBe('gone');
    expect(await headingText(page)).toBe('This secret is no longer available');
    // Still there for a recipient whose clock is right: nothing was spent.
    expect(await state(await openAsRecipient(link))).toBe('gate');
  });

  it('says so when the link is damaged, after spending the view', async () => {
    const link = await newLink({ secret: 'damaged' });
    const [base, key] = link.split('#');
    const page = await openAsRecipient(`${base}#${key.slice(0, 40)}`);
    await page.getByRole('button', { name: 'Reveal once' }).click();
    await page
      .getByText(
        'This link could not be decrypted. It may be corrupted, and it has now been spent.',
      )
      .waitFor();
    expect(await state(await openAsRecipient(link))).toBe('gone');
  });

  it('reports an unreachable service', async () => {
    const link = await newLink({ secret: 'offline' });
    const page = await openAsRecipient(link, (p) =>
      p.route('**/v1/sends/**', (route) => route.abort('connectionrefused')),
    );
    expect(await state(page)).toBe('error');
    await page
      .getByText('Could not reach the server. Check your connection and try again.')
      .waitFor();
    await e2e.screenshot(page, 'receive-error');
  });
});
