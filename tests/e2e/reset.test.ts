// Account reset end to end: an owner emails a reset link from the console, the member sets new
// credentials on the reset page from the mail, signs in with them, and reads the shared vault
// again once the owner reseals its key from the Org Recovery Kit.
import { afterAll, afterEach, beforeAll, expect, it } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { userGrantBody } from '../../web/sharing';
import { newItemFromTemplate } from '../../web/vault';
import { startE2E, type E2E } from './lib/harness';
import {
  button,
  createAccount,
  field,
  kitValue,
  PASSWORD,
  signIn,
  stubPrint,
  trackErrors,
  type NodeAccount,
} from './lib/main';
import { consoleTab, linkToken, mailedLink, nodeSignIn, openConsole } from './lib/orgs';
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
const pathOf = (link: string) => new URL(link).pathname + new URL(link).hash;
const NEW_PASSWORD = 'a brand new passphrase';

async function open(path: string, context?: BrowserContext): Promise<Page> {
  const page = await e2e.newPage(context);
  errors.push(trackErrors(page));
  await stubPrint(page);
  await page.goto(e2e.url(path));
  return page;
}

it('resets a member from the console; the shared vault opens again after the recovery reseal', async () => {
  const ORG = 'Reset Works';
  const owner = await createAccount(e2e.origin, uniqueEmail('owner'));
  const created = await owner.engine.createOrg(ORG, 'company');
  const vault = await owner.engine.createOrgVault(created.orgId, 'Ops vault');
  await owner.engine.createItem('login', vault.id, newItemFromTemplate('login', 'Build server'));

  const memberEmail = uniqueEmail('member');
  let member: NodeAccount = await createAccount(e2e.origin, memberEmail);
  await owner.api.createInvitation(created.orgId, { email: memberEmail, role: 'member' });
  await member.api.acceptInvitation(linkToken(await mailedLink(e2e, memberEmail, '/join')));
  const memberRecord = (await owner.api.listMembers(created.orgId)).find(
    (m) => m.email === memberEmail,
  )!;
  await owner.api.upsertGrant(vault.id, await userGrantBody(vault.key, memberRecord, 'read'));
  await member.engine.sync();
  expect(member.engine.getState().data.vaults.find((v) => v.id === vault.id)?.name).toBe(
    'Ops vault',
  );
  const oldSecretKey = member.secretKey;

  // The owner emails the reset link from the console.
  const ownerPage = await open('/');
  await signIn(ownerPage, owner.email, owner.secretKey);
  await ownerPage.getByRole('heading', { name: 'All Items', level: 1 }).waitFor();
  const console = await openConsole(ownerPage, ORG);
  const row = console.getByRole('listitem').filter({ hasText: memberEmail });
  await row.getByRole('button', { name: 'Email reset link' }).click();
  await ownerPage
    .locator('[data-sonner-toast]', { hasText: 'Reset link emailed to the member' })
    .waitFor();
  const link = await mailedLink(e2e, memberEmail, '/reset');

  // The member, in a fresh browser, sets new credentials.
  const page = await open(pathOf(link));
  await page.getByRole('heading', { name: 'Reset your account' }).waitFor();
  await page
    .getByText(
      `Set new credentials for ${ORG}. You will get a brand-new Secret Key and Emergency Kit.`,
    )
    .waitFor();
  expect(await field(page, 'New master password').isDisabled()).toBe(true);
  await checkScreen(e2e, page, 'reset-form');
  await field(page, 'Your email').fill('someone@else.example');
  expect(await field(page, 'Your email').getAttribute('aria-invalid')).toBe('true');
  await field(page, 'Your email').fill(`  ${memberEmail.toUpperCase()} `);
  expect(await field(page, 'Your email').getAttribute('aria-invalid')).toBeNull();
  await page.getByLabel('I understand my personal vaults will be permanently lost.').check();
  await field(page, 'New master password').fill('123456789');
  await field(page, 'Confirm new master password').fill('123456789');
  expect(await button(page, 'Reset account').isDisabled()).toBe(true);
  await field(page, 'New master password').fill(NEW_PASSWORD);
  await field(page, 'Confirm new master password').fill(NEW_PASSWORD);
  await checkScreen(e2e, page, 'reset-ready');
  await button(page, 'Reset account').click();
  await page.getByRole('heading', { name: 'Your account is ready' }).waitFor();
  const newSecretKey = await kitValue(page, 'Secret Key');
  expect(newSecretKey).not.toBe(oldSecretKey);
  expect(await kitValue(page, 'Email')).toBe(memberEmail);
  await button(page, 'Print or save as PDF').click();
  await button(page, 'I have saved my kit').click();
  await page.waitForURL(e2e.url('/'));

  // The old credentials are gone; the new ones sign in, and the shared vault waits for its key.
  await expect(nodeSignIn(e2e.origin, memberEmail, oldSecretKey)).rejects.toBeTruthy();
  const fresh = await open('/');
  await signIn(fresh, memberEmail, newSecretKey, NEW_PASSWORD);
  await fresh.getByRole('heading', { name: 'All Items', level: 1 }).waitFor();
  await fresh.getByText('Shared vault', { exact: true }).first().waitFor();
  member = await nodeSignIn(e2e.origin, memberEmail, newSecretKey, NEW_PASSWORD);
  expect(member.engine.getState().data.vaults.find((v) => v.id === vault.id)?.awaitingKey).toBe(
    true,
  );

  // The reset link is spent.
  const again = await open(pathOf(link));
  await again.getByRole('heading', { name: 'This reset link is not valid' }).waitFor();
  await checkScreen(e2e, again, 'reset-invalid');

  // The owner reseals from the recovery kit; the member reads the vault's items again.
  const recovery = await consoleTab(ownerPage, ORG, 'Recovery');
  await field(ownerPage, 'Recovery private key').fill(created.recoveryPrivateKey);
  await button(ownerPage, 'Reseal keys to members').click();
  await recovery.getByText('Resealed 1 key to members.', { exact: true }).waitFor();
  expect(await field(ownerPage, 'Recovery private key').inputValue()).toBe('');

  await member.engine.sync();
  const reopened = member.engine.getState().data.vaults.find((v) => v.id === vault.id);
  expect([reopened?.awaitingKey, reopened?.name]).toEqual([false, 'Ops vault']);
  await fresh.reload();
  await fresh
    .getByRole('button', { name: /Ops vault/ })
    .first()
    .click();
  await fresh.getByText('Build server').first().waitFor();
});

it('shows the invalid state for a reset link without a token or with a damaged one', async () => {
  for (const path of ['/reset', '/reset#nope']) {
    const page = await open(path);
    await page.getByRole('heading', { name: 'This reset link is not valid' }).waitFor();
    await page.close();
  }
});
