// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { api, type GrantListing, type MemberRecord, type TeamRecord } from '../../api';
import {
  generateSharingKeyPair,
  generateVaultKey,
  shareUnwrapVaultKey,
  toBase64Url,
} from '../../crypto';
import { screenfulRows } from '../ui/useGrowingCount';
import { ManageAccessDialog } from './ManageAccessDialog';

const vault: { key: Uint8Array | null } = { key: null };
const refresh = vi.fn(async () => undefined);

vi.mock('../../vault', async (original) => ({
  ...(await original<typeof import('../../vault')>()),
  useVault: () => ({
    vaults: [{ id: 'v1', key: vault.key }],
    refresh,
    email: 'me@example.com',
  }),
}));

let members: MemberRecord[];
let teams: TeamRecord[];
let listing: GrantListing;

beforeEach(() => {
  members = [
    { userId: 'me', email: 'me@example.com', role: 'owner', status: 'active', encPublicKey: 'x' },
    { userId: 'never', email: 'never@example.com', role: 'member', status: 'active' },
  ];
  teams = [];
  listing = {
    grants: [{ id: 'g-me', userId: 'me', permission: 'manage' }],
    userKeys: [{ userId: 'me', delivered: true }],
  };
  vi.spyOn(api, 'listGrants').mockImplementation(async () => listing);
  vi.spyOn(api, 'listMembers').mockImplementation(async () => members);
  vi.spyOn(api, 'listTeams').mockImplementation(async () => teams);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vault.key = null;
});

async function openDialog() {
  render(
    <ManageAccessDialog open vaultId="v1" orgId="o1" vaultName="Ops" onClose={() => undefined} />,
  );
  await screen.findByText('Add a person');
}

// A control is inactive when it is disabled itself or sits in a disabled fieldset.
const inactive = (el: Element) =>
  el.matches(':disabled') || el.closest('fieldset[disabled]') !== null;

const rowOf = (text: string) => screen.getByText(text).closest('li') as HTMLElement;

describe('access dialog', () => {
  it('shows the signed-in user’s own grant without controls, and no team section without teams', async () => {
    await openDialog();
    const own = within(rowOf('me@example.com'));
    expect(own.getByText('(you)')).toBeTruthy();
    expect(own.getByText('Manage')).toBeTruthy();
    expect(own.queryAllByRole('button')).toEqual([]);
    expect(screen.queryByText('Add a team')).toBeNull();
    expect(screen.getByText('Will receive access once they sign in')).toBeTruthy();
  });

  it('seals the vault key to a member with a published key, and to nobody otherwise', async () => {
    const pair = await generateSharingKeyPair();
    vault.key = await generateVaultKey();
    members.push({
      userId: 'ready',
      email: 'ready@example.com',
      role: 'member',
      status: 'active',
      encPublicKey: toBase64Url(pair.publicKey),
    });
    const upsert = vi.spyOn(api, 'upsertGrant').mockResolvedValue();
    await openDialog();
    fireEvent.click(screen.getByRole('button', { name: 'Add never@example.com' }));
    await waitFor(() => expect(upsert).toHaveBeenCalledTimes(1));
    expect(upsert.mock.calls[0][1]).toEqual({ userId: 'never', permission: 'read' });
    await waitFor(() =>
      expect(inactive(screen.getByRole('button', { name: 'Add ready@example.com' }))).toBe(false),
    );
    const group = screen.getByRole('group', { name: 'Permission for ready@example.com' });
    fireEvent.click(within(group).getByRole('button', { name: 'Write' }));
    fireEvent.click(screen.getByRole('button', { name: 'Add ready@example.com' }));
    await waitFor(() => expect(upsert).toHaveBeenCalledTimes(2));
    const body = upsert.mock.calls[1][1] as {
      userId: string;
      permission: string;
      keySealed: string;
    };
    expect([body.userId, body.permission]).toEqual(['ready', 'write']);
    // The sealed key opens for its member and gives back this vault's key.
    expect(await shareUnwrapVaultKey(body.keySealed, pair)).toEqual(vault.key);
    expect(refresh).toHaveBeenCalled();
  });

  it('sends nothing for the permission a grant already has, and shows raw ids of unknown grantees', async () => {
    listing.grants.push(
      { id: 'g2', userId: 'never', permission: 'write' },
      { id: 'g3', userId: 'ghost-user', permission: 'read' },
      { id: 'g4', teamId: 'ghost-team', permission: 'read' },
    );
    const upsert = vi.spyOn(api, 'upsertGrant').mockResolvedValue();
    await openDialog();
    expect(screen.getByText('ghost-user')).toBeTruthy();
    expect(screen.getByText('ghost-team')).toBeTruthy();
    expect(within(rowOf('never@example.com')).getByText(/Awaiting key/)).toBeTruthy();
    const group = screen.getByRole('group', { name: 'Permission for never@example.com' });
    await act(async () => {
      fireEvent.click(within(group).getByRole('button', { name: 'Write' }));
    });
    expect(upsert).not.toHaveBeenCalled();
  });

  it('runs one change at a time: every control inactive and presses ignored meanwhile', async () => {
    teams = [{ id: 't1', name: 'Ops', memberIds: ['never'] }];
    listing.grants.push({ id: 'g2', userId: 'never', permission: 'read' });
    let finish: () => void = () => undefined;
    const upsert = vi
      .spyOn(api, 'upsertGrant')
      .mockImplementation(() => new Promise<void>((r) => (finish = r)));
    const revokeGrant = vi.spyOn(api, 'revokeGrant').mockResolvedValue();
    await openDialog();
    const group = screen.getByRole('group', { name: 'Permission for never@example.com' });
    await act(async () => {
      fireEvent.click(within(group).getByRole('button', { name: 'Write' }));
    });
    expect(upsert).toHaveBeenCalledTimes(1);
    const controls = [
      within(group).getByRole('button', { name: 'Manage' }),
      screen.getByRole('button', { name: 'Revoke access' }),
      screen.getByRole('button', { name: 'Add Ops' }),
    ];
    expect(controls.map(inactive)).toEqual([true, true, true]);
    await act(async () => {
      fireEvent.click(controls[0]);
      fireEvent.click(controls[1]);
      fireEvent.click(controls[2]);
    });
    expect(upsert).toHaveBeenCalledTimes(1);
    expect(revokeGrant).not.toHaveBeenCalled();
    listing.grants[1] = { id: 'g2', userId: 'never', permission: 'write' };
    await act(async () => finish());
    await waitFor(() =>
      expect(
        within(group).getByRole('button', { name: 'Write' }).getAttribute('aria-pressed'),
      ).toBe('true'),
    );
    expect(controls.map(inactive)).toEqual([false, false, false]);
    expect(refresh).toHaveBeenCalled();
  });

  it('shows only the load message when a list cannot be loaded', async () => {
    vi.mocked(api.listTeams).mockRejectedValue(new Error('down'));
    render(
      <ManageAccessDialog open vaultId="v1" orgId="o1" vaultName="Ops" onClose={() => undefined} />,
    );
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Could not load access for this vault.',
    );
    expect(screen.queryByText('Add a person')).toBeNull();
  });
});

describe('a large organisation', () => {
  it('shares the first screenful from the top: teams under a long people list come after', async () => {
    members = [
      members[0],
      ...Array.from({ length: 300 }, (_, i) => ({
        userId: `u${i}`,
        email: `m${String(i).padStart(3, '0')}@example.com`,
        role: 'member',
        status: 'active' as const,
      })),
    ];
    teams = Array.from({ length: 60 }, (_, i) => ({
      id: `t${i}`,
      name: `Team ${i}`,
      memberIds: [],
    }));
    await openDialog();
    const rows = (heading: string) =>
      within(screen.getByRole('region', { name: heading })).queryAllByRole('listitem');
    // The own grant and the people under it make the screenful; no team row yet.
    expect(rows('People & teams with access')).toHaveLength(1);
    expect(rows('Add a person')).toHaveLength(screenfulRows() - 1);
    expect(rows('Add a team')).toHaveLength(0);
    await waitFor(
      () => {
        expect(rows('Add a person')).toHaveLength(300);
        expect(rows('Add a team')).toHaveLength(60);
      },
      { timeout: 10_000 },
    );
    expect(rows('Add a team')[59].textContent).toContain('Team 59');
  });
});
