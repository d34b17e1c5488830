// The vault engine against the real service: several accounts and devices, each an engine of
// its own with its own token storage, exactly as separate browser windows would be.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { MemoryTokenStorage, VaultApiClient, type ItemRecord } from '../api';
import { decodeItem } from './codec';
import { startServer, type RunningServer } from '../testing/server';
import { newItemFromTemplate, type ItemPlaintext } from './catalog';
import { VaultEngine } from './engine';
import { rankBySearch } from './search';
import type { StageOptions } from './stagedOpen';
import { itemState } from './model';
import { resealWithRecovery } from '../sharing';
import { DEFAULT_TOTP, encryptVaultName, generateTotp } from '../crypto';
import { flush, testPlatform } from '../testing/fake-platform';

let server: RunningServer;
const engines: VaultEngine[] = [];

beforeAll(async () => {
  server = await startServer();
});

afterAll(async () => {
  for (const e of engines) e.stop();
  await server?.stop();
});

interface Memory {
  secretKey: string | null;
  email: string | null;
  forgotten: number;
}

function device(
  memory: Memory = { secretKey: null, email: null, forgotten: 0 },
  stages?: StageOptions,
) {
  const t = testPlatform();
  const tokens = new MemoryTokenStorage();
  const api = new VaultApiClient({ baseUrl: server.url, storage: tokens });
  const calls: string[] = [];
  const done: string[] = [];
  const wire: Array<{ call: string; args: unknown[]; result?: unknown }> = [];
  // Record the item requests on the wire without changing them.
  const recorded = new Proxy(api, {
    get(target, prop, receiver) {
      const v = Reflect.get(target, prop, receiver);
      if (typeof v !== 'function') return v;
      return (...args: unknown[]) => {
        calls.push(String(prop));
        const entry: { call: string; args: unknown[]; result?: unknown } = {
          call: String(prop),
          args,
        };
        wire.push(entry);
        const out = (v as (...a: unknown[]) => unknown).apply(target, args);
        if (out instanceof Promise) {
          void out.then(
            (r) => {
              entry.result = r;
              done.push(String(prop));
            },
            () => {},
          );
        }
        return out;
      };
    },
  });
  const engine = new VaultEngine({
    api: recorded,
    tokenStorage: tokens,
    platform: t.platform,
    isDesktop: () => false,
    lockBridge: async () => () => {},
    signInAddress: () => server.url,
    stages,
    device: {
      rememberedSecretKey: async () => memory.secretKey,
      rememberedEmail: async () => memory.email,
      forgetDevice: async () => {
        memory.forgotten++;
        memory.secretKey = memory.email = null;
      },
    },
  });
  engines.push(engine);
  return { ...t, tokens, api, engine, calls, done, wire };
}

const PASSWORD = 'correct horse battery staple';

async function account(email: string, memory?: Memory) {
  const d = device(memory);
  await d.engine.start();
  const reg = await d.engine.register(email, PASSWORD);
  return { ...d, reg };
}

function login(title: string, username = 'ann'): ItemPlaintext {
  const p = newItemFromTemplate('login', title);
  p.sections[0].fields[0].value = username;
  return p;
}

const titles = (e: VaultEngine) => e.getState().data.items.map((i) => i.plain.overview.title);

describe('accounts and devices', () => {
  it('registers, then opens the same account on a second device', async () => {
    const a = await account('  Ann@Example.COM ');
    expect(a.reg).toMatchObject({ email: 'ann@example.com', signInAddress: server.url });
    expect(a.reg.secretKey).toMatch(/^QX-/);
    const s = a.engine.getState();
    expect(s).toMatchObject({ lockState: 'unlocked', email: 'ann@example.com', mfaEnabled: false });
    expect(s.currentDeviceId).toEqual(expect.any(String));
    expect(s.data.vaults.map((v) => [v.name, v.source, v.position])).toEqual([
      ['Personal', 'personal', 0],
    ]);
    expect(a.sessionStorage.getItem('quillox.session.v1')).toContain('accessToken');

    const item = await a.engine.createItem('login', s.data.vaults[0].id, login('Mail'));
    expect(a.calls.filter((c) => c.endsWith('Item'))).toEqual(['createItem', 'updateItem']);
    const [create, update] = a.wire.filter((w) => w.call.endsWith('Item'));
    const vaultKey = s.data.vaults[0].key!;
    const sent = create.args[0] as { vaultId: string; category: string; contentCt: string };
    expect(sent.category).toBe('login');
    const placeholder = await decodeItem(
      { ...(create.result as ItemRecord), id: 'new', contentCt: sent.contentCt },
      vaultKey,
    );
    expect(placeholder.plain.overview.title).toBe('Mail');
    expect(update.args[0]).toBe(item.id);
    expect(update.args[2]).toBe((create.result as ItemRecord).version);
    expect(item.plain.overview).toEqual({ title: 'Mail', monogram: 'MA', subtitle: 'ann' });
    expect(a.engine.getState().justCreatedItemId).toBe(item.id);
    a.engine.clearJustCreated('other');
    expect(a.engine.getState().justCreatedItemId).toBe(item.id);
    a.engine.clearJustCreated(item.id);
    expect(a.engine.getState().justCreatedItemId).toBeNull();

    const b = device();
    await b.engine.start();
    expect(b.engine.getState().lockState).toBe('locked');
    await expect(
      b.engine.unlock('ann@example.com', 'wrong password', a.reg.secretKey),
    ).rejects.toThrow();
    expect(b.engine.getState().lockState).toBe('locked');
    expect(await b.engine.unlock('ANN@example.com', PASSWORD, a.reg.secretKey)).toEqual({});
    expect(b.engine.getState().lockState).toBe('unlocked');
    expect(b.engine.getState().data.vaults.map((v) => v.name)).toEqual(['Personal']);
    expect(titles(b.engine)).toEqual(['Mail']);
  });

  it('restores a session from the session cache, and locking forgets everything but the email', async () => {
    const a = await account('restore@example.com');
    await a.engine.createItem('secure-note', a.engine.getState().data.vaults[0].id);
    const cached = a.sessionStorage.getItem('quillox.session.v1');
    expect(cached).not.toBeNull();

    const reloaded = device();
    reloaded.sessionStorage.setItem('quillox.session.v1', cached!);
    await reloaded.engine.start();
    expect(reloaded.engine.getState()).toMatchObject({
      lockState: 'unlocked',
      email: 'restore@example.com',
    });
    expect(titles(reloaded.engine)).toEqual(['Secure Note']);
    expect(reloaded.sessionStorage.getItem('quillox.session.v1')).toBe(cached);

    // A provider torn down while its restore runs gets nothing applied afterwards.
    const torn = device();
    torn.sessionStorage.setItem('quillox.session.v1', cached!);
    const restoring = torn.engine.start();
    torn.engine.stop();
    await restoring;
    expect(torn.engine.getState()).toMatchObject({ lockState: 'restoring', email: null });
    expect(torn.engine.getState().data.items).toEqual([]);

    await a.engine.lock();
    const s = a.engine.getState();
    expect(s).toMatchObject({ lockState: 'locked', email: 'restore@example.com', syncing: false });
    expect(s.data).toEqual({ vaults: [], items: [], revision: 0, orgs: [] });
    expect(await a.tokens.getTokens()).toBeNull();
    expect(a.sessionStorage.getItem('quillox.session.v1')).toBeNull();
    await expect(a.engine.createVault('x')).rejects.toThrow('Locked');
    await a.engine.sync();
    expect(a.engine.getState().data.items).toEqual([]);
  });

  it('locks at its next sync once another device revokes it; a service it cannot reach leaves it open', async () => {
    const a = await account('revoked@example.com');
    const b = device();
    await b.engine.start();
    await b.engine.unlock('revoked@example.com', PASSWORD, a.reg.secretKey);
    await b.engine.createItem('secure-note', b.engine.getState().data.vaults[0].id);

    // Away is not revoked: the data stays and the next sync tries again.
    const api = b.api as { syncV2: unknown };
    api.syncV2 = async () => {
      throw new TypeError('Load failed');
    };
    await b.engine.sync();
    // (The creation's own sync may still be running: `syncing` is not looked at here.)
    expect(b.engine.getState().lockState).toBe('unlocked');
    expect(titles(b.engine)).toEqual(['Secure Note']);
    delete api.syncV2;

    expect(await a.api.revokeDevice(b.engine.getState().currentDeviceId!)).toEqual({
      revokedSelf: false,
    });
    await b.engine.sync();
    await waitFor(() => b.engine.getState().lockState === 'locked');
    expect(b.engine.getState()).toMatchObject({ email: 'revoked@example.com', syncing: false });
    expect(b.engine.getState().data).toEqual({ vaults: [], items: [], revision: 0, orgs: [] });
    expect(await b.tokens.getTokens()).toBeNull();
    expect(b.sessionStorage.getItem('quillox.session.v1')).toBeNull();

    // The device that revoked it is not affected.
    await a.engine.sync();
    expect(a.engine.getState().lockState).toBe('unlocked');
  });
});

describe('locking while work is in flight', () => {
  it('drops the results of a sync and an item creation that finish after the lock', async () => {
    const a = await account('inflight@example.com');
    const vaultId = a.engine.getState().data.vaults[0].id;
    const sync = a.engine.sync();
    // Whether the creation still reaches the service before the tokens are gone is a race;
    // either way nothing it brings back may show up in the locked state.
    const create = a.engine.createItem('login', vaultId, login('Late')).then(
      (item) => item.plain.overview.title,
      (e: Error) => e.name,
    );
    await a.engine.lock();
    await sync;
    expect(['Late', 'UnauthorizedError']).toContain(await create);
    expect(a.engine.getState()).toMatchObject({
      lockState: 'locked',
      syncing: false,
      justCreatedItemId: null,
    });
    expect(a.engine.getState().data).toEqual({ vaults: [], items: [], revision: 0, orgs: [] });
  });
});

/**
 * Holds the staged open at its first return to the page until `release`: the first stage is
 * published by then and the rest not yet decrypted. Every item is a slice of its own.
 */
function heldStages(firstItems: number) {
  let held = true;
  const waiting: Array<() => void> = [];
  let reached!: () => void;
  const paused = new Promise<void>((r) => (reached = r));
  let clock = 0;
  const stages: StageOptions = {
    firstItems,
    now: () => (clock += 100),
    yieldToPage: () => {
      if (!held) return Promise.resolve();
      reached();
      return new Promise<void>((r) => waiting.push(r));
    },
  };
  const release = () => {
    held = false;
    for (const w of waiting.splice(0)) w();
  };
  return { stages, paused, release };
}

describe('opening a large account in stages', () => {
  const FIRST = 4;
  let a: Awaited<ReturnType<typeof account>>;
  let vaultId: string;

  beforeAll(async () => {
    a = await account('stages@example.com');
    vaultId = a.engine.getState().data.vaults[0].id;
    // One at a time, so that each has a later change time than the one before.
    for (let n = 0; n < 12; n++) await a.engine.createItem('login', vaultId, login(`Item ${n}`));
    // The newest item goes to the trash: the list's first screen does not show it.
    const newest = a.engine.getState().data.items.at(-1)!;
    await a.engine.trashItem(newest.id);
  });

  const openHeld = () => {
    const held = heldStages(FIRST);
    const b = device(undefined, held.stages);
    const unlocked = b.engine.unlock('stages@example.com', PASSWORD, a.reg.secretKey);
    return { ...held, b, unlocked };
  };

  const newestLive = (items: readonly ItemRecord[]) =>
    [...items]
      .filter((i) => !i.deletedAt)
      .sort((x, y) => (x.updatedAt < y.updatedAt ? 1 : x.updatedAt > y.updatedAt ? -1 : 0))
      .slice(0, FIRST)
      .map((i) => i.id);

  it('shows the newest live items first, then every item in the order of a plain sync', async () => {
    const { b, paused, release, unlocked } = openHeld();
    await paused;
    const first = b.engine.getState();
    expect(first).toMatchObject({ lockState: 'unlocked', opening: true, syncing: false });
    expect(first.data.vaults.map((v) => v.name)).toEqual(['Personal']);
    const raw = await b.api.syncV2({ since: 0, orgCursors: {} });
    expect(first.data.items.map((i) => i.id).sort()).toEqual(newestLive(raw.items).sort());
    expect(first.data.revision).toBe(raw.revision);

    release();
    expect(await unlocked).toEqual({});
    const done = b.engine.getState();
    expect(done.opening).toBe(false);
    expect(done.data.items.map((i) => i.id)).toEqual(raw.items.map((i) => i.id));
    expect(done.data.items.filter((i) => i.deletedAt)).toHaveLength(1);
  });

  it('searches what is open while opening, and every item once open', async () => {
    const { b, paused, release, unlocked } = openHeld();
    await paused;
    const search = (q: string) =>
      rankBySearch(b.engine.getState().data.items, q, (i) => i.plain).map(
        (i) => i.plain.overview.title,
      );
    // The oldest item is not on the first screen: not found yet, and the state says so.
    expect(search('Item 0')).not.toContain('Item 0');
    expect(b.engine.getState().opening).toBe(true);
    release();
    await unlocked;
    expect(b.engine.getState().opening).toBe(false);
    expect(search('Item 0')).toContain('Item 0');
    expect(search('item')).toHaveLength(12);
  });

  it('drops everything when locked in the middle, and opens whole the next time', async () => {
    const { b, paused, release, unlocked } = openHeld();
    await paused;
    await b.engine.lock();
    release();
    expect(await unlocked).toEqual({});
    await flush();
    expect(b.engine.getState()).toMatchObject({ lockState: 'locked', opening: false });
    expect(b.engine.getState().data).toEqual({ vaults: [], items: [], revision: 0, orgs: [] });

    await b.engine.unlock('stages@example.com', PASSWORD, a.reg.secretKey);
    expect(b.engine.getState()).toMatchObject({ lockState: 'unlocked', opening: false });
    expect(b.engine.getState().data.items).toHaveLength(12);
  });

  it('applies a sync that arrives while the rest is opened after it, losing nothing', async () => {
    const { b, paused, release, unlocked } = openHeld();
    await paused;
    const shown = new Set(b.engine.getState().data.items.map((i) => i.id));
    const later = a.engine.getState().data.items.find((i) => !shown.has(i.id) && !i.deletedAt)!;
    await a.engine.updateItem(later.id, {
      ...later.plain,
      overview: { ...later.plain.overview, title: 'Changed while opening' },
    });
    const added = await a.engine.createItem('login', vaultId, login('Added while opening'));
    const synced = b.engine.sync();
    // The sync waits for the open: merged into a half-open state it would be overwritten.
    await flush();
    expect(b.engine.getState().opening).toBe(true);
    release();
    await Promise.all([unlocked, synced]);
    const items = b.engine.getState().data.items;
    expect(items).toHaveLength(13);
    expect(items.find((i) => i.id === later.id)!.plain.overview.title).toBe(
      'Changed while opening',
    );
    expect(items.at(-1)!.id).toBe(added.id);
    expect(b.engine.getState()).toMatchObject({ opening: false, syncing: false });
  });

  it('keeps an edit and a new item made while the rest is opened', async () => {
    const { b, paused, release, unlocked } = openHeld();
    await paused;
    const before = b.engine.getState().data;
    const edited = before.items[0];
    await b.engine.updateItem(edited.id, {
      ...edited.plain,
      overview: { ...edited.plain.overview, title: 'Edited while opening' },
    });
    const created = await b.engine.createItem('login', vaultId, login('Created while opening'));
    release();
    await unlocked;
    const items = b.engine.getState().data.items;
    const count = (await b.api.syncV2({ since: 0, orgCursors: {} })).items.length;
    expect(items).toHaveLength(count);
    expect(new Set(items.map((i) => i.id)).size).toBe(count);
    expect(items.find((i) => i.id === edited.id)!.plain.overview.title).toBe(
      'Edited while opening',
    );
    expect(items.some((i) => i.id === created.id)).toBe(true);
  });
});

describe('items across two devices', () => {
  let a: Awaited<ReturnType<typeof account>>;
  let b: ReturnType<typeof device>;
  let vaultId: string;

  beforeAll(async () => {
    a = await account('items@example.com');
    vaultId = a.engine.getState().data.vaults[0].id;
    b = device();
    await b.engine.unlock('items@example.com', PASSWORD, a.reg.secretKey);
  });

  it('merges changes from the other device incrementally', async () => {
    const one = await a.engine.createItem('login', vaultId, login('One'));
    const two = await a.engine.createItem('login', vaultId, login('Two'));
    await b.engine.sync();
    expect(titles(b.engine)).toEqual(['One', 'Two']);
    const before = b.engine.getState().data.revision;

    await a.engine.updateItem(one.id, {
      ...one.plain,
      overview: { ...one.plain.overview, title: 'One edited' },
    });
    await a.engine.trashItem(two.id);
    await b.engine.sync();
    expect(titles(b.engine)).toEqual(['One edited', 'Two']);
    expect(b.engine.getState().data.revision).toBeGreaterThan(before);
    expect(itemState(b.engine.getState().data.items[1])).toBe('trashed');

    await b.engine.restoreItem(two.id);
    await a.engine.sync();
    expect(itemState(a.engine.getState().data.items.find((i) => i.id === two.id)!)).toBe('active');
  });

  it('stars and archives through updates', async () => {
    const it1 = await a.engine.createItem('password', vaultId);
    await a.engine.toggleFavorite(it1.id);
    await a.engine.archiveItem(it1.id, true);
    await a.engine.archiveItem(it1.id, true);
    let cur = a.engine.getState().data.items.find((i) => i.id === it1.id)!;
    expect(cur.plain.favorite).toBe(true);
    expect(cur.plain.tags).toEqual(['__archived__']);
    expect(itemState(cur)).toBe('archived');
    await a.engine.archiveItem(it1.id, false);
    cur = a.engine.getState().data.items.find((i) => i.id === it1.id)!;
    expect(cur.plain.tags).toEqual([]);
    expect(cur.version).toBeGreaterThan(it1.version);
  });

  it.each([
    ['Keep mine', 'mine'],
    ['Take server', 'server'],
  ])('turns a stale edit into a choice: %s', async (_label, choice) => {
    const base = await a.engine.createItem('login', vaultId, login('Shared base'));
    await b.engine.sync();
    const onB = b.engine.getState().data.items.find((i) => i.id === base.id)!;
    await b.engine.updateItem(base.id, {
      ...onB.plain,
      overview: { ...onB.plain.overview, title: 'From B' },
    });

    a.notifier.choices.length = 0;
    await a.engine.updateItem(base.id, {
      ...base.plain,
      overview: { ...base.plain.overview, title: 'From A' },
    });
    expect(a.notifier.choices).toHaveLength(1);
    const notice = a.notifier.choices[0];
    expect(notice).toMatchObject({
      message: 'This item changed on another device',
      description: 'Choose which version to keep.',
      durationMs: 15000,
      actionLabel: 'Take server',
      cancelLabel: 'Keep mine',
    });
    // Nothing is written until the user chooses.
    expect(a.engine.getState().data.items.find((i) => i.id === base.id)!.plain.overview.title).toBe(
      'Shared base',
    );

    const updatesBefore = a.done.filter((c) => c === 'updateItem').length;
    if (choice === 'mine') {
      notice.onCancel();
      await waitFor(() => a.done.filter((c) => c === 'updateItem').length > updatesBefore);
      await flush();
    } else notice.onAction();
    const want = choice === 'mine' ? 'From A' : 'From B';
    expect(a.engine.getState().data.items.find((i) => i.id === base.id)!.plain.overview.title).toBe(
      want,
    );
    await b.engine.sync();
    expect(b.engine.getState().data.items.find((i) => i.id === base.id)!.plain.overview.title).toBe(
      want,
    );
  });

  it('creates and renames personal vaults at the next position', async () => {
    const second = await a.engine.createVault('Work');
    expect(second.position).toBe(1);
    const third = await a.engine.createVault('Travel');
    expect(third.position).toBe(2);
    await a.engine.renameVault(second.id, 'Office');
    expect(a.engine.getState().data.vaults.map((v) => v.name)).toEqual([
      'Personal',
      'Office',
      'Travel',
    ]);
    await b.engine.sync();
    expect(b.engine.getState().data.vaults.map((v) => v.name)).toEqual([
      'Personal',
      'Office',
      'Travel',
    ]);
  });
});

function latestMail(dataDir: string, to: string): string {
  const dir = join(dataDir, 'outbox');
  const files = readdirSync(dir)
    .map((f) => join(dir, f))
    .filter((f) => readFileSync(f, 'utf8').toLowerCase().includes(to.toLowerCase()));
  if (files.length === 0) throw new Error(`no mail to ${to}`);
  return readFileSync(files[files.length - 1], 'utf8').replace(/=\r?\n/g, '');
}

function tokenFromLink(text: string, page: string): string {
  const m = new RegExp(`/${page}#([A-Za-z0-9_\\-.~%]+)`).exec(text);
  if (!m) throw new Error(`no /${page} link in:\n${text}`);
  return m[1];
}

describe('organisations and shared vaults', () => {
  it('delivers a shared vault key to a member after their unlock and the owner’s next unlock, and reseals after a reset', async () => {
    const owner = await account('owner@example.com');
    const created = await owner.engine.createOrg('Acme', 'company');
    expect(created.recoveryPublicKey).toHaveLength(43);
    expect(owner.engine.getState().data.orgs.map((o) => [o.name, o.role])).toEqual([
      ['Acme', 'owner'],
    ]);
    const orgId = created.orgId;

    const shared = await owner.engine.createOrgVault(orgId, 'Engineering');
    expect(shared).toMatchObject({
      name: 'Engineering',
      source: 'shared',
      awaitingKey: false,
      orgName: 'Acme',
    });
    await owner.engine.createItem('login', shared.id, login('Deploy'));
    await owner.engine.sync();
    expect(owner.engine.getState().data.vaults.map((v) => v.name)).toEqual([
      'Personal',
      'Engineering',
    ]);

    // Invite a member; they accept from their own account.
    const member = await account('member@example.com');
    const { inviteUrl } = await owner.api.createInvitation(orgId, {
      email: 'member@example.com',
      role: 'member',
    });
    await member.api.acceptInvitation(inviteUrl.slice(inviteUrl.indexOf('#') + 1));
    const memberId = (await owner.api.listMembers(orgId)).find(
      (m) => m.email === 'member@example.com',
    )!.userId;

    // Granted without a sealed key: the member waits for delivery.
    await owner.api.upsertGrant(shared.id, { userId: memberId, permission: 'write' });
    await member.engine.lock();
    await member.engine.unlock('member@example.com', PASSWORD, member.reg.secretKey);
    const waiting = member.engine.getState().data.vaults.find((v) => v.id === shared.id)!;
    expect(waiting).toMatchObject({
      name: 'Shared vault',
      awaitingKey: true,
      key: null,
      permission: 'write',
    });
    await expect(member.engine.createItem('login', shared.id)).rejects.toThrow('read_only_vault');
    expect(member.notifier.log).toContain('error: This vault is read-only');

    // The owner's next unlock delivers the key in the background.
    const ownerAgain = device();
    await ownerAgain.engine.unlock('owner@example.com', PASSWORD, owner.reg.secretKey);
    await waitFor(() => ownerAgain.done.includes('deliverKeys'));
    await member.engine.sync();
    const opened = member.engine.getState().data.vaults.find((v) => v.id === shared.id)!;
    expect(opened).toMatchObject({ name: 'Engineering', awaitingKey: false, permission: 'write' });
    expect(titles(member.engine)).toContain('Deploy');
    await member.engine.renameVault(shared.id, 'Not allowed');
    expect(member.notifier.log).toContain('error: You do not have permission to rename this vault');

    // An account reset replaces the member's keys: the vault waits again until the recovery
    // key reseals it to the new public key.
    await owner.api.resetMember(orgId, memberId);
    const token = tokenFromLink(latestMail(server.dataDir, 'member@example.com'), 'reset');
    const reset = device();
    const kit = await reset.engine.completeAccountReset(
      'member@example.com',
      'a brand new password',
      token,
    );
    expect(kit.secretKey).not.toBe(member.reg.secretKey);
    expect(reset.engine.getState().data.vaults.find((v) => v.id === shared.id)).toMatchObject({
      awaitingKey: true,
    });

    const result = await resealWithRecovery(owner.api, orgId, created.recoveryPrivateKey, () =>
      owner.engine.sync(),
    );
    expect(result.delivered).toBeGreaterThanOrEqual(1);
    await reset.engine.sync();
    expect(reset.engine.getState().data.vaults.find((v) => v.id === shared.id)).toMatchObject({
      name: 'Engineering',
      awaitingKey: false,
    });

    // Losing access takes the vault and its items away on the next sync.
    const grants = await owner.api.listGrants(shared.id);
    const grant = grants.grants.find((g) => g.userId === memberId)!;
    await owner.api.revokeGrant(shared.id, grant.id);
    await reset.engine.sync();
    expect(reset.engine.getState().data.vaults.some((v) => v.id === shared.id)).toBe(false);
    expect(titles(reset.engine)).not.toContain('Deploy');

    await owner.api.removeMember(orgId, memberId);
    await reset.engine.sync();
    expect(reset.engine.getState().data.orgs).toEqual([]);
  });
});

describe('account operations', () => {
  it('asks for a second factor and opens with a fresh code', async () => {
    const a = await account('mfa@example.com');
    const { secret } = await a.api.mfaSetup();
    await a.api.mfaEnable(await generateTotp({ ...DEFAULT_TOTP, secret }));

    const b = device();
    await b.engine.start();
    expect(await b.engine.unlock('mfa@example.com', PASSWORD, a.reg.secretKey)).toEqual({
      mfaRequired: true,
    });
    expect(b.engine.getState().lockState).toBe('locked');
    expect(await b.tokens.getTokens()).toBeNull();
    // The enrolment code is spent; the service also accepts the next time step.
    const code = await generateTotp({ ...DEFAULT_TOTP, secret }, Date.now() + 30_000);
    expect(
      await b.engine.unlock('mfa@example.com', PASSWORD, a.reg.secretKey, ` ${code} `),
    ).toEqual({});
    expect(b.engine.getState()).toMatchObject({ lockState: 'unlocked', mfaEnabled: true });
  });

  it('reveals the remembered Secret Key only for the right password', async () => {
    const memory: Memory = { secretKey: null, email: null, forgotten: 0 };
    const a = await account('reveal@example.com', memory);
    await expect(a.engine.revealSecretKey(PASSWORD)).rejects.toThrow(
      'This device has no Secret Key saved. Find it in your Emergency Kit.',
    );
    memory.secretKey = a.reg.secretKey;
    await expect(a.engine.revealSecretKey('not the password')).rejects.toThrow(
      'Incorrect master password',
    );
    expect(await a.engine.revealSecretKey(PASSWORD)).toBe(a.reg.secretKey);
    expect(await a.engine.savedSecretKey()).toBe(a.reg.secretKey);
  });

  it('deletes the account: a wrong password changes nothing, success locks and forgets this device', async () => {
    const memory: Memory = { secretKey: null, email: 'Delete@Example.com ', forgotten: 0 };
    const a = await account('delete@example.com', memory);
    memory.secretKey = a.reg.secretKey;
    const wrong = await a.engine.deleteAccount({
      masterPassword: 'nope',
      secretKey: a.reg.secretKey,
    });
    expect(wrong).toMatchObject({ ok: false, reason: 'invalid_credentials' });
    expect(a.engine.getState().lockState).toBe('unlocked');

    const done = await a.engine.deleteAccount({
      masterPassword: PASSWORD,
      secretKey: a.reg.secretKey,
      mfaCode: '',
    });
    expect(done).toEqual({ ok: true });
    expect(a.engine.getState()).toMatchObject({ lockState: 'locked', accountDeleted: true });
    expect(memory.forgotten).toBe(1);
    a.engine.clearAccountDeleted();
    expect(a.engine.getState().accountDeleted).toBe(false);
    await expect(
      device().engine.unlock('delete@example.com', PASSWORD, a.reg.secretKey),
    ).rejects.toThrow();
  });

  it('shows a vault name written under the placeholder id, and "Vault" for one that reads under neither', async () => {
    const a = await account('names@example.com');
    const personal = a.engine.getState().data.vaults[0];
    // Made the way the first step of vault creation does, without the follow-up update.
    const created = await a.engine.createVault('Placeholder');
    await a.api.updateVault(created.id, {
      nameCt: await encryptVaultName('Placeholder', created.key!, 'new'),
    });
    await a.api.updateVault(personal.id, {
      nameCt: await encryptVaultName('Lost', created.key!, personal.id),
    });
    const b = device();
    await b.engine.unlock('names@example.com', PASSWORD, a.reg.secretKey);
    expect(b.engine.getState().data.vaults.map((v) => v.name)).toEqual(['Vault', 'Placeholder']);
  });
});

describe('three accounts in one organisation', () => {
  it('lets an admin deliver keys, a reader only read, and an idle member never list pending keys', async () => {
    const owner = await account('o3@example.com');
    const { orgId } = await owner.engine.createOrg('Trio', 'family');
    const vault = await owner.engine.createOrgVault(orgId, 'Household');
    const item = await owner.engine.createItem('secure-note', vault.id);

    const join = async (email: string, role: 'member' | 'admin') => {
      const who = await account(email);
      const { inviteUrl } = await owner.api.createInvitation(orgId, { email, role });
      await who.api.acceptInvitation(inviteUrl.slice(inviteUrl.indexOf('#') + 1));
      const id = (await owner.api.listMembers(orgId)).find((m) => m.email === email)!.userId;
      return { ...who, id };
    };
    const admin = await join('admin3@example.com', 'admin');
    const reader = await join('reader3@example.com', 'member');

    // The admin gets the key sealed with the grant; the reader waits for a delivery.
    const adminKey = (await owner.api.listMembers(orgId)).find(
      (m) => m.userId === admin.id,
    )!.encPublicKey!;
    const { userGrantBody } = await import('../sharing');
    await owner.api.upsertGrant(
      vault.id,
      await userGrantBody(vault.key, { userId: admin.id, encPublicKey: adminKey }, 'manage'),
    );
    await owner.api.upsertGrant(vault.id, { userId: reader.id, permission: 'read' });

    await reader.engine.sync();
    expect(reader.engine.getState().data.vaults.find((v) => v.id === vault.id)).toMatchObject({
      awaitingKey: true,
    });
    const readerOrg = reader.engine.getState().data.orgs.find((o) => o.id === orgId)!;
    expect(readerOrg.role).toBe('member');

    // The admin's unlock delivers the waiting key.
    const adminDevice = device();
    await adminDevice.engine.unlock('admin3@example.com', PASSWORD, admin.reg.secretKey);
    expect(adminDevice.engine.getState().data.vaults.find((v) => v.id === vault.id)).toMatchObject({
      name: 'Household',
      permission: 'manage',
      awaitingKey: false,
    });
    await waitFor(() => adminDevice.done.includes('deliverKeys'));
    expect(adminDevice.calls).toContain('listPendingKeys');

    await reader.engine.sync();
    const readable = reader.engine.getState().data.vaults.find((v) => v.id === vault.id)!;
    expect(readable).toMatchObject({ name: 'Household', awaitingKey: false, permission: 'read' });
    const readerItem = reader.engine.getState().data.items.find((i) => i.id === item.id)!;
    expect(readerItem.plain.templateId).toBe('secure-note');
    reader.notifier.log.length = 0;
    await expect(reader.engine.updateItem(item.id, readerItem.plain)).rejects.toThrow(
      'read_only_vault',
    );
    await expect(reader.engine.trashItem(item.id)).rejects.toThrow('read_only_vault');
    expect(reader.notifier.log).toEqual([
      'error: This vault is read-only',
      'error: This vault is read-only',
    ]);

    // A member with nothing pending never asks for pending keys at unlock.
    const readerDevice = device();
    await readerDevice.engine.unlock('reader3@example.com', PASSWORD, reader.reg.secretKey);
    await readerDevice.engine.keyDeliveryPass();
    expect(readerDevice.calls).not.toContain('listPendingKeys');

    // The admin may rename (manage); the rename reaches the others.
    await adminDevice.engine.renameVault(vault.id, 'Home');
    await owner.engine.sync();
    expect(owner.engine.getState().data.vaults.find((v) => v.id === vault.id)!.name).toBe('Home');
  });
});

async function waitFor(cond: () => boolean, ms = 10_000): Promise<void> {
  const end = Date.now() + ms;
  while (!cond()) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
}
