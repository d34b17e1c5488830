// @vitest-environment jsdom
// The list while a vault just opened is still decrypting the items beyond the first screen: it
// must not claim the vault is empty or give a count that is about to change.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { ItemList } from './ItemList';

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
