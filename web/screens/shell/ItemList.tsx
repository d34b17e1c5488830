import { useId } from 'react';
import { Search } from 'lucide-react';
import { canWriteVault, deriveOverview, useVault, type DecryptedItem } from '../../vault';
import { Button } from '../ui/Button';
import { Monogram } from '../ui/Monogram';
import { VirtualRows } from '../ui/VirtualRows';
import { itemTitle, navTitle, type Nav } from './navigation';

const ROW_HEIGHT = 56;

/** Categories offered by the list's filter, with their template names. */
export const FILTER_OPTIONS: readonly [string, string][] = [
  ['login', 'Login'],
  ['password', 'Password'],
  ['secure-note', 'Secure Note'],
  ['credit-card', 'Credit Card'],
  ['identity', 'Identity'],
  ['api-credential', 'API Credential'],
  ['ssh-key', 'SSH Key'],
  ['bank-account', 'Bank Account'],
  ['crypto-wallet', 'Crypto Wallet'],
  ['passport', 'Passport'],
  ['server', 'Server'],
];

export interface ItemListProps {
  nav: Nav;
  items: readonly DecryptedItem[];
  selectedId: string | null;
  onSelect: (id: string) => void;
  search: string;
  onSearch: (text: string) => void;
  category: string;
  onCategory: (category: string) => void;
  onNewItem: (vaultId?: string) => void;
}

/** The middle column: the list's title, its search and filter, and one row per item. */
export function ItemList(props: ItemListProps) {
  const { nav, items, selectedId } = props;
  const { vaults } = useVault();
  const ids = { search: useId(), category: useId() };
  const title = navTitle(nav, vaults);
  const vault = nav.kind === 'vault' ? vaults.find((v) => v.id === nav.vaultId) : undefined;
  const selectedIndex = selectedId === null ? -1 : items.findIndex((i) => i.id === selectedId);

  return (
    <section className="item-list" aria-label={title}>
      <header className="item-list-head">
        <div className="item-list-title">
          <h1 className="text-h2">{title}</h1>
          <span className="text-caption text-muted tabular">{items.length}</span>
        </div>
        <div className="item-list-tools">
          <label htmlFor={ids.search} className="sr-only">
            Search this list
          </label>
          <div className="input-adorned">
            <Search size={14} aria-hidden="true" className="input-adorn-left" />
            <input
              id={ids.search}
              type="search"
              className="input input-with-left input-compact"
              placeholder="Search this list"
              value={props.search}
              onChange={(e) => props.onSearch(e.target.value)}
            />
          </div>
          <label htmlFor={ids.category} className="sr-only">
            Category
          </label>
          <select
            id={ids.category}
            className="input input-compact"
            value={props.category}
            onChange={(e) => props.onCategory(e.target.value)}
          >
            <option value="all">All categories</option>
            {FILTER_OPTIONS.map(([id, name]) => (
              <option key={id} value={id}>
                {name}
              </option>
            ))}
          </select>
        </div>
      </header>
      {items.length === 0 ? (
        <div className="item-list-empty">
          <p className="text-h3">No items yet</p>
          {nav.kind === 'all' || (vault && canWriteVault(vault)) ? (
            <Button size="sm" onClick={() => props.onNewItem(vault?.id)}>
              New Item
            </Button>
          ) : null}
        </div>
      ) : (
        <VirtualRows
          rows={items}
          rowHeight={ROW_HEIGHT}
          rowKey={(item) => item.id}
          label={`${title} items`}
          className="item-rows"
          scrollToIndex={selectedIndex}
          renderRow={(item) => {
            const name = itemTitle(item);
            const overview = deriveOverview(item.plain);
            return (
              <button
                type="button"
                className={`item-row${item.id === selectedId ? ' is-selected' : ''}`}
                aria-current={item.id === selectedId ? 'true' : undefined}
                onClick={() => props.onSelect(item.id)}
              >
                <Monogram title={name} size="sm" />
                <span className="item-row-text">
                  <span className="item-row-title">{name}</span>
                  {overview.subtitle ? (
                    <span className="item-row-subtitle text-caption">{overview.subtitle}</span>
                  ) : null}
                </span>
              </button>
            );
          }}
        />
      )}
    </section>
  );
}
