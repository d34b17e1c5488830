// Steps shared by the organisation browser tests: mail from the service's outbox, Node-side
// sessions of existing accounts, and the organisation dialogs driven through the page.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import { nodeEngine } from '../../../web/testing/node-engine';
import type { E2E } from './harness';
import { button, PASSWORD, type NodeAccount } from './main';

/**
 * The link of the newest mail to `to` that carries a link to `path` ("/join" or "/reset"),
 * waiting for it to arrive. Mail is written into the outbox by rename, so a file seen is whole.
 */
export async function mailedLink(
  e2e: E2E,
  to: string,
  path: '/join' | '/reset',
  seen: ReadonlySet<string> = new Set(),
): Promise<string> {
  const dir = join(e2e.server.dataDir, 'outbox');
  const pattern = new RegExp(`https?://[^\\s]+${path}#[A-Za-z0-9_-]+`);
  for (let attempt = 0; attempt < 100; attempt++) {
    let names: string[] = [];
    try {
      names = readdirSync(dir).filter((n) => n.endsWith('.eml'));
    } catch {
      // No mail yet: the outbox appears with the first message.
    }
    for (const name of names.sort().reverse()) {
      const text = readFileSync(join(dir, name), 'utf8');
      if (!text.includes(`To: <${to}>`)) continue;
      const link = pattern.exec(text)?.[0];
      if (link && !seen.has(link)) return link;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no ${path} mail to ${to}`);
}

/** A Node session of an existing account, the way a second device would hold it. */
export async function nodeSignIn(
  origin: string,
  email: string,
  secretKey: string,
  password = PASSWORD,
): Promise<NodeAccount> {
  const { engine, api } = nodeEngine(origin);
  const result = await engine.unlock(email, password, secretKey);
  if (result?.mfaRequired) throw new Error('two-factor accounts need the page');
  return { email, secretKey, engine, api };
}

/** The token of an invitation link, for the API calls that take one. */
export const linkToken = (link: string) => link.slice(link.indexOf('#') + 1);

/** Opens the organisation console from the sidebar's gear button. */
export async function openConsole(page: Page, orgName: string) {
  const gear = page.getByRole('button', {
    name: `Manage ${orgName}`,
    exact: true,
  });
  await gear.focus();
  await gear.click();
  return page.getByRole('dialog', { name: orgName });
}

export async function consoleTab(page: Page, orgName: string, tab: string) {
  const dialog = page.getByRole('dialog', { name: orgName });
  await dialog.getByRole('navigation').getByRole('button', { name: tab, exact: true }).click();
  await dialog.getByRole('heading', { name: tab, exact: true }).waitFor();
  return dialog;
}

export async function closeDialog(page: Page) {
  await page.keyboard.press('Escape');
}

export { button };
