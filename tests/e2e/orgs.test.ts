// Organisations end to end against the real service, with several people in separate browser
// contexts: founding an organisation and printing its recovery kit, a shared vault, an emailed
// invitation taken up on the join page, what each permission lets the member do (directly and
// through a team), suspension and removal, and the console's audit, settings and recovery tabs.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Locator, Page } from 'playwright-core';
import { parseRecoveryPrivateKey, userGrantBody } from '../../web/sharing';
import { deriveOverview, newItemFromTemplate } from '../../web/vault';
import { toBase64Url } from '../../web/crypto';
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
let dir: string;
let errors: string[][] = [];
let accounts = 0;

beforeAll(async () => {
  e2e = await startE2E();
  dir = mkdtempSync(join(tmpdir(), 'quillox-orgs-'));
});

afterAll(async () => {
  await e2e?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

afterEach(() => {
  const seen = errors.flat();
  errors = [];
  expect(seen, 'page errors and console errors').toEqual([]);
});

const uniqueEmail = (tag: string) => `${tag}-${Date.now()}-${++accounts}@example.com`;
const run = (cmd: string, args: string[]) => execFileSync(cmd, args, { encoding: 'utf8' });

async function open(path: string, context?: BrowserContext): Promise<Page> {
  const page = await e2e.newPage(context);
  errors.push(trackErrors(page));
  await stubPrint(page);
  await page.goto(e2e.url(path));
  return page;
}

const allItems = (page: Page) => page.getByRole('heading', { name: 'All Items', level: 1 });
const toastText = (page: Page, text: string) =>
  page.locator('[data-sonner-toast]', { hasText: text });

/** The text of a value on a printed sheet, found by its term. */
async function sheetValue(page: Page, sheet: string, term: string): Promise<string> {
  const dd = page
    .getByRole('region', { name: sheet })
    .locator('dt', { hasText: term })
    .locator('xpath=following-sibling::dd[1]');
  return ((await dd.first().textContent()) ?? '').trim();
}

/** Reveals a sidebar control that shows on hover or focus, then presses it. */
async function pressSidebar(page: Page, name: string) {
  const control = page.getByRole('button', { name, exact: true });
  await control.focus();
  await control.click();
}

async function vaultNamed(account: NodeAccount, name: string) {
  await account.engine.sync();
  return account.engine.getState().data.vaults.find((v) => v.name === name) ?? null;
}

async function canWrite(account: NodeAccount, vaultId: string): Promise<boolean> {
  try {
    await account.engine.createItem('login', vaultId, newItemFromTemplate('login', 'Probe'));
    return true;
  } catch {
    return false;
  }
}

describe('an organisation from founding to a member’s removal', () => {
  const ORG = 'Smith & <b>Sons</b>';
  let owner: NodeAccount;
  let ownerPage: Page;
  let recoveryKey = '';
  let inviteeEmail = '';
  let inviteeKey = '';
  let inviteePage: Page;
  let invitee: NodeAccount;
  let vaultId = '';

  it('founds the organisation and prints its recovery kit once', async () => {
    owner = await createAccount(e2e.origin, uniqueEmail('owner'));
    ownerPage = await open('/');
    await signIn(ownerPage, owner.email, owner.secretKey);
    await allItems(ownerPage).waitFor();

    await ownerPage.getByRole('button', { name: 'New organization' }).click();
    const create = ownerPage.getByRole('dialog', {
      name: 'Create an organization',
    });
    await create.waitFor();
    await field(ownerPage, 'Organization name').fill('   ');
    expect(await button(ownerPage, 'Continue').isDisabled()).toBe(true);
    // A pasted name longer than the service keeps is cut at its limit in the field.
    await field(ownerPage, 'Organization name').fill('x'.repeat(5000));
    expect((await field(ownerPage, 'Organization name').inputValue()).length).toBe(200);
    await field(ownerPage, 'Organization name').fill(ORG);
    const family = create.getByRole('button', { name: /^Family/ });
    const company = create.getByRole('button', { name: /^Company/ });
    expect(await family.getAttribute('aria-pressed')).toBe('true');
    await company.click();
    expect(await company.getAttribute('aria-pressed')).toBe('true');
    await checkScreen(e2e, ownerPage, 'org-create');

    await button(ownerPage, 'Continue').click();
    await ownerPage.getByRole('heading', { name: `${ORG} is ready` }).waitFor();
    await ownerPage.getByRole('img', { name: 'Recovery key QR code' }).waitFor();
    recoveryKey = await sheetValue(ownerPage, 'Org Recovery Kit', 'Recovery Private Key');
    expect(recoveryKey).toMatch(/^[A-Za-z0-9_-]{43}$/);
    // The service holds the public half that belongs to the printed private key.
    const org = (await owner.api.listOrgs()).find((o) => o.name === ORG)!;
    const pair = await parseRecoveryPrivateKey(recoveryKey);
    expect((await owner.api.getOrg(org.id)).recoveryPublicKey).toBe(toBase64Url(pair.publicKey));
    expect(await sheetValue(ownerPage, 'Org Recovery Kit', 'Recovery Public Key')).toBe(
      toBase64Url(pair.publicKey),
    );

    // Shown once: neither Escape nor a click beside it puts it away, and it waits for a print.
    await ownerPage.keyboard.press('Escape');
    await ownerPage.mouse.click(5, 5);
    await ownerPage.getByRole('heading', { name: `${ORG} is ready` }).waitFor();
    expect(await button(ownerPage, 'I have saved the kit').isDisabled()).toBe(true);
    await checkScreen(e2e, ownerPage, 'org-kit');

    const pdf = join(dir, 'org-kit.pdf');
    writeFileSync(pdf, await ownerPage.pdf({ preferCSSPageSize: true, printBackground: true }));
    expect(run('pdfinfo', [pdf])).toMatch(/^Pages:\s+1$/m);
    const text = run('pdftotext', ['-layout', pdf, '-']);
    const flat = text.replace(/\s+/g, ' ');
    for (const wanted of ['Org Recovery Kit', ORG, 'Keep this safe', 'Recovery Private Key'])
      expect(flat, wanted).toContain(wanted);
    expect(text.replace(/\s+/g, '')).toContain(recoveryKey);
    for (const absent of [
      `${ORG} is ready`,
      'This is shown once.',
      'Print or save as PDF',
      'I have saved the kit',
      'All Items',
      owner.email,
    ])
      expect(flat, absent).not.toContain(absent);
    run('pdftoppm', ['-r', '200', '-png', pdf, join(dir, 'org-kit')]);
    const png = readdirSync(dir).find((f) => f.startsWith('org-kit') && f.endsWith('.png'));
    expect(run('zbarimg', ['--quiet', '--raw', join(dir, png!)]).trim()).toBe(recoveryKey);

    await button(ownerPage, 'Print or save as PDF').click();
    await button(ownerPage, 'I have saved the kit').click();
    // Straight on into the new organisation's console.
    const console = ownerPage.getByRole('dialog', { name: ORG });
    await console.getByRole('heading', { name: 'Members', exact: true }).waitFor();
    await console.getByText('Owner', { exact: true }).last().waitFor();
    await checkScreen(e2e, ownerPage, 'console-members-owner');
  });

  it('invites by email; the link from the mail opens the join page, where the person signs up', async () => {
    const console = ownerPage.getByRole('dialog', { name: ORG });
    await button(ownerPage, 'Invite').click();
    const invite = ownerPage.getByRole('dialog', { name: 'Invite a member' });
    await invite.waitFor();
    const typed = `Invitee-${Date.now()}@Example.com`;
    inviteeEmail = typed.toLowerCase();
    await field(ownerPage, 'Email').fill('not-an-address');
    expect(await button(ownerPage, 'Send invite').isDisabled()).toBe(true);
    await field(ownerPage, 'Email').fill(typed);
    await checkScreen(e2e, ownerPage, 'org-invite');
    await button(ownerPage, 'Send invite').click();
    await invite.getByText(`Invitation sent to ${typed}. Share this link if you prefer.`).waitFor();
    const shown = ((await invite.locator('code').textContent()) ?? '').trim();
    await button(ownerPage, 'Copy').click();
    await invite.getByRole('button', { name: 'Copied' }).waitFor();
    expect(await ownerPage.evaluate(() => navigator.clipboard.readText())).toBe(shown);
    await checkScreen(e2e, ownerPage, 'org-invite-sent');
    await button(ownerPage, 'Done').click();
    await invite.waitFor({ state: 'hidden' });
    // The stacked dialog took Escape alone; the console is still there.
    await console.getByText('Pending invitations').waitFor();
    await console.getByText(inviteeEmail, { exact: true }).waitFor();
    await console.getByText('Invited as Member').waitFor();

    const link = await mailedLink(e2e, inviteeEmail, '/join');
    expect(link).toBe(shown);

    inviteePage = await open(new URL(link).pathname + new URL(link).hash);
    await inviteePage.getByRole('heading', { name: `Join ${ORG}` }).waitFor();
    await inviteePage
      .getByText(`${owner.email} invited you as a member of this company.`)
      .waitFor();
    await inviteePage.getByText(inviteeEmail, { exact: true }).waitFor();
    await checkScreen(e2e, inviteePage, 'join-signin');
    await button(inviteePage, 'Create an account').click();
    await field(inviteePage, 'Choose a master password').fill('123456789');
    await field(inviteePage, 'Confirm master password').fill('123456789');
    expect(await button(inviteePage, 'Create account and join').isDisabled()).toBe(true);
    await field(inviteePage, 'Choose a master password').fill(PASSWORD);
    await field(inviteePage, 'Confirm master password').fill(PASSWORD);
    await checkScreen(e2e, inviteePage, 'join-register');
    await button(inviteePage, 'Create account and join').click();
    await inviteePage.getByRole('heading', { name: 'Your account is ready' }).waitFor();
    inviteeKey = await kitValue(inviteePage, 'Secret Key');
    expect(await kitValue(inviteePage, 'Email')).toBe(inviteeEmail);
    await button(inviteePage, 'Print or save as PDF').click();
    await button(inviteePage, 'I have saved my kit').click();
    await inviteePage.waitForURL(e2e.url('/'));
    await allItems(inviteePage).waitFor();
    await inviteePage.getByRole('heading', { name: ORG }).waitFor();
    invitee = await nodeSignIn(e2e.origin, inviteeEmail, inviteeKey);
    expect(invitee.engine.getState().data.orgs.map((o) => [o.name, o.role])).toEqual([
      [ORG, 'member'],
    ]);
    // The invitation is spent: the same link now shows the invalid state.
    const again = await open(new URL(link).pathname + new URL(link).hash);
    await again.getByRole('heading', { name: 'This invitation is not valid' }).waitFor();
    await again.close();
  });

  it('shares a vault: the member gets its key and reads the owner’s item, as each permission allows', async () => {
    await ownerPage.keyboard.press('Escape');
    await ownerPage.getByRole('dialog', { name: ORG }).waitFor({ state: 'hidden' });
    await button(ownerPage, 'New shared vault').click();
    const dialog = ownerPage.getByRole('dialog', { name: 'New shared vault' });
    await dialog.getByText(`Everyone you grant access to in ${ORG} can use this vault.`).waitFor();
    await checkScreen(e2e, ownerPage, 'org-new-vault');
    await field(ownerPage, 'Vault name').fill('Household');
    await ownerPage.keyboard.press('Enter');
    await ownerPage.getByRole('heading', { name: 'Household', level: 1 }).waitFor();

    const vault = await vaultNamed(owner, 'Household');
    expect(vault?.key).toBeTruthy();
    vaultId = vault!.id;
    await owner.engine.createItem('login', vaultId, newItemFromTemplate('login', 'Wi-Fi router'));

    await pressSidebar(ownerPage, 'Manage access to Household');
    const access = ownerPage.getByRole('dialog', { name: 'Manage access' });
    await access.getByText('Who can use "Household".').waitFor();
    const ownRow = access.getByRole('listitem').filter({ hasText: owner.email });
    await ownRow.getByText('(you)').waitFor();
    expect(await ownRow.getByRole('group').count()).toBe(0);
    const candidate = access.getByRole('listitem').filter({ hasText: inviteeEmail });
    await checkScreen(e2e, ownerPage, 'access-before');
    await candidate.getByRole('button', { name: `Add ${inviteeEmail}` }).click();
    const granted = access
      .getByRole('listitem')
      .filter({ hasText: inviteeEmail })
      .filter({ hasText: 'Key delivered' });
    await granted.waitFor();
    await checkScreen(e2e, ownerPage, 'access-granted');

    // Read: the member sees the vault opened with the owner's item, and cannot write.
    let seen = await vaultNamed(invitee, 'Household');
    expect(seen?.awaitingKey).toBe(false);
    expect(seen?.permission).toBe('read');
    expect(
      invitee.engine.getState().data.items.map((i) => deriveOverview(i.plain).title),
    ).toContain('Wi-Fi router');
    expect(await canWrite(invitee, vaultId)).toBe(false);
    await inviteePage.reload();
    await inviteePage
      .getByRole('button', { name: /Household/ })
      .first()
      .waitFor();
    expect(
      await inviteePage.getByRole('button', { name: 'Manage access to Household' }).count(),
    ).toBe(0);

    // Write: the same member may now add items.
    const group = granted.getByRole('group', {
      name: `Permission for ${inviteeEmail}`,
    });
    await group.getByRole('button', { name: 'Write' }).click();
    await group.getByRole('button', { name: 'Write', pressed: true }).waitFor();
    seen = await vaultNamed(invitee, 'Household');
    expect(seen?.permission).toBe('write');
    expect(await canWrite(invitee, vaultId)).toBe(true);

    // Manage: the member's own sidebar offers the access dialog.
    await group.getByRole('button', { name: 'Manage' }).click();
    await group.getByRole('button', { name: 'Manage', pressed: true }).waitFor();
    await inviteePage.reload();
    await inviteePage
      .getByRole('button', { name: 'Manage access to Household' })
      .waitFor({ state: 'attached' });

    // Through a team instead of directly.
    await granted.getByRole('button', { name: 'Revoke access' }).click();
    await access.getByRole('button', { name: `Add ${inviteeEmail}` }).waitFor();
    await ownerPage.keyboard.press('Escape');
    expect(await vaultNamed(invitee, 'Household')).toBeNull();

    await openConsole(ownerPage, ORG);
    const teams = await consoleTab(ownerPage, ORG, 'Teams');
    await teams.getByText('No teams yet').waitFor();
    await checkScreen(e2e, ownerPage, 'console-teams-empty');
    await teams.getByLabel('New team name').fill('Ops');
    await ownerPage.keyboard.press('Enter');
    const chip = teams.getByRole('button', { name: inviteeEmail });
    await chip.click();
    await teams.getByRole('button', { name: inviteeEmail, pressed: true }).waitFor();
    await checkScreen(e2e, ownerPage, 'console-teams');
    await ownerPage.keyboard.press('Escape');

    await pressSidebar(ownerPage, 'Manage access to Household');
    const teamRow = access.getByRole('listitem').filter({ hasText: 'Ops' });
    await teamRow.getByText('1 member').waitFor();
    await teamRow
      .getByRole('group', { name: 'Permission for Ops' })
      .getByRole('button', { name: 'Write' })
      .click();
    await teamRow.getByRole('button', { name: 'Add Ops' }).click();
    await access.getByRole('listitem').filter({ hasText: 'Ops' }).getByText('Team').waitFor();
    await ownerPage.keyboard.press('Escape');
    seen = await vaultNamed(invitee, 'Household');
    expect(seen?.permission).toBe('write');
  });

  it('suspends, reactivates and removes the member, effective at their next sync', async () => {
    // The console reopens on the tab it was left on (Teams); Members is chosen again.
    await openConsole(ownerPage, ORG);
    const console = await consoleTab(ownerPage, ORG, 'Members');
    const row = console.getByRole('listitem').filter({ hasText: inviteeEmail });
    // No row of an owner has controls; the last owner cannot be demoted or removed here.
    const ownerRow = console.getByRole('listitem').filter({ hasText: owner.email });
    expect(await ownerRow.getByRole('button').count()).toBe(0);
    expect(await ownerRow.getByRole('combobox').count()).toBe(0);

    await row.getByRole('button', { name: 'Suspend' }).click();
    await row.getByText('Suspended', { exact: true }).waitFor();
    expect(await row.getByRole('button', { name: 'Email reset link' }).isDisabled()).toBe(true);
    await checkScreen(e2e, ownerPage, 'console-members-suspended');
    expect(await vaultNamed(invitee, 'Household')).toBeNull();

    await row.getByRole('button', { name: 'Reactivate' }).click();
    await row.getByRole('button', { name: 'Suspend' }).waitFor();
    expect((await vaultNamed(invitee, 'Household'))?.awaitingKey).toBe(false);

    await row.getByRole('combobox', { name: 'Role' }).selectOption('admin');
    await row.locator('.text-caption', { hasText: 'Admin' }).waitFor();

    await row.getByRole('button', { name: 'Remove' }).click();
    await toastText(ownerPage, 'Member removed').waitFor();
    await console
      .getByRole('listitem')
      .filter({ hasText: inviteeEmail })
      .waitFor({ state: 'detached' });
    await invitee.engine.sync();
    expect(invitee.engine.getState().data.orgs).toEqual([]);
    expect(await vaultNamed(invitee, 'Household')).toBeNull();
  });

  it('lists what happened in the audit tab, keeps the name when blanked, and refuses a wrong recovery key', async () => {
    const audit = await consoleTab(ownerPage, ORG, 'Audit');
    for (const event of [
      'Created',
      'Member Invited',
      'Member Joined',
      'Member Suspended',
      'Member Reactivated',
      'Member Role Changed',
      'Member Removed',
      'Team Created',
    ])
      await audit.getByText(event, { exact: true }).first().waitFor();
    await checkScreen(e2e, ownerPage, 'console-audit');

    const settings = await consoleTab(ownerPage, ORG, 'Settings');
    const orgId = (await owner.api.listOrgs()).find((o) => o.name === ORG)!.id;
    const publicKey = (await owner.api.getOrg(orgId)).recoveryPublicKey!;
    await settings
      .getByText(publicKey.slice(0, 32).match(/.{4}/g)!.join(' '), {
        exact: true,
      })
      .waitFor();
    expect(await button(ownerPage, 'Save changes').isDisabled()).toBe(true);
    await field(ownerPage, 'Name').fill('   ');
    await settings.getByLabel('Members can create shared vaults').check();
    await checkScreen(e2e, ownerPage, 'console-settings');
    await button(ownerPage, 'Save changes').click();
    await toastText(ownerPage, 'Settings saved').waitFor();
    const saved = await owner.api.getOrg(orgId);
    expect([saved.name, saved.memberVaultCreation]).toEqual([ORG, true]);

    const recovery = await consoleTab(ownerPage, ORG, 'Recovery');
    expect(await button(ownerPage, 'Reseal keys to members').isDisabled()).toBe(true);
    const cases: [string, string][] = [
      ['not a key at all', 'That does not look like a valid recovery key.'],
      [
        // Well-formed, but another organisation's: it opens nothing.
        toBase64Url(new Uint8Array(32).fill(7)),
        'Nothing to reseal. Either the key does not match, or all members already have their keys.',
      ],
      [
        recoveryKey,
        'Nothing to reseal. Either the key does not match, or all members already have their keys.',
      ],
    ];
    for (const [text, message] of cases) {
      await field(ownerPage, 'Recovery private key').fill(text);
      await button(ownerPage, 'Reseal keys to members').click();
      await recovery.getByText(message, { exact: true }).waitFor();
    }
    await checkScreen(e2e, ownerPage, 'console-recovery');

    const vaults = await consoleTab(ownerPage, ORG, 'Vaults & Access');
    await vaults.getByText('Household', { exact: true }).waitFor();
    await vaults.getByText('Your Access: Manage').waitFor();
    await checkScreen(e2e, ownerPage, 'console-vaults');
  });
});

describe('two administrators changing the same member at once', () => {
  const ORG = 'Two Desks';
  let owner: NodeAccount;
  let admin: NodeAccount;
  let orgId = '';
  let ownerPage: Page;
  let adminPage: Page;
  const members = new Map<string, NodeAccount>();
  let vaultId = '';

  async function invite(email: string, role: 'member' | 'admin'): Promise<NodeAccount> {
    const account = await createAccount(e2e.origin, email);
    const { inviteUrl } = await owner.api.createInvitation(orgId, {
      email,
      role,
    });
    await account.api.acceptInvitation(linkToken(inviteUrl));
    return account;
  }

  async function eventCounts(): Promise<Map<string, number>> {
    const { entries } = await owner.api.orgAudit(orgId, 100, 0);
    const counts = new Map<string, number>();
    for (const e of entries) counts.set(e.event, (counts.get(e.event) ?? 0) + 1);
    return counts;
  }

  const resetMails = (to: string) => {
    const outbox = join(e2e.server.dataDir, 'outbox');
    let names: string[] = [];
    try {
      names = readdirSync(outbox).filter((n) => n.endsWith('.eml'));
    } catch {
      // No mail at all yet.
    }
    return names.filter((n) => {
      const text = readFileSync(join(outbox, n), 'utf8');
      return text.includes(`To: <${to}>`) && text.includes('/reset#');
    }).length;
  };

  beforeAll(async () => {
    owner = await createAccount(e2e.origin, uniqueEmail('desk-owner'));
    orgId = (await owner.engine.createOrg(ORG, 'company')).orgId;
    admin = await invite(uniqueEmail('desk-admin'), 'admin');
    for (const tag of ['both-suspend', 'at-once', 'removed', 'both-remove', 'reset'])
      members.set(tag, await invite(uniqueEmail(tag), 'member'));
    // A shared vault both administrators may manage, with its key on both sides.
    vaultId = (await owner.engine.createOrgVault(orgId, 'Desk vault')).id;
    await owner.engine.sync();
    const adminRecord = (await owner.api.listMembers(orgId)).find((m) => m.email === admin.email)!;
    const key = owner.engine.getState().data.vaults.find((v) => v.id === vaultId)!.key!;
    await owner.api.upsertGrant(vaultId, await userGrantBody(key, adminRecord, 'manage'));
    ownerPage = await open('/');
    await signIn(ownerPage, owner.email, owner.secretKey);
    adminPage = await open('/');
    await signIn(adminPage, admin.email, admin.secretKey);
    for (const page of [ownerPage, adminPage]) {
      await allItems(page).waitFor();
      await openConsole(page, ORG);
      await consoleTab(page, ORG, 'Members');
    }
  }, 120_000);

  type Action = 'Suspend' | 'Remove' | 'Email reset link';
  type After = 'suspended' | 'gone';
  // `first` acts on the owner's screen; `second` on the administrator's, whose list still shows
  // the member as it was before (or both press together when `together`).
  const cases: {
    member: string;
    first: Action;
    second: Action;
    together?: boolean;
    secondSees: string | null;
    after: After;
    events: Record<string, number>;
  }[] = [
    {
      member: 'both-suspend',
      first: 'Suspend',
      second: 'Suspend',
      secondSees: null,
      after: 'suspended',
      events: { org_member_suspended: 1 },
    },
    {
      member: 'at-once',
      first: 'Suspend',
      second: 'Suspend',
      together: true,
      secondSees: null,
      after: 'suspended',
      events: { org_member_suspended: 1 },
    },
    {
      member: 'removed',
      first: 'Remove',
      second: 'Suspend',
      secondSees: 'Could not update member',
      after: 'gone',
      events: { org_member_removed: 1, org_member_suspended: 0 },
    },
    {
      member: 'both-remove',
      first: 'Remove',
      second: 'Remove',
      secondSees: 'Could not remove member',
      after: 'gone',
      events: { org_member_removed: 1 },
    },
    {
      member: 'reset',
      first: 'Suspend',
      second: 'Email reset link',
      secondSees: 'Could not initiate reset',
      after: 'suspended',
      events: { org_member_suspended: 1, org_member_reset_started: 0 },
    },
  ];

  it.each(cases)(
    '$first on one screen and $second on the other: $member',
    async ({ member, first, second, together, secondSees, after, events }) => {
      const account = members.get(member)!;
      const rowOn = (page: Page) =>
        page
          .getByRole('dialog', { name: ORG })
          .getByRole('listitem')
          .filter({ hasText: account.email });
      // Both screens list the member as active before either acts.
      for (const page of [ownerPage, adminPage]) {
        await consoleTab(page, ORG, 'Teams');
        await consoleTab(page, ORG, 'Members');
        await rowOn(page).getByRole('button', { name: 'Suspend' }).waitFor();
      }
      const before = await eventCounts();
      const press = (page: Page, action: Action) =>
        rowOn(page).getByRole('button', { name: action, exact: true }).click();
      if (together) {
        await Promise.all([press(ownerPage, first), press(adminPage, second)]);
      } else {
        await press(ownerPage, first);
        if (after === 'gone') await rowOn(ownerPage).waitFor({ state: 'detached' });
        else await rowOn(ownerPage).getByText('Suspended', { exact: true }).waitFor();
        // The other screen has not heard of it: it still offers the old state's controls.
        await rowOn(adminPage).getByRole('button', { name: 'Suspend' }).waitFor();
        await press(adminPage, second);
      }

      if (secondSees) await toastText(adminPage, secondSees).waitFor();
      // Each screen shows the member as the service now has them.
      for (const page of [ownerPage, adminPage]) {
        if (after === 'gone') await rowOn(page).waitFor({ state: 'detached' });
        else {
          await rowOn(page).getByText('Suspended', { exact: true }).waitFor();
          await rowOn(page).getByRole('button', { name: 'Reactivate' }).waitFor();
        }
      }
      for (const page of [ownerPage, adminPage])
        expect(await page.locator('[data-sonner-toast]', { hasText: 'Could not' }).count()).toBe(
          page === adminPage && secondSees ? 1 : 0,
        );

      // Applied once: one audit entry per change that happened, none for a refused one.
      const now = await eventCounts();
      for (const [event, count] of Object.entries(events))
        expect(now.get(event) ?? 0, event).toBe((before.get(event) ?? 0) + count);
      const listed = (await owner.api.listMembers(orgId)).find((m) => m.email === account.email);
      if (after === 'gone') expect(listed).toBeUndefined();
      else expect(listed?.status).toBe('suspended');
      expect(resetMails(account.email)).toBe(0);

      // Let both screens' notifications go before the next case counts them.
      for (const page of [ownerPage, adminPage])
        await page
          .locator('[data-sonner-toast]')
          .first()
          .waitFor({ state: 'detached', timeout: 15_000 })
          .catch(() => undefined);
    },
  );

  it('both add the same person to a vault at once: one grant, a key only that person opens', async () => {
    const person = await invite(uniqueEmail('desk-person'), 'member');
    const bystander = await invite(uniqueEmail('desk-bystander'), 'member');
    const dialogs: Locator[] = [];
    for (const page of [ownerPage, adminPage]) {
      await page.keyboard.press('Escape');
      await page.getByRole('dialog', { name: ORG }).waitFor({ state: 'hidden' });
      await page.reload();
      await allItems(page).waitFor();
      await pressSidebar(page, 'Manage access to Desk vault');
      const access = page.getByRole('dialog', { name: 'Manage access' });
      await access.getByRole('button', { name: `Add ${person.email}` }).waitFor();
      dialogs.push(access);
    }
    await Promise.all(
      dialogs.map((d) => d.getByRole('button', { name: `Add ${person.email}` }).click()),
    );
    for (const access of dialogs)
      await access
        .getByRole('listitem')
        .filter({ hasText: person.email })
        .filter({ hasText: 'Key delivered' })
        .waitFor();
    for (const page of [ownerPage, adminPage])
      expect(await page.locator('[data-sonner-toast]', { hasText: 'Could not' }).count()).toBe(0);

    const personId = (await owner.api.listMembers(orgId)).find(
      (m) => m.email === person.email,
    )!.userId;
    const { grants } = await owner.api.listGrants(vaultId);
    expect(grants.filter((g) => g.userId === personId)).toHaveLength(1);
    // The key the person opens is the vault's own; nobody else was given one on the way.
    const own = owner.engine.getState().data.vaults.find((v) => v.id === vaultId)!.key!;
    const theirs = await vaultNamed(person, 'Desk vault');
    expect(theirs?.awaitingKey).toBe(false);
    expect(Array.from(theirs!.key!)).toEqual(Array.from(own));
    expect(await vaultNamed(bystander, 'Desk vault')).toBeNull();
    for (const page of [ownerPage, adminPage]) await page.keyboard.press('Escape');
  });
});
