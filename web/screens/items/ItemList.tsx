import './items.css';
import {
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
} from 'react';
import { defaultRangeExtractor, useVirtualizer, type Range } from '@tanstack/react-virtual';
import { Clock, Eye, Search, ShieldAlert, Tags } from 'lucide-react';
import { canWriteVault, useVault, type DecryptedItem } from '../../vault';
import { Button } from '../ui/Button';
import { navTitle, searchKey, type Nav } from '../shell/navigation';
import { listRows, startOfLocalDay, type ListRows } from './itemRules';
import { ItemRow } from './ItemRow';
import { RowSlots } from './rowSlots';

const ROW_HEIGHT = 56;
const HEADING_HEIGHT = 30;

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

// The header's fixed parts are the same elements on every render: a key in the search renders
// the header again for the text and the count, and leaves these as they are.
const SEARCH_ICON = <Search size={14} aria-hidden="true" className="input-adorn-left" />;
const CATEGORY_OPTIONS = (
  <>
    <option value="all">All categories</option>
    {FILTER_OPTIONS.map(([id, name]) => (
      <option key={id} value={id}>
        {name}
      </option>
    ))}
  </>
);

const PHASE_TWO = {
  watchtower: {
    icon: ShieldAlert,
    text: 'Security scoring, reused and weak password checks, and breach alerts land in Phase 2. Everything is computed on your device: the server never sees your items.',
  },
  tags: {
    icon: Tags,
    text: 'Custom tags with colored dots arrive in Phase 2. For now, organize with vaults and favorites.',
  },
} as const;

function emptyState(nav: Nav, writable: boolean): [string, string, boolean] {
  switch (nav.kind) {
    case 'favorites':
      return ['No favorites', 'Star items to keep them one click away.', false];
    case 'archive':
      return ['Archive is empty', 'Archived items you set aside will appear here.', false];
    case 'trash':
      return ['Nothing deleted', 'Items you delete land here and can be restored.', false];
    case 'vault':
      return writable
        ? ['This vault is empty', 'Add an item to this vault.', true]
        : ['This vault is empty', 'You can view items shared here, but not add them.', false];
    default:
      return ['No items yet', 'Create your first login, note, or card to get started.', true];
  }
}

/** The middle column: the list's title, its search and filter, and the items in groups. */
export function ItemList(props: ItemListProps) {
  const { nav, items, selectedId, onSelect } = props;
  // While a vault just opened is still decrypting the items beyond the first screen, the list
  // is not final: no count, and no empty state that would say there is nothing.
  const { vaults, opening } = useVault();
  const ids = { search: useId(), category: useId() };
  const title = navTitle(nav, vaults);
  const vault = nav.kind === 'vault' ? vaults.find((v) => v.id === nav.vaultId) : undefined;

  if (nav.kind === 'watchtower' || nav.kind === 'tags') {
    const { icon: Icon, text } = PHASE_TWO[nav.kind];
    return (
      <section className="item-list" aria-label={title}>
        <header className="item-list-head">
          <div className="item-list-title">
            <h1 className="text-h2">{title}</h1>
            <span className="pill">Phase 2</span>
          </div>
        </header>
        <div className="item-list-empty">
          <div className="empty-tile" aria-hidden="true">
            <Icon size={22} />
          </div>
          <p className="text-h3">Coming in Phase 2</p>
          <p className="text-muted empty-text">{text}</p>
        </div>
      </section>
    );
  }

  if (vault?.awaitingKey) {
    return (
      <section className="item-list" aria-label={title}>
        <header className="item-list-head">
          <div className="item-list-title">
            <h1 className="text-h2">{title}</h1>
          </div>
        </header>
        <div className="item-list-empty">
          <div className="empty-tile empty-tile-warning" aria-hidden="true">
            <Clock size={22} />
          </div>
          <p className="text-h3">Awaiting key delivery</p>
          <p className="text-muted empty-text">
            You have access to this shared vault, but its key has not reached this device yet. An
            admin or key-holder will deliver it shortly. It unlocks automatically on the next sync.
          </p>
        </div>
      </section>
    );
  }

  const writable = vault ? canWriteVault(vault) : true;
  const [emptyTitle, emptyText, offerNew] = emptyState(nav, writable);
  return (
    <section className="item-list" aria-label={title}>
      <header className="item-list-head">
        <div className="item-list-title">
          <div className="item-list-name">
            <h1 className="text-h2">{title}</h1>
            {vault && !writable ? (
              <span className="pill">
                <Eye size={12} aria-hidden="true" /> Read-only
              </span>
            ) : null}
          </div>
          <span className="text-caption text-muted tabular">{opening ? '' : items.length}</span>
        </div>
        <div className="item-list-tools">
          <label htmlFor={ids.search} className="sr-only">
            Search this list
          </label>
          <div className="input-adorned">
            {SEARCH_ICON}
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
            {CATEGORY_OPTIONS}
          </select>
        </div>
      </header>
      {items.length === 0 && opening ? (
        <div className="item-list-empty" aria-busy="true" />
      ) : items.length === 0 ? (
        <div className="item-list-empty">
          <p className="text-h3">{emptyTitle}</p>
          <p className="text-muted empty-text">{emptyText}</p>
          {offerNew ? (
            <Button size="sm" onClick={() => props.onNewItem(vault?.id)}>
              New Item
            </Button>
          ) : null}
        </div>
      ) : (
        <GroupedRows
          items={items}
          view={`${nav.kind === 'vault' ? `vault:${nav.vaultId}` : nav.kind}|${props.category}|${searchKey(props.search)}`}
          searching={props.search.trim() !== ''}
          selectedId={selectedId}
          onSelect={onSelect}
        />
      )}
    </section>
  );
}

// The date groups of the last lists shown without a search: clearing the search returns to the
// very list it left, and finds its groups made instead of reading 10,000 dates again.
const dateGroups = new WeakMap<readonly DecryptedItem[], { day: number; rows: ListRows }>();

function dateRows(items: readonly DecryptedItem[], day: number): ListRows {
  const kept = dateGroups.get(items);
  if (kept?.day === day) return kept.rows;
  const rows = listRows(items, false, day);
  dateGroups.set(items, { day, rows });
  return rows;
}

function GroupedRows({
  items,
  view,
  searching,
  selectedId,
  onSelect,
}: {
  items: readonly DecryptedItem[];
  /** what the list shows: the navigation, the category and the search's words */
  view: string;
  searching: boolean;
  selectedId: string | null;
  onSelect: (id: string) => void;
}) {
  const scroller = useRef<HTMLDivElement>(null);
  // The day boundary is taken when the list changes; a list left open past midnight regroups
  // with the next change.
  const rows = useMemo(
    () => (searching ? listRows(items, true, 0) : dateRows(items, startOfLocalDay(new Date()))),
    [items, searching],
  );
  const headings = rows.headings;
  const activeHeading = useRef(0);
  const rangeExtractor = useCallback(
    (range: Range) => {
      activeHeading.current = [...headings].reverse().find((i) => range.startIndex >= i) ?? 0;
      const wanted = new Set([activeHeading.current, ...defaultRangeExtractor(range)]);
      return [...wanted].sort((a, b) => a - b);
    },
    [headings],
  );
  // Stable while the rows are: the virtualizer lays out every row again whenever its key
  // function changes, which with a new function per render meant on every scroll frame.
  const estimateSize = useCallback(
    (i: number) => (rows.isHeading(i) ? HEADING_HEIGHT : ROW_HEIGHT),
    [rows],
  );
  const getItemKey = useCallback((i: number) => rows.key(i), [rows]);
  // The rows are rendered from the virtualizer's state on every render, never memoized on it.
  // eslint-disable-next-line react-hooks/incompatible-library
  const virtualizer = useVirtualizer({
    count: rows.count,
    getScrollElement: () => scroller.current,
    estimateSize,
    getItemKey,
    overscan: 8,
    rangeExtractor,
    // Before the first measurement (tests without layout) show a screenful rather than nothing.
    initialRect: { width: 340, height: 800 },
  });

  // A scan of the whole list: once per list or selection, not on every scroll frame's render.
  const selectedRow = useMemo(() => rows.indexOf(selectedId), [rows, selectedId]);
  // A new search text, category or list shows the new list from its top, even where it keeps the
  // selected item further down: typing a word must not send the list off to wherever that item
  // now ranks. Otherwise the selected row is kept in view: a selection made by the keys, a new
  // item, an edited item moving up.
  const seen = useRef({ view, selectedId });
  useEffect(() => {
    const viewChanged = seen.current.view !== view;
    const selectionChanged = seen.current.selectedId !== selectedId;
    seen.current = { view, selectedId };
    if (viewChanged && !selectionChanged) {
      if ((virtualizer.scrollOffset ?? 0) !== 0) virtualizer.scrollToOffset(0);
    } else if (selectedRow >= 0) {
      // A row wholly in view stays where it is without asking the scroller to move.
      const shown = virtualizer.range;
      if (!shown || selectedRow <= shown.startIndex || selectedRow >= shown.endIndex) {
        virtualizer.scrollToIndex(selectedRow, { align: 'auto' });
      }
    }
  }, [view, selectedId, selectedRow, virtualizer]);

  // Item rows are keyed by slots, not by their items: a keystroke in the search changes which
  // items the rows in view show, and each row is updated where it stands instead of every row
  // being taken down and built again; a row scrolled out lends its element to one scrolled in.
  // The row that has the focus must not turn into another item under it, so after a new list
  // the focus follows its item to its new place.
  const [slots] = useState(() => new RowSlots());
  const focusedId = useRef<string | null>(null);
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    focusedId.current =
      (e.target as HTMLElement).closest<HTMLElement>('[data-item-id]')?.dataset.itemId ?? null;
  };
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) focusedId.current = null;
  };
  useLayoutEffect(() => {
    const box = scroller.current;
    const id = focusedId.current;
    const active = document.activeElement;
    if (!box || id === null || !(active instanceof HTMLElement) || !box.contains(active)) return;
    const shown = active.closest<HTMLElement>('[data-item-id]');
    if (!shown || shown.dataset.itemId === id) return;
    const own = [...box.querySelectorAll<HTMLElement>('[data-item-id]')].find(
      (row) => row.dataset.itemId === id,
    );
    if (own) own.focus();
    // Its item left the rows in the document: the focus stays where it is, on what is there now.
    else focusedId.current = shown.dataset.itemId ?? null;
  }, [rows]);

  // Up and down move the selection through the items, skipping headings; the focus follows.
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    const from = (e.target as HTMLElement).closest<HTMLElement>('[data-item-id]')?.dataset.itemId;
    if (!from) return;
    const at = items.findIndex((i) => i.id === from);
    const next = items[at + (e.key === 'ArrowDown' ? 1 : -1)];
    if (!next) return;
    e.preventDefault();
    onSelect(next.id);
    virtualizer.scrollToIndex(rows.indexOf(next.id), { align: 'auto' });
    requestAnimationFrame(() =>
      scroller.current
        ?.querySelector<HTMLElement>(`[data-item-id="${CSS.escape(next.id)}"]`)
        ?.focus(),
    );
  };

  const virtualRows = virtualizer.getVirtualItems();
  const slotOf = slots.assign(
    virtualRows.flatMap((v) => (rows.isHeading(v.index) ? [] : [v.index])),
  );

  return (
    <div
      ref={scroller}
      className="item-rows"
      onKeyDown={onKeyDown}
      onFocus={onFocus}
      onBlur={onBlur}
    >
      <div className="item-rows-inner" style={{ height: virtualizer.getTotalSize() }}>
        {virtualRows.map((v) => {
          const row = rows.row(v.index);
          const sticky = row.kind === 'heading' && v.index === activeHeading.current;
          const style = sticky
            ? ({ position: 'sticky', top: 0, zIndex: 1, height: v.size } as const)
            : ({
                position: 'absolute',
                top: 0,
                left: 0,
                right: 0,
                height: v.size,
                transform: `translateY(${v.start}px)`,
              } as const);
          return row.kind === 'heading' ? (
            <h2 key={v.key} className="item-group text-caption" style={style}>
              {row.name}
            </h2>
          ) : (
            <div key={`slot:${slotOf.get(v.index)}`} className="item-row-slot" style={style}>
              <ItemRow item={row.item} selected={row.item.id === selectedId} onSelect={onSelect} />
            </div>
          );
        })}
      </div>
    </div>
  );
}
