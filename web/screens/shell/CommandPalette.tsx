import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Command } from 'cmdk';
import { useVirtualizer } from '@tanstack/react-virtual';
import {
  CornerDownLeft,
  Download,
  Lock,
  Plus,
  Search,
  Send,
  Settings,
  Wand2,
  type LucideIcon,
} from 'lucide-react';
import { deriveOverview, useVault, type DecryptedItem } from '../../vault';
import { CategoryIcon } from '../ui/CategoryIcon';
import { monogramColors } from '../ui/monogramColors';
import { templateName } from './navigation';

export interface CommandPaletteProps {
  open: boolean;
  onClose: () => void;
  onNewItem: () => void;
  onOpenGenerator: () => void;
  onOpenImport: () => void;
  onOpenSettings: () => void;
  onSelectItem: (id: string) => void;
}

interface PaletteEntry {
  /** Unique per entry: the highlight follows it. */
  id: string;
  /** What the typed text is looked for in. */
  search: string;
  run: () => void;
}

/** Every item row has this height, so that only the rows in view need to be in the document. */
export const PALETTE_ROW_HEIGHT = 44;
const OVERSCAN = 8;

interface ItemEntry extends PaletteEntry {
  item: DecryptedItem;
  title: string;
  subtitle?: string;
}

/** Contains, ignoring case; everything matches an empty text. */
export function paletteMatches(search: string, typed: string): boolean {
  return search.toLowerCase().includes(typed.toLowerCase());
}

/**
 * Where a navigation key moves the highlight in a list of `count` entries (no wrapping), or
 * null for a key that does not move it.
 */
export function movedHighlight(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown':
      return Math.min(index + 1, count - 1);
    case 'ArrowUp':
      return Math.max(index - 1, 0);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return null;
  }
}

export function itemSearchValue(title: string, subtitle: string | undefined, template: string) {
  return `item ${title} ${subtitle ?? ''} ${template}`;
}

export function CommandPalette(props: CommandPaletteProps) {
  const { open, onClose } = props;
  const { items, lock } = useVault();

  const itemEntries = useMemo<ItemEntry[]>(() => {
    if (!open) return [];
    return items
      .filter((item) => !item.deletedAt)
      .slice()
      .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0))
      .map((item) => {
        const overview = deriveOverview(item.plain);
        const template = templateName(item);
        const title = overview.title || template;
        return {
          id: `item:${item.id}`,
          item,
          title,
          subtitle: overview.subtitle,
          search: itemSearchValue(title, overview.subtitle, template),
          run: () => props.onSelectItem(item.id),
        };
      });
    // Rebuilt only when the items or the open state change; the callbacks are read at run time.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [items, open]);

  // Focus goes back where it was when the palette closes.
  useEffect(() => {
    if (!open) return;
    const before = document.activeElement as HTMLElement | null;
    return () => {
      if (before && document.contains(before)) before.focus();
    };
  }, [open]);

  if (!open) return null;

  const allActions: (PaletteEntry & { label: string; icon: LucideIcon })[] = [
    {
      id: 'new-item',
      label: 'New item',
      icon: Plus,
      search: 'action new item create',
      run: props.onNewItem,
    },
    {
      id: 'generator',
      label: 'Password generator',
      icon: Wand2,
      search: 'action generate password generator',
      run: props.onOpenGenerator,
    },
    {
      id: 'import',
      label: 'Import data',
      icon: Download,
      search: 'action import data 1password bitwarden lastpass csv migrate',
      run: props.onOpenImport,
    },
    {
      id: 'send',
      label: 'Send a secret',
      icon: Send,
      search: 'action send secret share one-time view-once link',
      run: () => window.location.assign('/send'),
    },
    {
      id: 'settings',
      label: 'Settings',
      icon: Settings,
      search: 'action settings preferences',
      run: props.onOpenSettings,
    },
    {
      id: 'lock',
      label: 'Lock now',
      icon: Lock,
      search: 'action lock now',
      run: () => void lock(),
    },
  ];

  const choose = (entry: PaletteEntry) => {
    onClose();
    entry.run();
  };

  return (
    <PaletteBody
      allActions={allActions}
      allItems={itemEntries}
      onChoose={choose}
      onClose={onClose}
    />
  );
}

type ActionEntry = PaletteEntry & { label: string; icon: LucideIcon };

interface PaletteBodyProps {
  allActions: ActionEntry[];
  allItems: ItemEntry[];
  onChoose: (entry: PaletteEntry) => void;
  onClose: () => void;
}

/**
 * The palette's filtering and highlight are its own, not the command menu's: the menu only knows
 * the rows in the document, and of ten thousand items only those in view are. The menu still
 * gives the roles, the pointer highlight and "No matches.".
 */
function PaletteBody({ allActions, allItems, onChoose, onClose }: PaletteBodyProps) {
  const list = useRef<HTMLDivElement>(null);
  const itemsTop = useRef<HTMLDivElement>(null);
  const [scrollMargin, setScrollMargin] = useState(0);
  const [typed, setTyped] = useState('');
  // The entry chosen by arrow or pointer, for the text it was chosen under: new text puts the
  // highlight back on the first entry.
  const [chosen, setChosen] = useState({ id: '', forText: '' });
  // The menu highlights the first row in the document after each new text, which need not be
  // the first match; that one call is not the user's and is ignored.
  const menuPicksFirst = useRef(false);

  const actions = useMemo(
    () => allActions.filter((a) => paletteMatches(a.search, typed)),
    [allActions, typed],
  );
  const items = useMemo(
    () => (typed === '' ? allItems : allItems.filter((e) => paletteMatches(e.search, typed))),
    [allItems, typed],
  );
  const entries = useMemo<PaletteEntry[]>(() => [...actions, ...items], [actions, items]);
  const found = chosen.forText === typed ? entries.findIndex((e) => e.id === chosen.id) : -1;
  const index = found >= 0 ? found : entries.length > 0 ? 0 : -1;
  const highlight = index >= 0 ? entries[index].id : '';
  const onHighlight = (id: string) => setChosen({ id, forText: typed });

  const onTyped = (text: string) => {
    setTyped(text);
    menuPicksFirst.current = true;
    if (list.current) list.current.scrollTop = 0;
  };

  const rows = useVirtualizer({
    count: items.length,
    getScrollElement: () => list.current,
    estimateSize: () => PALETTE_ROW_HEIGHT,
    overscan: OVERSCAN,
    scrollMargin,
    getItemKey: (i) => items[i].id,
  });

  // The item rows start below the actions; their offset in the list changes with the actions shown.
  useLayoutEffect(() => {
    const box = list.current;
    const top = itemsTop.current;
    if (!box || !top) return;
    setScrollMargin(
      top.getBoundingClientRect().top - box.getBoundingClientRect().top + box.scrollTop,
    );
  }, [actions.length, items.length]);

  // After the menu's own effects of a new text have run.
  useLayoutEffect(() => {
    menuPicksFirst.current = false;
  }, [typed]);

  const moveTo = (to: number) => {
    const entry = entries[to];
    onHighlight(entry.id);
    const box = list.current;
    if (!box) return;
    if (to < actions.length) {
      box.querySelector(`[data-value="${entry.id}"]`)?.scrollIntoView({ block: 'nearest' });
      return;
    }
    // Scrolled by hand rather than to an element: the row may not be in the document yet.
    const top = scrollMargin + (to - actions.length) * PALETTE_ROW_HEIGHT;
    if (top < box.scrollTop) box.scrollTop = top;
    else if (top + PALETTE_ROW_HEIGHT > box.scrollTop + box.clientHeight)
      box.scrollTop = top + PALETTE_ROW_HEIGHT - box.clientHeight;
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      if (index >= 0) onChoose(entries[index]);
      return;
    }
    const to = movedHighlight(e.key, Math.max(index, 0), entries.length);
    if (to === null) return;
    // Taken from the menu, which would move only among the rows in the document.
    e.preventDefault();
    moveTo(to);
  };

  const shownRows = rows.getVirtualItems();
  return (
    <div className="palette-layer">
      <div className="palette-backdrop" onClick={onClose} aria-hidden="true" />
      <div
        role="dialog"
        aria-modal="true"
        aria-label="Command palette"
        className="palette-panel"
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onClose();
          } else if (e.key === 'Tab') {
            // The input is the panel's one stop: the arrows move through the entries.
            e.preventDefault();
          }
        }}
      >
        <Command
          label="Command palette"
          shouldFilter={false}
          loop={false}
          vimBindings={false}
          value={highlight}
          onValueChange={(id) => {
            if (!menuPicksFirst.current) onHighlight(id);
          }}
          onKeyDown={onKeyDown}
        >
          <div className="palette-search">
            <Search size={16} aria-hidden="true" />
            <Command.Input
              autoFocus
              placeholder="Search items or run a command…"
              value={typed}
              onValueChange={onTyped}
            />
            <kbd className="kbd">Esc</kbd>
          </div>
          <Command.List className="palette-list" ref={list}>
            <Command.Empty className="palette-empty">No matches.</Command.Empty>
            {actions.length > 0 ? (
              <Command.Group heading="Actions">
                {actions.map((a) => (
                  <Command.Item
                    key={a.id}
                    value={a.id}
                    onSelect={() => onChoose(a)}
                    className="palette-item"
                  >
                    <span className="palette-icon">
                      <a.icon size={16} aria-hidden="true" />
                    </span>
                    <span className="palette-text">{a.label}</span>
                    <CornerDownLeft size={14} aria-hidden="true" className="palette-enter" />
                  </Command.Item>
                ))}
              </Command.Group>
            ) : null}
            {items.length > 0 ? (
              <Command.Group heading="Items">
                <div
                  ref={itemsTop}
                  className="palette-rows"
                  style={{ height: rows.getTotalSize() }}
                >
                  {shownRows.map((row) => {
                    const entry = items[row.index];
                    const colors = monogramColors(entry.title);
                    return (
                      <Command.Item
                        key={entry.id}
                        value={entry.id}
                        onSelect={() => onChoose(entry)}
                        className="palette-item palette-row"
                        style={{ transform: `translateY(${row.start - scrollMargin}px)` }}
                        aria-setsize={items.length}
                        aria-posinset={row.index + 1}
                      >
                        <span
                          className="palette-icon"
                          style={{ background: colors.background, color: colors.foreground }}
                        >
                          <CategoryIcon category={entry.item.category} />
                        </span>
                        <span className="palette-text">
                          <span dir="auto">{entry.title}</span>
                          {entry.subtitle ? (
                            <span className="palette-subtitle text-caption" dir="auto">
                              {entry.subtitle}
                            </span>
                          ) : null}
                        </span>
                        <CornerDownLeft size={14} aria-hidden="true" className="palette-enter" />
                      </Command.Item>
                    );
                  })}
                </div>
              </Command.Group>
            ) : null}
          </Command.List>
        </Command>
      </div>
    </div>
  );
}
