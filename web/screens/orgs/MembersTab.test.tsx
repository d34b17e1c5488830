// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { api, type InvitationRecord, type MemberRecord } from '../../api';
import { orgSummary } from '../../testing/org-summary';
import { MembersTab } from './MembersTab';

const toast = vi.hoisted(() => ({ error: vi.fn(), success: vi.fn() }));
vi.mock('../notifications', () => ({ toast }));

const MEMBERS: MemberRecord[] = [
  { userId: 'u-owner', email: 'owner@example.com', role: 'owner', status: 'active' },
  { userId: 'u-admin', email: 'admin@example.com', role: 'admin', status: 'active' },
  { userId: 'u-sus', email: 'sus@example.com', role: 'member', status: 'suspended' },
];
const INVITATIONS: InvitationRecord[] = [
  { id: 'i1', email: 'pending@example.com', role: 'admin' },
  { id: 'i2', email: 'used@example.com', role: 'member', consumedAt: '2026-01-01T00:00:00Z' },
  { id: 'i3', email: 'revoked@example.com', role: 'member', revokedAt: '2026-01-01T00:00:00Z' },
];

// A control is inactive when it is disabled itself or sits in a disabled fieldset.
const inactive = (el: Element) =>
  el.matches(':disabled') || el.closest('fieldset[disabled]') !== null;

const rowOf = (email: string) => screen.getByText(email).closest('li') as HTMLElement;

beforeEach(() => {
  toast.error.mockClear();
  toast.success.mockClear();
  vi.spyOn(api, 'listMembers').mockResolvedValue(MEMBERS);
  vi.spyOn(api, 'listInvitations').mockResolvedValue(INVITATIONS);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('what each role sees on the members tab', () => {
  it.each([
    ['owner', true, true],
    ['admin', true, false],
  ])('%s: controls on non-owners, role selector active %s', async (role, _admin, canRole) => {
    render(<MembersTab org={orgSummary(role)} admin />);
    await screen.findByText('sus@example.com');
    const admin = within(rowOf('admin@example.com'));
    expect((admin.getByRole('combobox', { name: 'Role' }) as HTMLSelectElement).disabled).toBe(
      !canRole,
    );
    expect(admin.getByRole('button', { name: 'Suspend' })).toBeTruthy();
    // An owner's row never has controls, whoever looks at it.
    const owner = within(rowOf('owner@example.com'));
    expect(owner.queryAllByRole('button')).toEqual([]);
    expect(owner.queryByRole('combobox')).toBeNull();
    // Only the open invitation is listed.
    expect(screen.getByText('pending@example.com')).toBeTruthy();
    expect(screen.getByText('Invited as Admin')).toBeTruthy();
    expect(screen.queryByText('used@example.com')).toBeNull();
    expect(screen.queryByText('revoked@example.com')).toBeNull();
  });

  it('a member sees the list without controls and without invitations', async () => {
    render(<MembersTab org={orgSummary('member')} admin={false} />);
    await screen.findByText('sus@example.com');
    expect(screen.queryAllByRole('button')).toEqual([]);
    expect(screen.queryByText('Pending invitations')).toBeNull();
    expect(api.listInvitations).not.toHaveBeenCalled();
  });

  it('offers reactivation but no reset link for a suspended member', async () => {
    render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('sus@example.com');
    const row = within(rowOf('sus@example.com'));
    expect(row.getByText('Suspended')).toBeTruthy();
    expect(row.getByRole('button', { name: 'Reactivate' })).toBeTruthy();
    expect(
      (row.getByRole('button', { name: 'Email reset link' }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });

  it('shows the members although the invitations fail, and the message when the members fail', async () => {
    vi.mocked(api.listInvitations).mockRejectedValue(new Error('down'));
    const { unmount } = render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('sus@example.com');
    expect(screen.queryByRole('alert')).toBeNull();
    unmount();
    vi.mocked(api.listMembers).mockRejectedValue(new Error('down'));
    render(<MembersTab org={orgSummary('owner')} admin />);
    expect((await screen.findByRole('alert')).textContent).toBe('Could not load members.');
  });

  it('shows the members before the invitations answer, and the invitations when they do', async () => {
    let answer: (list: InvitationRecord[]) => void = () => undefined;
    vi.mocked(api.listInvitations).mockReturnValue(new Promise((done) => (answer = done)));
    render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('sus@example.com');
    expect(screen.queryByText('Pending invitations')).toBeNull();
    await act(async () => answer(INVITATIONS));
    expect(screen.getByText('pending@example.com')).toBeTruthy();
  });
});

describe('member actions', () => {
  it('runs one action at a time and reloads after it', async () => {
    let finish: () => void = () => undefined;
    const update = vi
      .spyOn(api, 'updateMember')
      .mockImplementation(() => new Promise<void>((r) => (finish = r)));
    render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('sus@example.com');
    const suspend = within(rowOf('admin@example.com')).getByRole('button', { name: 'Suspend' });
    fireEvent.click(suspend);
    fireEvent.click(suspend);
    fireEvent.click(within(rowOf('sus@example.com')).getByRole('button', { name: 'Reactivate' }));
    expect(update).toHaveBeenCalledTimes(1);
    expect(update).toHaveBeenCalledWith('o1', 'u-admin', { status: 'suspended' });
    expect(inactive(suspend)).toBe(true);
    finish();
    await waitFor(() => expect(api.listMembers).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(inactive(suspend)).toBe(false));
  });

  it('sends a role change only when the role differs', async () => {
    const update = vi.spyOn(api, 'updateMember').mockResolvedValue();
    render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('sus@example.com');
    const select = within(rowOf('admin@example.com')).getByRole('combobox', { name: 'Role' });
    fireEvent.change(select, { target: { value: 'admin' } });
    expect(update).not.toHaveBeenCalled();
    fireEvent.change(select, { target: { value: 'owner' } });
    expect(update).toHaveBeenCalledWith('o1', 'u-admin', { role: 'owner' });
  });
});

// A request the test answers itself.
function held() {
  let settle: { ok: () => void; fail: () => void } = { ok: () => undefined, fail: () => undefined };
  const promise = new Promise<void>((ok, fail) => {
    settle = { ok, fail: () => fail(new Error('refused')) };
  });
  return { promise, settle: () => settle };
}

const roleShown = (email: string) =>
  within(rowOf(email)).getByText(/^(Admin|Member|Owner)$/, { selector: '.text-caption' })
    .textContent;

describe('a row shows the outcome of its action before the lists load again', () => {
  it('shows the chosen role while the service is asked and keeps it once it agrees', async () => {
    const request = held();
    vi.spyOn(api, 'updateMember').mockReturnValue(request.promise);
    render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('sus@example.com');
    // The reload after the change never answers: what shows comes from the confirmation.
    vi.mocked(api.listMembers).mockReturnValue(new Promise(() => undefined));
    const select = within(rowOf('sus@example.com')).getByRole('combobox', { name: 'Role' });
    fireEvent.change(select, { target: { value: 'admin' } });
    expect(roleShown('sus@example.com')).toBe('Admin');
    expect((select as HTMLSelectElement).value).toBe('admin');
    expect(inactive(select)).toBe(true);
    await act(async () => request.settle().ok());
    expect(roleShown('sus@example.com')).toBe('Admin');
    expect(inactive(select)).toBe(false);
    expect(api.listMembers).toHaveBeenCalledTimes(2);
    expect(toast.error).not.toHaveBeenCalled();
  });

  it('puts the row back exactly as it was when the service refuses the role', async () => {
    const request = held();
    vi.spyOn(api, 'updateMember').mockReturnValue(request.promise);
    render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('sus@example.com');
    const select = within(rowOf('admin@example.com')).getByRole('combobox', { name: 'Role' });
    fireEvent.change(select, { target: { value: 'member' } });
    expect(roleShown('admin@example.com')).toBe('Member');
    await act(async () => request.settle().fail());
    expect(roleShown('admin@example.com')).toBe('Admin');
    expect((select as HTMLSelectElement).value).toBe('admin');
    expect(toast.error).toHaveBeenCalledWith('Could not change role');
    await waitFor(() => expect(api.listMembers).toHaveBeenCalledTimes(2));
  });

  it('waits for the service before a promotion to owner takes the row’s controls away', async () => {
    const request = held();
    vi.spyOn(api, 'updateMember').mockReturnValue(request.promise);
    render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('sus@example.com');
    fireEvent.change(within(rowOf('admin@example.com')).getByRole('combobox', { name: 'Role' }), {
      target: { value: 'owner' },
    });
    expect(roleShown('admin@example.com')).toBe('Admin');
    vi.mocked(api.listMembers).mockReturnValue(new Promise(() => undefined));
    await act(async () => request.settle().ok());
    expect(roleShown('admin@example.com')).toBe('Owner');
    expect(within(rowOf('admin@example.com')).queryByRole('combobox')).toBeNull();
  });

  it.each([
    [
      'suspending',
      'admin@example.com',
      'Suspend',
      (row: HTMLElement) => within(row).getByRole('button', { name: 'Reactivate' }),
    ],
    [
      'reactivating',
      'sus@example.com',
      'Reactivate',
      (row: HTMLElement) => within(row).getByRole('button', { name: 'Suspend' }),
    ],
  ])('%s shows at once on confirmation', async (_name, email, press, after) => {
    vi.spyOn(api, 'updateMember').mockResolvedValue();
    render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('sus@example.com');
    vi.mocked(api.listMembers).mockReturnValue(new Promise(() => undefined));
    await act(async () =>
      fireEvent.click(within(rowOf(email)).getByRole('button', { name: press })),
    );
    expect(after(rowOf(email))).toBeTruthy();
  });

  it('drops a removed member at once, and a load from before the removal does not bring them back', async () => {
    vi.spyOn(api, 'updateMember').mockResolvedValue();
    const removal = held();
    vi.spyOn(api, 'removeMember').mockReturnValue(removal.promise);
    render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('sus@example.com');
    // The reload after the reactivation is still out when the removal is confirmed.
    let stale: (m: MemberRecord[]) => void = () => undefined;
    vi.mocked(api.listMembers)
      .mockReturnValueOnce(new Promise((r) => (stale = r)))
      .mockReturnValue(new Promise(() => undefined));
    const row = within(rowOf('sus@example.com'));
    await act(async () => fireEvent.click(row.getByRole('button', { name: 'Reactivate' })));
    await act(async () => fireEvent.click(row.getByRole('button', { name: 'Remove' })));
    await act(async () => removal.settle().ok());
    expect(screen.queryByText('sus@example.com')).toBeNull();
    expect(toast.success).toHaveBeenCalledWith('Member removed');
    await act(async () => stale(MEMBERS));
    expect(screen.queryByText('sus@example.com')).toBeNull();
  });
});

describe('a large organisation', () => {
  it('puts the first screenful of 500 members on at once and every one of them after', async () => {
    const many: MemberRecord[] = Array.from({ length: 500 }, (_, i) => ({
      userId: `u${i}`,
      email: `m${String(i).padStart(3, '0')}@example.com`,
      role: 'member',
      status: 'active',
    }));
    vi.mocked(api.listMembers).mockResolvedValue(many);
    render(<MembersTab org={orgSummary('owner')} admin />);
    await screen.findByText('m000@example.com');
    const list = screen.getByRole('list', { name: 'Members' });
    expect(within(list).getAllByRole('listitem').length).toBeLessThan(500);
    await waitFor(() => expect(within(list).getAllByRole('listitem')).toHaveLength(500), {
      timeout: 20_000,
    });
    // In the service's order, the last one included.
    expect(within(list).getAllByRole('listitem')[499].textContent).toContain('m499@example.com');
  });
});
