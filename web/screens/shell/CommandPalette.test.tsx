// @vitest-environment jsdom
// The palette over a vault of ten thousand items: only the rows in view are in the document,
// yet the keys reach every entry, filtering covers all of them, and the groups, "No matches."
// and the listbox roles stay as the command menu gives them.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import {
  newItemFromTemplate,
  type DecryptedItem,
  type VaultEngine,
  type VaultState,
} from '../../vault';
import { VaultProvider } from '../../vault/provider';
import { CommandPalette, movedHighlight } from './CommandPalette';

const LIST_HEIGHT = 400;
const COUNT = 10_000;

beforeAll(() => {
  // jsdom lays nothing out: the list gets the height the panel would give it.
  vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.hasAttribute('cmdk-list') ? LIST_HEIGHT : 0;
  });
  vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(function (
    this: HTMLElement,
  ) {
    return this.hasAttribute('cmdk-list') ? 600 : 0;
  });
  Element.prototype.scrollIntoView = function () {};
  // Nor does it scroll: the list keeps its offset and tells its listeners, as a browser does.
  const offsets = new WeakMap<Element, number>();
  Object.defineProperty(HTMLElement.prototype, 'scrollTop', {
    configurable: true,
    get(this: HTMLElement) {
      return offsets.get(this) ?? 0;
    },
    set(this: HTMLElement, top: number) {
      offsets.set(this, Math.max(0, top));
      this.dispatchEvent(new Event('scroll'));
    },
  });
  HTMLElement.prototype.scrollTo = function (
    this: HTMLElement,
    options?: ScrollToOptions | number,
  ) {
    if (typeof options === 'object' && options.top !== undefined) this.scrollTop = options.top;
  } as HTMLElement['scrollTo'];
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  };
});

afterEach(cleanup);

function item(n: number, opts: { trashed?: boolean; title?: string } = {}): DecryptedItem {
  const plain = newItemFromTemplate('login', opts.title ?? `Site ${n}`);
  return {
    id: `i${n}`,
    vaultId: 'v1',
    category: 'login',
    version: 1,
    revision: 1,
    createdAt: '2026-01-01T00:00:00.000Z',
    // Item 0 is the newest.
    updatedAt: new Date(Date.UTC(2026, 5, 1) - n * 1000).toISOString(),
    deletedAt: opts.trashed ? '2026-02-01T00:00:00.000Z' : null,
    plain,
  };
}

const ITEMS: DecryptedItem[] = Array.from({ length: COUNT }, (_, n) =>
  n === 7_777 ? item(n, { title: 'Harbour lighthouse' }) : item(n),
);

/** Only what the palette reads of the provider: the items and `lock`. */
function unlockedWith(items: DecryptedItem[]) {
  const state = {
    lockState: 'unlocked',
    email: 'ann@example.com',
    mfaEnabled: false,
    data: { vaults: [], items, revision: 1, orgs: [] },
    syncing: false,
    autoLockMinutes: 10080,
    currentDeviceId: null,
    justCreatedItemId: null,
    biometricAvailable: false,
    accountDeleted: false,
    opening: false,
  } satisfies VaultState;
  const lock = vi.fn(async () => {});
  const engine = {
    getState: () => state,
    subscribe: () => () => {},
    start: async () => {},
    stop: () => {},
    lock,
  } as unknown as VaultEngine;
  return { engine, lock };
}

function open(items: DecryptedItem[] = ITEMS) {
  const { engine, lock } = unlockedWith(items);
  const onSelectItem = vi.fn();
  const onClose = vi.fn();
  render(
    <VaultProvider engine={engine}>
      <CommandPalette
        open
        onClose={onClose}
        onNewItem={() => {}}
        onOpenGenerator={() => {}}
        onOpenImport={() => {}}
        onOpenSettings={() => {}}
        onSelectItem={onSelectItem}
      />
    </VaultProvider>,
  );
  return { onSelectItem, onClose, lock };
}

const input = () => screen.getByPlaceholderText('Search items or run a command…');
const press = (key: string) => fireEvent.keyDown(input(), { key });
const type = (text: string) => fireEvent.change(input(), { target: { value: text } });
const options = () => screen.queryAllByRole('option');
const highlighted = () => screen.queryAllByRole('option', { selected: true });
const groupNames = () =>
  Array.from(document.querySelectorAll('[cmdk-group-heading]')).map((h) => h.textContent);

describe('movedHighlight', () => {
  it.each([
    ['ArrowDown', 0, 3, 1],
    ['ArrowDown', 2, 3, 2],
    ['ArrowUp', 1, 3, 0],
    ['ArrowUp', 0, 3, 0],
    ['Home', 2, 3, 0],
    ['End', 0, 3, 2],
    ['ArrowDown', 0, 0, null],
    ['a', 1, 3, null],
  ] as const)('%s from %i of %i goes to %s', (key, from, count, to) => {
    expect(movedHighlight(key, from, count)).toBe(to);
  });
});

describe('the palette over ten thousand items', () => {
  it('keeps only the rows in view in the document, in a listbox of groups', () => {
    open();
    expect(screen.getByRole('listbox')).toBeTruthy();
    expect(groupNames()).toEqual(['Actions', 'Items']);
    const rows = options().filter((o) => o.getAttribute('data-value')?.startsWith('item:'));
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(40);
    expect(rows[0].getAttribute('aria-setsize')).toBe(String(COUNT));
    expect(rows[0].textContent).toContain('Site 0');
    expect(highlighted().map((o) => o.textContent)).toEqual(['New item']);
  });

  it('reaches the last item with End and runs it with Enter', async () => {
    const { onSelectItem, onClose } = open();
    act(() => void press('End'));
    // The list scrolls to it in the next frame, which brings its row into the document.
    await waitFor(() => expect(highlighted()).toHaveLength(1));
    const last = highlighted();
    expect(last[0].getAttribute('data-value')).toBe(`item:i${COUNT - 1}`);
    expect(last[0].getAttribute('aria-posinset')).toBe(String(COUNT));
    act(() => void press('Enter'));
    expect(onClose).toHaveBeenCalled();
    expect(onSelectItem).toHaveBeenCalledWith(`i${COUNT - 1}`);
  });

  it('moves from the last action to the first item and back, and Home returns to the top', () => {
    open();
    for (let i = 0; i < 6; i++) act(() => void press('ArrowDown'));
    expect(highlighted()[0].getAttribute('data-value')).toBe('item:i0');
    act(() => void press('ArrowUp'));
    expect(highlighted()[0].textContent).toBe('Lock now');
    act(() => void press('End'));
    act(() => void press('Home'));
    expect(highlighted()[0].textContent).toBe('New item');
  });

  it('finds an item far down the list and highlights the first match', () => {
    const { onSelectItem } = open();
    act(() => type('harbour'));
    expect(groupNames()).toEqual(['Items']);
    expect(options().map((o) => o.getAttribute('data-value'))).toEqual(['item:i7777']);
    expect(highlighted()[0].getAttribute('data-value')).toBe('item:i7777');
    act(() => void press('Enter'));
    expect(onSelectItem).toHaveBeenCalledWith('i7777');
  });

  it('shows the matching actions only, or "No matches." when nothing matches', () => {
    const { lock } = open();
    act(() => type('LOCK'));
    expect(groupNames()).toEqual(['Actions']);
    expect(options().map((o) => o.textContent)).toEqual(['Lock now']);
    act(() => void press('Enter'));
    expect(lock).toHaveBeenCalled();
    cleanup();

    open();
    act(() => type('nothing is called like this'));
    expect(options()).toEqual([]);
    expect(groupNames()).toEqual([]);
    expect(screen.getByText('No matches.')).toBeTruthy();
  });

  it('leaves trashed items out, and the Items group when there are no others', () => {
    open([item(1, { trashed: true, title: 'Gone' })]);
    expect(groupNames()).toEqual(['Actions']);
    act(() => type('gone'));
    expect(screen.getByText('No matches.')).toBeTruthy();
  });
});
