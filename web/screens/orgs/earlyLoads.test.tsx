// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { api, type MemberRecord } from '../../api';
import { orgSummary } from '../../testing/org-summary';
import { dropEarly, startAccessLoads, startConsoleLoads } from './earlyLoads';
import { ManageAccessDialog } from './ManageAccessDialog';
import { MembersTab } from './MembersTab';
import { OrgConsole } from './OrgConsole';

vi.mock('../../vault', async (original) => ({
  ...(await original<typeof import('../../vault')>()),
  useVault: () => ({ vaults: [], orgs: [], refresh: async () => undefined, email: 'a@x.test' }),
}));

const MEMBERS: MemberRecord[] = [
  { userId: 'u1', email: 'owner@example.com', role: 'owner', status: 'active' },
  { userId: 'u2', email: 'second@example.com', role: 'member', status: 'active' },
];

const calls = (fn: unknown) => vi.mocked(fn as () => unknown).mock.calls.length;

beforeEach(() => {
  vi.spyOn(api, 'listMembers').mockResolvedValue(MEMBERS);
  vi.spyOn(api, 'listInvitations').mockResolvedValue([
    { id: 'i1', email: 'invited@example.com', role: 'member' },
  ]);
  vi.spyOn(api, 'listTeams').mockResolvedValue([]);
  vi.spyOn(api, 'listGrants').mockResolvedValue({ grants: [], userKeys: [] });
});

afterEach(() => {
  cleanup();
  dropEarly();
  vi.restoreAllMocks();
});

function Console({ open, role = 'owner' }: { open: boolean; role?: string }) {
  return <OrgConsole open={open} org={orgSummary(role)} onClose={() => undefined} />;
}

describe('lists asked for at the press that opens them', () => {
  it('the Members tab takes what the press started, and every later showing asks again', async () => {
    startConsoleLoads(orgSummary('owner'));
    expect([calls(api.listMembers), calls(api.listInvitations)]).toEqual([1, 1]);
    const view = render(<Console open />);
    await screen.findByText('second@example.com');
    await screen.findByText('invited@example.com');
    expect([calls(api.listMembers), calls(api.listInvitations)]).toEqual([1, 1]);

    // Opened again without a press (nothing started early): the tab asks itself.
    view.rerender(<Console open={false} />);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    view.rerender(<Console open />);
    await screen.findByText('second@example.com');
    expect([calls(api.listMembers), calls(api.listInvitations)]).toEqual([2, 2]);
  });

  it('a member’s press asks for no invitations', async () => {
    startConsoleLoads(orgSummary('member'));
    render(<Console open role="member" />);
    await screen.findByText('second@example.com');
    expect(calls(api.listMembers)).toBe(1);
    expect(api.listInvitations).not.toHaveBeenCalled();
  });

  it('a press that reopens the console on another tab starts nothing', async () => {
    const view = render(<Console open />);
    await screen.findByText('second@example.com');
    fireEvent.click(screen.getByRole('button', { name: 'Teams' }));
    await screen.findByText('No teams yet');
    view.rerender(<Console open={false} />);
    const before = [calls(api.listMembers), calls(api.listInvitations)];
    startConsoleLoads(orgSummary('owner'));
    expect([calls(api.listMembers), calls(api.listInvitations)]).toEqual(before);
  });

  it('an early answer that fails shows the tab’s message', async () => {
    vi.mocked(api.listMembers).mockRejectedValue(new Error('offline'));
    vi.mocked(api.listInvitations).mockRejectedValue(new Error('offline'));
    startConsoleLoads(orgSummary('owner'));
    render(<Console open />);
    await screen.findByText('Could not load members.');
    expect(calls(api.listMembers)).toBe(1);
  });

  it('the access dialog takes its three lists from the press', async () => {
    startAccessLoads('v1', 'o1');
    render(
      <ManageAccessDialog open vaultId="v1" orgId="o1" vaultName="Ops" onClose={() => undefined} />,
    );
    await screen.findByText('second@example.com');
    expect([calls(api.listGrants), calls(api.listMembers), calls(api.listTeams)]).toEqual([
      1, 1, 1,
    ]);
  });

  it('what an opening did not take is dropped, never shown by a later showing', async () => {
    // The console's press started invitations; the access dialog opened instead.
    startConsoleLoads(orgSummary('owner'));
    render(
      <ManageAccessDialog open vaultId="v1" orgId="o1" vaultName="Ops" onClose={() => undefined} />,
    );
    await screen.findByText('second@example.com');
    cleanup();
    vi.mocked(api.listInvitations).mockResolvedValue([
      { id: 'i2', email: 'fresh@example.com', role: 'admin' },
    ]);
    render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('fresh@example.com');
    expect(calls(api.listInvitations)).toBe(2);
    expect(screen.queryByText('invited@example.com')).toBeNull();
  });
});
