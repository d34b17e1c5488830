// The join page against the real service: links that are not (or no longer) valid, joining by
// signing in to an existing account with its two-factor step, and credentials of another
// account, which never join anyone to the invitation.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startE2E, type E2E } from './lib/harness';
import {
  button,
  createAccount,
  enableTwoFactor,
  field,
  nextTotp,
  stubPrint,
  trackErrors,
  type NodeAccount,
} from './lib/main';
import { linkToken, mailedLink } from './lib/orgs';
import { checkScreen } from './lib/screens';

let e2e: E2E;
let errors: string[][] = [];
let accounts = 0;
let owner: NodeAccount;
let orgId = '';
const ORG = 'Acme Household';

beforeAll(async () => {
  e2e = await startE2E();
  owner = await createAccount(e2e.origin, uniqueEmail('owner'));
  orgId = (await owner.engine.createOrg(ORG, 'family')).orgId;
});

afterAll(async () => {
  await e2e?.close();
});

afterEach(() => {
  const seen = errors.flat();
  errors = [];
  expect(seen, 'page errors and console errors').toEqual([]);
});

function uniqueEmail(tag: string) {
  return `${tag}-${Date.now()}-${++accounts}@example.com`;
}

async function open(path: string): Promise<{ page: Page; requests: string[] }> {
  const page = await e2e.newPage();
  errors.push(trackErrors(page));
  await stubPrint(page);
  const requests: string[] = [];
  page.on('request', (r) => {
    if (new URL(r.url()).pathname.startsWith('/v1/')) requests.push(new URL(r.url()).pathname);
  });
  await page.goto(e2e.url(path));
  return { page, requests };
}

async function invite(email: string, role: 'member' | 'admin' = 'member'): Promise<string> {
  await owner.api.createInvitation(orgId, { email, role });
  return mailedLink(e2e, email, '/join');
}

const pathOf = (link: string) => new URL(link).pathname + new URL(link).hash;
const INVALID = 'This invitation is not valid';

describe('links that do not lead to an invitation', () => {
  it('shows the invalid state for a link without a token, without asking the service', async () => {
    const { page, requests } = await open('/join');
    await page.getByRole('heading', { name: INVALID }).waitFor();
    expect(requests.filter((p) => p.startsWith('/v1/invitations'))).toEqual([]);
    await checkScreen(e2e, page, 'join-invalid');
    await button(page, 'Go to Quillox').click();
    await page.waitForURL(e2e.url('/'));
  });

  it('shows the invalid state for a damaged, revoked or used token', async () => {
    const revokedEmail = uniqueEmail('revoked');
    const revokedLink = await invite(revokedEmail);
    const listed = await owner.api.listInvitations(orgId);
    await owner.api.revokeInvitation(orgId, listed.find((i) => i.email === revokedEmail)!.id);

    const used = await createAccount(e2e.origin, uniqueEmail('used'));
    const usedLink = await invite(used.email);
    await used.api.acceptInvitation(linkToken(usedLink));

    for (const path of [
      '/join#not-a-token',
      `/join#${linkToken(revokedLink).slice(0, -2)}`,
      pathOf(revokedLink),
      pathOf(usedLink),
      '/join#%3Cscript%3E',
    ]) {
      const { page } = await open(path);
      await page.getByRole('heading', { name: INVALID }).waitFor();
      await page.close();
    }
  });
});

describe('joining with an existing account', () => {
  it('signs in through the two-factor step and joins as the invited role', async () => {
    const member = await createAccount(e2e.origin, uniqueEmail('mfa'));
    const secret = await enableTwoFactor(member);
    const link = await invite(member.email, 'admin');
    const { page } = await open(pathOf(link));
    await page.getByRole('heading', { name: `Join ${ORG}` }).waitFor();
    await page.getByText(`${owner.email} invited you as a admin of this family.`).waitFor();
    await field(page, 'Master password').fill('correct horse battery');
    // Pasted without prefix or dashes, in lower case: shown grouped.
    await field(page, 'Secret Key').fill(
      member.secretKey.replace(/^QX-/, '').replace(/-/g, '').toLowerCase(),
    );
    expect(await field(page, 'Secret Key').inputValue()).toBe(member.secretKey);
    await button(page, 'Sign in and join').click();
    await field(page, 'Authentication code').waitFor();
    await field(page, 'Authentication code').fill('000 000');
    expect(await field(page, 'Authentication code').inputValue()).toBe('000000');
    await button(page, 'Sign in and join').click();
    await page
      .getByRole('alert')
      .getByText('That code did not verify. Try the current code from your authenticator.')
      .waitFor();
    await checkScreen(e2e, page, 'join-mfa-failed');
    await field(page, 'Authentication code').fill(await nextTotp(secret));
    await button(page, 'Sign in and join').click();
    await page.waitForURL(e2e.url('/'));
    await page.getByRole('heading', { name: 'All Items', level: 1 }).waitFor();
    await member.engine.sync();
    expect(member.engine.getState().data.orgs.map((o) => [o.name, o.role])).toEqual([
      [ORG, 'admin'],
    ]);
  });

  it('refuses credentials of another account and tells a taken address to sign in', async () => {
    const invited = await createAccount(e2e.origin, uniqueEmail('invited'));
    const other = await createAccount(e2e.origin, uniqueEmail('other'));
    const link = await invite(invited.email);
    const { page } = await open(pathOf(link));
    await page.getByRole('heading', { name: `Join ${ORG}` }).waitFor();
    // Another account's password and Secret Key: sign-in is always for the invited address.
    await field(page, 'Master password').fill('correct horse battery');
    await field(page, 'Secret Key').fill(other.secretKey);
    await button(page, 'Sign in and join').click();
    await page
      .getByRole('alert')
      .getByText('Could not sign in. Check your master password and Secret Key.')
      .waitFor();
    await checkScreen(e2e, page, 'join-signin-failed');

    // A new account for an address that has one: back to signing in, the password kept.
    await button(page, 'Create an account').click();
    await field(page, 'Choose a master password').fill('correct horse battery');
    await field(page, 'Confirm master password').fill('correct horse battery');
    await button(page, 'Create account and join').click();
    await page
      .getByRole('alert')
      .getByText('An account with this email already exists. Sign in instead.')
      .waitFor();
    expect(await button(page, 'I have an account').getAttribute('aria-pressed')).toBe('true');
    expect(await field(page, 'Master password').inputValue()).toBe('correct horse battery');

    // The other account, signed in on its own, cannot take the invitation either.
    await expect(other.api.acceptInvitation(linkToken(link))).rejects.toMatchObject({
      status: 403,
    });
    await other.engine.sync();
    expect(other.engine.getState().data.orgs).toEqual([]);
    // And the invitation is still there for its person.
    await invited.api.acceptInvitation(linkToken(link));
  });
});
