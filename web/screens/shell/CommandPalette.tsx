import { useEffect, useMemo } from 'react';
import { Command } from 'cmdk';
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

interface ItemEntry extends PaletteEntry {
  item: DecryptedItem;
  title: string;
  subtitle?: string;
}

/** Contains, ignoring case; everything matches an empty text. */
export function paletteFilter(_id: string, typed: string, keywords?: string[]): number {
  const text = (keywords?.[0] ?? '').toLowerCase();
  return text.includes(typed.toLowerCase()) ? 1 : 0;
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

  const actions: (PaletteEntry & { label: string; icon: LucideIcon })[] = [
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
        <Command label="Command palette" filter={paletteFilter} loop={false} vimBindings={false}>
          <div className="palette-search">
            <Search size={16} aria-hidden="true" />
            <Command.Input autoFocus placeholder="Search items or run a command…" />
            <kbd className="kbd">Esc</kbd>
          </div>
          <Command.List className="palette-list">
            <Command.Empty className="palette-empty">No matches.</Command.Empty>
            <Command.Group heading="Actions">
              {actions.map((a) => (
                <Command.Item
                  key={a.id}
                  value={a.id}
                  keywords={[a.search]}
                  onSelect={() => choose(a)}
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
            {itemEntries.length > 0 ? (
              <Command.Group heading="Items">
                {itemEntries.map((entry) => {
                  const colors = monogramColors(entry.title);
                  return (
                    <Command.Item
                      key={entry.id}
                      value={entry.id}
                      keywords={[entry.search]}
                      onSelect={() => choose(entry)}
                      className="palette-item"
                    >
                      <span
                        className="palette-icon"
                        style={{ background: colors.background, color: colors.foreground }}
                      >
                        <CategoryIcon category={entry.item.category} />
                      </span>
                      <span className="palette-text">
                        {entry.title}
                        {entry.subtitle ? (
                          <span className="palette-subtitle text-caption">{entry.subtitle}</span>
                        ) : null}
                      </span>
                      <CornerDownLeft size={14} aria-hidden="true" className="palette-enter" />
                    </Command.Item>
                  );
                })}
              </Command.Group>
            ) : null}
          </Command.List>
        </Command>
      </div>
    </div>
  );
}
