import { describe, expect, it } from 'vitest';
import type { GrantRecord, MemberRecord, TeamRecord } from '../../api';
import {
  accessView,
  auditTime,
  memberCount,
  readableEvent,
  recoveryKeyPreview,
  resealedMessage,
  titleCase,
} from './orgRules';
import { visibleTab } from './OrgConsole';

describe('audit event names', () => {
  it.each([
    ['org_member_removed', 'Member Removed'],
    ['vault_grant_changed', 'Vault Grant Changed'],
    ['org_invitation_created', 'Invitation Created'],
    // Only a leading prefix is special; inner ones are plain words.
    ['member_org_changed', 'Member Org Changed'],
    ['vault_', 'Vault '],
    ['something', 'Something'],
  ])('%s reads as %s', (event, shown) => {
    expect(readableEvent(event)).toBe(shown);
  });

  it('shows an unreadable time as the raw text', () => {
    expect(auditTime('not a date')).toBe('not a date');
    expect(auditTime('2026-03-04T05:06:00Z', 'en-US')).toMatch(/Mar 4/);
  });
});

describe('counted words', () => {
  it.each([
    [0, 'Resealed 0 keys to members.', '0 members'],
    [1, 'Resealed 1 key to members.', '1 member'],
    [2, 'Resealed 2 keys to members.', '2 members'],
  ])('%i', (n, resealed, members) => {
    expect(resealedMessage(n)).toBe(resealed);
    expect(memberCount(n)).toBe(members);
  });

  it('capitalises every word of the access line', () => {
    expect(titleCase('Your access: write')).toBe('Your Access: Write');
  });
});

describe('recovery key preview', () => {
  it('keeps the first 32 key characters in groups of four', () => {
    const key = 'AbCd-_12efGH34ijKL56mnOP78qrST90uvWXyz';
    expect(recoveryKeyPreview(key)).toBe('AbCd -_12 efGH 34ij KL56 mnOP 78qr ST90');
  });

  it('drops characters that are not base64url before grouping', () => {
    expect(recoveryKeyPreview(' ab+c/d=e\nfgh ')).toBe('abcd efgh');
    expect(recoveryKeyPreview('')).toBe('');
  });
});

describe('access view', () => {
  const members: MemberRecord[] = [
    {
      userId: 'u1',
      email: 'owner@example.com',
      role: 'owner',
      status: 'active',
      encPublicKey: 'k1',
    },
    {
      userId: 'u2',
      email: 'bob@example.com',
      role: 'member',
      status: 'active',
      encPublicKey: 'k2',
    },
    { userId: 'u3', email: 'new@example.com', role: 'member', status: 'active' },
  ];
  const teams: TeamRecord[] = [
    { id: 't1', name: 'Ops', memberIds: ['u2'] },
    { id: 't2', name: 'Finance', memberIds: [] },
  ];
  const grants: GrantRecord[] = [
    { id: 'g1', userId: 'u1', permission: 'manage' },
    { id: 'g2', userId: 'u2', permission: 'write' },
    { id: 'g3', teamId: 't1', permission: 'read' },
    { id: 'g4', userId: 'gone-user', permission: 'read' },
    { id: 'g5', teamId: 'gone-team', permission: 'read' },
  ];
  const view = accessView(
    grants,
    [
      { userId: 'u1', delivered: true },
      { userId: 'u2', delivered: false },
    ],
    members,
    teams,
    ' Owner@Example.com ',
  );

  it('names rows by member or team, and by raw id when the id matches neither', () => {
    expect(view.rows.map((r) => [r.kind, r.label])).toEqual([
      ['user', 'owner@example.com'],
      ['user', 'bob@example.com'],
      ['team', 'Ops'],
      ['user', 'gone-user'],
      ['team', 'gone-team'],
    ]);
  });

  it('marks the signed-in user and each user’s delivery; a user missing from the keys waits', () => {
    expect(view.rows.map((r) => r.self)).toEqual([true, false, false, false, false]);
    expect(view.rows.filter((r) => r.kind === 'user').map((r) => r.delivered)).toEqual([
      true,
      false,
      false,
    ]);
  });

  it('offers the members and teams without a grant of their own', () => {
    expect(view.membersWithout.map((m) => m.userId)).toEqual(['u3']);
    expect(view.teamsWithout.map((t) => t.id)).toEqual(['t2']);
  });

  it('marks nobody as self without a signed-in email', () => {
    const anon = accessView(grants, [], members, teams, null);
    expect(anon.rows.some((r) => r.self)).toBe(false);
  });
});

describe('console tabs', () => {
  it.each([
    ['audit', true, 'audit'],
    ['audit', false, 'members'],
    ['settings', false, 'members'],
    ['recovery', false, 'members'],
    ['teams', false, 'teams'],
    ['vaults', false, 'vaults'],
  ] as const)('%s with admin view %s shows %s', (tab, admin, shown) => {
    expect(visibleTab(tab, admin)).toBe(shown);
  });
});
