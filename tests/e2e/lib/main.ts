// Steps shared by the main page's browser tests: opening it with error tracking, signing up
// through the page, making accounts and items directly against the service from Node, and the
// accessibility scan.
import { createRequire } from 'node:module';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import type { VaultApiClient } from '../../../web/api';
import { DEFAULT_TOTP, generateTotp } from '../../../web/crypto';
import { newItemFromTemplate, type VaultEngine } from '../../../web/vault';
import { nodeEngine } from '../../../web/testing/node-engine';
import { REPO_ROOT } from './harness';

export const PASSWORD = 'correct horse battery';

/**
 * Collects uncaught page errors and console errors. The browser's own report of an HTTP error
 * status or a refused connection on an API call is not the page's fault and is left out: the
 * failure tests provoke exactly those.
 */
export function trackErrors(page: Page, options: { networkFailures?: boolean } = {}): string[] {
  const errors: string[] = [];
  page.on('pageerror', (e) => errors.push(`pageerror: ${e.message}`));
  page.on('console', (msg) => {
    if (msg.type() !== 'error') return;
    const text = msg.text();
    const url = msg.location().url ?? '';
    const apiStatus =
      text.startsWith('Failed to load resource') &&
      new URL(url || 'http://x/').pathname.startsWith('/v1/');
    // With the service stopped on purpose, the page's later requests cannot load either.
    if (options.networkFailures && text.startsWith('Failed to load resource: net::')) return;
    if (!apiStatus) errors.push(`console: ${text} (${url})`);
  });
  return errors;
}

/** Keeps the print dialogue from opening and counts the requests for it. */
export async function stubPrint(page: Page): Promise<void> {
  await page.addInitScript(() => {
    (window as unknown as { __prints: number }).__prints = 0;
    window.print = () => {
      (window as unknown as { __prints: number }).__prints++;
    };
  });
}

export const prints = (page: Page) =>
  page.evaluate(() => (window as unknown as { __prints: number }).__prints);

export const field = (page: Page, label: string) => page.getByLabel(label, { exact: true });
export const button = (page: Page, name: string) => page.getByRole('button', { name, exact: true });

/** From the sign-up flow's email step to the Emergency Kit; returns the kit's Secret Key. */
export async function signUpInPage(page: Page, email: string, password = PASSWORD) {
  await field(page, 'Email').fill(email);
  await button(page, 'Continue').click();
  await field(page, 'Master password').fill(password);
  await field(page, 'Confirm master password').fill(password);
  await button(page, 'Create account').click();
  await page.getByRole('heading', { name: 'Your account is ready' }).waitFor();
  return kitValue(page, 'Secret Key');
}

export async function kitValue(page: Page, term: string): Promise<string> {
  const dd = page
    .getByRole('region', { name: 'Emergency Kit' })
    .locator('dt', { hasText: term })
    .locator('xpath=following-sibling::dd[1]');
  return ((await dd.textContent()) ?? '').trim();
}

export async function signIn(page: Page, email: string, secretKey: string, password = PASSWORD) {
  await field(page, 'Email').fill(email);
  await field(page, 'Master password').fill(password);
  await field(page, 'Secret Key').fill(secretKey);
  await button(page, 'Unlock').click();
}

export interface NodeAccount {
  email: string;
  secretKey: string;
  engine: VaultEngine;
  api: VaultApiClient;
}

/** An account made from Node through the client modules, the way a second device would. */
export async function createAccount(origin: string, email: string): Promise<NodeAccount> {
  const { engine, api } = nodeEngine(origin);
  const kit = await engine.register(email, PASSWORD);
  return { email: kit.email, secretKey: kit.secretKey, engine, api };
}

/** Adds login items with the given titles to the account's first vault, oldest first. */
export async function addItems(account: NodeAccount, titles: string[]): Promise<void> {
  const vaultId = account.engine.getState().data.vaults[0].id;
  for (const title of titles) {
    const plain = newItemFromTemplate('login', title);
    await account.engine.createItem('login', vaultId, plain);
  }
}

/** Turns two-factor sign-in on for the account; returns its authenticator secret. */
export async function enableTwoFactor(account: NodeAccount): Promise<string> {
  const { secret } = await account.api.mfaSetup();
  await account.api.mfaEnable(await generateTotp({ ...DEFAULT_TOTP, secret }));
  return secret;
}

/**
 * A code of the next time step: the service accepts one step of drift but refuses a code that
 * was already used, and enabling two-factor used the current one.
 */
export const nextTotp = (secret: string) =>
  generateTotp({ ...DEFAULT_TOTP, secret }, Date.now() + 30_000);

const requireFromWeb = createRequire(join(REPO_ROOT, 'web/package.json'));

function axeSource(): string | null {
  try {
    const path = requireFromWeb.resolve('axe-core/axe.min.js');
    return existsSync(path) ? path : null;
  } catch {
    return null;
  }
}

export const AXE_PATH = axeSource();

/** Serious and critical accessibility violations on the page as it is now. */
export async function axeViolations(page: Page): Promise<string[]> {
  if (!AXE_PATH) throw new Error('axe-core is not installed in web/node_modules');
  // Evaluated through the driver, which the page's content security policy does not govern.
  if (!(await page.evaluate(() => 'axe' in window)))
    await page.evaluate(readFileSync(AXE_PATH, 'utf8'));
  const result = await page.evaluate(async () => {
    const axe = (window as unknown as { axe: { run: (o: unknown) => Promise<unknown> } }).axe;
    const found = (await axe.run({ resultTypes: ['violations'] })) as {
      violations: {
        id: string;
        impact: string;
        nodes: { target: string[] }[];
      }[];
    };
    // Monograms are decoration beside the title they abbreviate, hidden from assistive
    // technology, in fixed per-title colours; contrast rules do not apply to purely decorative
    // text. Axe names each node by its shortest unique selector, which may not say so; then the
    // node is looked up in the page (a list that re-rendered since may no longer hold it).
    const monogram = '.monogram[aria-hidden="true"]';
    const decorative = (id: string, target: string[]) =>
      id === 'color-contrast' &&
      target.length === 1 &&
      (target[0].endsWith(monogram) ||
        document.querySelector(target[0])?.closest(monogram) != null);
    return {
      violations: found.violations
        .map((v) => ({ ...v, nodes: v.nodes.filter((n) => !decorative(v.id, n.target)) }))
        .filter((v) => v.nodes.length > 0),
    };
  });
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`);
}
