// @vitest-environment jsdom
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { newItemFromTemplate, type DecryptedItem } from '../../vault';
import { ItemList, type ItemListProps } from './ItemList';

const state = { opening: false };

vi.mock('../../vault', async (original) => ({
  ...(await original<typeof import('../../vault')>()),
  useVault: () => ({ vaults: [], opening: state.opening }),
}));

afterEach(cleanup);

const renderList = () =>
  render(
    <ItemList
      nav={{ kind: 'all' }}
      items={[]}
      selectedId={null}
      onSelect={() => {}}
      search="bank"
      onSearch={() => {}}
      category="all"
      onCategory={() => {}}
      onNewItem={() => {}}
    />,
  );

// The list while a vault just opened is still decrypting the items beyond the first screen: it
// must not claim the vault is empty or give a count that is about to change.
describe('an empty list', () => {
  it.each([
    [false, true],
    [true, false],
  ])('while opening is %s, shows the empty state: %s', (opening, shown) => {
    state.opening = opening;
    const { container } = renderList();
    expect(screen.queryByText('No items yet') !== null).toBe(shown);
    expect(container.querySelector('.tabular')?.textContent).toBe(opening ? '' : '0');
  });
});

const item = (title: string): DecryptedItem => ({
  id: `id-${title}`,
  vaultId: 'v',
  category: 'login',
  version: 1,
  revision: 1,
  createdAt: '2026-01-01T00:00:00.000Z',
  updatedAt: '2026-01-01T00:00:00.000Z',
  deletedAt: null,
  plain: newItemFromTemplate('login', title),
});

// Rows are kept by their place in the list, so a new list (a keystroke in the search) updates
// them where they stand; the row with the focus must still be its item's.
describe('a list that changes under a focused row', () => {
  beforeAll(() => {
    // jsdom lays nothing out: the rows' scroller gets the size the column would give it.
    const size = (value: number) =>
      function (this: HTMLElement) {
        return this.classList.contains('item-rows') ? value : 0;
      };
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(size(600));
    vi.spyOn(HTMLElement.prototype, 'clientWidth', 'get').mockImplementation(size(340));
    globalThis.ResizeObserver ??= class {
      observe() {}
      unobserve() {}
      disconnect() {}
    };
  });
  afterAll(() => vi.restoreAllMocks());
  const [one, two, three, four] = ['One', 'Two', 'Three', 'Four'].map(item);
  const props = (items: DecryptedItem[]): ItemListProps => ({
    nav: { kind: 'all' },
    items,
    selectedId: null,
    onSelect: () => {},
    search: 'o',
    onSearch: () => {},
    category: 'all',
    onCategory: () => {},
    onNewItem: () => {},
  });
  const names = (container: HTMLElement) =>
    [...container.querySelectorAll('.item-row-name')].map((n) => n.textContent);
  const focusedName = () =>
    document.activeElement?.querySelector('.item-row-name')?.textContent ?? null;

  it.each([
    ['moves to its item in its new place', [three, two, one], [one, three, two], 'Two', 'Two'],
    ['stays where it is when its item left', [one, two, three], [one, four], 'Two', 'Four'],
    ['is left alone when its item kept its place', [one, two], [three, two], 'Two', 'Two'],
  ])('%s', (_name, before, after, focus, focusedAfter) => {
    state.opening = false;
    const { container, rerender } = render(<ItemList {...props(before)} />);
    const row = [...container.querySelectorAll<HTMLElement>('.item-row')].find((r) =>
      r.textContent?.includes(focus),
    )!;
    act(() => row.focus());
    rerender(<ItemList {...props(after)} />);
    expect(names(container)).toEqual(after.map((i) => i.plain.overview.title));
    expect(focusedName()).toBe(focusedAfter);
    expect((document.activeElement as HTMLElement).dataset.itemId).toBe(`id-${focusedAfter}`);
  });
});
