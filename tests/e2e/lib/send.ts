// Steps shared by the Send browser tests: filling the send page and reading its result.
import type { Page } from 'playwright-core';

export interface LinkOptions {
  secret: string;
  passphrase?: string;
  views?: number;
  expiry?: '5 minutes' | '1 hour' | '1 day' | '7 days';
  notifyEmail?: string;
}

export const secretField = (page: Page) => page.getByLabel('Secret', { exact: true });
export const createButton = (page: Page) =>
  page.getByRole('button', { name: 'Create secure link' });

/** Fills the send page (already open) and returns the link it produced. */
export async function createLink(page: Page, options: LinkOptions): Promise<string> {
  await secretField(page).fill(options.secret);
  if (options.expiry) await page.getByRole('radio', { name: options.expiry, exact: true }).click();
  if (options.views)
    await page.getByRole('radio', { name: String(options.views), exact: true }).click();
  if (options.passphrase !== undefined) {
    await page.getByRole('switch', { name: 'Add a passphrase' }).click();
    await page
      .getByPlaceholder("A word or phrase you'll share separately")
      .fill(options.passphrase);
  }
  if (options.notifyEmail !== undefined) {
    await page.getByRole('switch', { name: "Email me when it's opened" }).click();
    await page.getByLabel('Email address').fill(options.notifyEmail);
  }
  await createButton(page).click();
  const link = page.getByLabel('Secure link');
  await link.waitFor();
  return link.inputValue();
}

/** The page's main heading, once it shows one of the given texts. */
export async function headingText(page: Page): Promise<string> {
  return (await page.getByRole('heading', { level: 1 }).textContent()) ?? '';
}
