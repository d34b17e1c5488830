// What the vault shell shows for a navigation choice: the list's title, its items in order, the
// sidebar's counts and which item is selected after the list changes. Pure, so the rules can be
// checked without rendering anything.
import {
  deriveOverview,
  findTemplate,
  itemState,
  rankBySearch,
  type DecryptedItem,
  type DecryptedVault,
  type ItemState,
} from '../../vault';

export type Nav =
  | { kind: 'all' }
  | { kind: 'favorites' }
  | { kind: 'watchtower' }
  | { kind: 'tags' }
  | { kind: 'archive' }
  | { kind: 'trash' }
  | { kind: 'vault'; vaultId: string };

/** How a shared vault is named while its key has not been delivered. */
export const SHARED_VAULT_LABEL = 'Shared vault';

export const ALL_ITEMS: Nav = { kind: 'all' };

/** Breakpoint between the three-column shell and the single pane with a drawer. */
export const WIDE_MIN_PX = 1024;

const TITLES = {
  all: 'All Items',
  favorites: 'Favorites',
  watchtower: 'Watchtower',
  tags: 'Tags',
  archive: 'Archive',
  trash: 'Recently Deleted',
} as const;

export function navTitle(nav: Nav, vaults: readonly DecryptedVault[]): string {
  if (nav.kind !== 'vault') return TITLES[nav.kind];
  const vault = vaults.find((v) => v.id === nav.vaultId);
  if (!vault) return 'Vault';
  return vault.awaitingKey ? SHARED_VAULT_LABEL : vault.name;
}

export function sameNav(a: Nav, b: Nav): boolean {
  return a.kind === b.kind && (a.kind !== 'vault' || a.vaultId === (b as typeof a).vaultId);
}

function wantedState(nav: Nav): ItemState {
  if (nav.kind === 'archive') return 'archived';
  if (nav.kind === 'trash') return 'trashed';
  return 'active';
}

/** The items a navigation choice and category keep, in the order the vault holds them. */
export function filterItemList(
  items: readonly DecryptedItem[],
  nav: Nav,
  category: string,
): DecryptedItem[] {
  const wanted = wantedState(nav);
  return items.filter(
    (item) =>
      itemState(item) === wanted &&
      (nav.kind !== 'favorites' || item.plain.favorite === true) &&
      (nav.kind !== 'vault' || item.vaultId === nav.vaultId) &&
      (category === 'all' || item.category === category),
  );
}

/** Newest first. Timestamps are ISO strings of one format, so text order is time order. */
export function sortByUpdated(list: readonly DecryptedItem[]): DecryptedItem[] {
  return [...list].sort((a, b) =>
    a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0,
  );
}

/**
 * The search text as the words it searches for: two texts of equal key give the same list, so a
 * key typed in blank (or a trailing space) leaves the list as it was.
 */
export function searchKey(search: string): string {
  return search.trim().toLowerCase().split(/\s+/).join(' ');
}

export function computeItemList(
  items: readonly DecryptedItem[],
  nav: Nav,
  search: string,
  category: string,
): DecryptedItem[] {
  const kept = filterItemList(items, nav, category);
  if (searchKey(search) === '') return sortByUpdated(kept);
  return rankBySearch(kept, search, (item) => item.plain);
}

/** The selection after the list changed; `wide` is whether the window is at least 1024 px now. */
export function autoSelect(
  list: readonly DecryptedItem[],
  selectedId: string | null,
  wide: boolean,
): string | null {
  if (list.length === 0) return null;
  if (selectedId !== null) {
    // Once per keystroke in the search, over up to the whole vault: a plain loop.
    for (let i = 0; i < list.length; i++) if (list[i].id === selectedId) return selectedId;
  }
  return wide ? list[0].id : selectedId;
}

export interface SidebarCounts {
  all: number;
  favorites: number;
  archive: number;
  trash: number;
  /** active items per vault id */
  byVault: Map<string, number>;
}

export function sidebarCounts(items: readonly DecryptedItem[]): SidebarCounts {
  const counts: SidebarCounts = { all: 0, favorites: 0, archive: 0, trash: 0, byVault: new Map() };
  for (const item of items) {
    const state = itemState(item);
    if (state === 'trashed') counts.trash++;
    else if (state === 'archived') counts.archive++;
    else {
      counts.all++;
      if (item.plain.favorite === true) counts.favorites++;
      counts.byVault.set(item.vaultId, (counts.byVault.get(item.vaultId) ?? 0) + 1);
    }
  }
  return counts;
}

/** The title an item is listed under: its own, else its category's template name. */
export function itemTitle(item: DecryptedItem): string {
  return deriveOverview(item.plain).title || (findTemplate(item.category)?.name ?? '');
}

export function templateName(item: DecryptedItem): string {
  return findTemplate(item.plain.templateId)?.name ?? findTemplate(item.category)?.name ?? '';
}

export function isWideWindow(): boolean {
  return typeof window !== 'undefined' && window.innerWidth >= WIDE_MIN_PX;
}
