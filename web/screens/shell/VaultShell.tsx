import {
  Fragment,
  useCallback,
  useDeferredValue,
  useEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { ArrowLeft, Menu } from 'lucide-react';
import { useVault, type OrgSummary } from '../../vault';
import { Wordmark } from '../ui/Wordmark';
import { GeneratorDialog } from '../generator';
import { ImportDialog } from '../import';
import { SettingsDialog } from '../settings';
import { CreateOrgDialog } from '../orgs/CreateOrgDialog';
import { ManageAccessDialog } from '../orgs/ManageAccessDialog';
import { NewSharedVaultDialog } from '../orgs/NewSharedVaultDialog';
import { OrgConsole } from '../orgs/OrgConsole';
import { startAccessLoads, startConsoleLoads } from '../orgs/earlyLoads';
import { CommandPalette } from './CommandPalette';
import { Drawer } from './Drawer';
import { ItemDetail } from '../items/ItemDetail';
import { ItemList } from '../items/ItemList';
import { NewItemDialog } from '../items/NewItemDialog';
import { Sidebar } from './Sidebar';
import { ALL_ITEMS, autoSelect, isWideWindow, SHARED_VAULT_LABEL, type Nav } from './navigation';
import { useItemList } from './useItemList';
import { useWideWindow } from './useWideWindow';
import './shell.css';

/** Ctrl+K or Cmd+K, the key compared without regard to case. */
export function isPaletteShortcut(e: KeyboardEvent): boolean {
  return (e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'k';
}

/** The unlocked application: sidebar, item list and item view, and the dialogs over them. */
export function VaultShell() {
  const { items, orgs, vaults } = useVault();
  const wide = useWideWindow();
  const [nav, setNav] = useState<Nav>(ALL_ITEMS);
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState('all');
  const [pane, setPane] = useState<'list' | 'detail'>('list');
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [paletteOpen, setPaletteOpen] = useState(false);
  // Requests the sidebar and the palette raise. The dialogs that answer them (new item,
  // generator, settings, import, organisations, vault access) are mounted at the end.
  const [newItem, setNewItem] = useState<{ vaultId?: string } | null>(null);
  const [generatorOpen, setGeneratorOpen] = useState(false);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [importOpen, setImportOpen] = useState(false);
  const [createOrgOpen, setCreateOrgOpen] = useState(false);
  const [sharedVaultOrg, setSharedVaultOrg] = useState<{ id: string; name: string } | null>(null);
  const [accessVaultId, setAccessVaultId] = useState<string | null>(null);
  const [consoleOrg, setConsoleOrg] = useState<OrgSummary | null>(null);

  const list = useItemList(items, nav, search, category);

  // The console's and the access dialog's lists are asked for at the press that opens them,
  // so the service answers while the dialog renders.
  const openConsole = useCallback((org: OrgSummary) => {
    startConsoleLoads(org);
    setConsoleOrg(org);
  }, []);
  const vaultsNow = useRef(vaults);
  useEffect(() => {
    vaultsNow.current = vaults;
  }, [vaults]);
  const openAccess = useCallback((vaultId: string) => {
    const orgId = vaultsNow.current.find((v) => v.id === vaultId)?.orgId;
    if (orgId) startAccessLoads(vaultId, orgId);
    setAccessVaultId(vaultId);
  }, []);

  // The selection follows the list; only a wide window picks an item by itself, judged at the
  // moment the list changes.
  const [selectedId, setSelectedId] = useState<string | null>(() =>
    autoSelect(list, null, isWideWindow()),
  );
  // The item the user chose (a row, an arrow key, the palette, a new item) is shown at once. One
  // the list picked by itself as it changed under a keystroke is shown a frame later, so that
  // typing paints the new list first and the detail follows.
  const [chosenId, setChosenId] = useState<string | null>(null);
  const deferredId = useDeferredValue(selectedId);
  const detailId = selectedId === chosenId ? selectedId : deferredId;
  const [listSeen, setListSeen] = useState(list);
  if (listSeen !== list) {
    setListSeen(list);
    setSelectedId(autoSelect(list, selectedId, isWideWindow()));
  }

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isPaletteShortcut(e)) return;
      e.preventDefault();
      setPaletteOpen((open) => !open);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const onNav = useCallback((next: Nav) => {
    setNav(next);
    setSearch('');
    setCategory('all');
    setDrawerOpen(false);
    setPane('list');
  }, []);

  const onSelect = useCallback((id: string) => {
    setSelectedId(id);
    setChosenId(id);
    setPane('detail');
  }, []);

  // The sidebar and the detail are built only when what they show changes: a keystroke in the
  // list's search re-renders the list alone, not the sidebar's counts or the open item.
  const onNewItem = useCallback((vaultId?: string) => setNewItem({ vaultId }), []);
  const sidebar = useMemo(() => {
    const fromDrawer =
      <A extends unknown[]>(fn: (...args: A) => void) =>
      (...args: A) => {
        setDrawerOpen(false);
        fn(...args);
      };
    return (
      <Sidebar
        nav={nav}
        onNav={onNav}
        onNewItem={fromDrawer(onNewItem)}
        onOpenGenerator={fromDrawer(() => setGeneratorOpen(true))}
        onOpenSettings={fromDrawer(() => setSettingsOpen(true))}
        onCreateOrg={fromDrawer(() => setCreateOrgOpen(true))}
        onNewSharedVault={fromDrawer((org: { id: string; name: string }) => setSharedVaultOrg(org))}
        onOpenAdminConsole={fromDrawer(openConsole)}
        onManageAccess={fromDrawer(openAccess)}
      />
    );
  }, [nav, onNav, onNewItem, openConsole, openAccess]);
  // A created item is shown in a list that holds it: the vault's own list when it was created
  // from there, else All Items.
  const onCreated = useCallback(
    (id: string) => {
      const fromVault = nav.kind === 'vault' && newItem?.vaultId === nav.vaultId;
      setNewItem(null);
      setSearch('');
      setCategory('all');
      if (nav.kind !== 'all' && !fromVault) setNav(ALL_ITEMS);
      setSelectedId(id);
      setChosenId(id);
      setPane('detail');
    },
    [nav, newItem],
  );
  const accessVault = accessVaultId ? (vaults.find((v) => v.id === accessVaultId) ?? null) : null;
  const selected = useMemo(
    () => (detailId ? (items.find((i) => i.id === detailId) ?? null) : null),
    [items, detailId],
  );
  // An item that leaves the list (archived, deleted, restored) takes its view with it, and the
  // focus its buttons had: the focus goes on to the item selected after it, or to the search.
  const shell = useRef<HTMLDivElement>(null);
  const onFocusLost = useCallback(() => {
    requestAnimationFrame(() => {
      const active = document.activeElement;
      if (active && active !== document.body) return;
      const root = shell.current;
      const target =
        root?.querySelector<HTMLElement>('.item-rows [aria-current="true"]') ??
        root?.querySelector<HTMLElement>('input[type="search"]');
      target?.focus();
    });
  }, []);
  const detail = useMemo(
    () => (
      <ItemDetail
        item={selected}
        onNewItem={() => onNewItem()}
        onOpenGenerator={() => setGeneratorOpen(true)}
        onManageAccess={openAccess}
        onFocusLost={onFocusLost}
      />
    ),
    [selected, onNewItem, onFocusLost, openAccess],
  );

  // The dialogs, closed nearly always, are built only when one of them changes: a keystroke in
  // the list's search does not run them all again.
  const dialogs = useMemo(
    () => (
      <>
        <CommandPalette
          open={paletteOpen}
          onClose={() => setPaletteOpen(false)}
          onNewItem={() => onNewItem()}
          onOpenGenerator={() => setGeneratorOpen(true)}
          onOpenImport={() => setImportOpen(true)}
          onOpenSettings={() => setSettingsOpen(true)}
          onSelectItem={onSelect}
        />
        <NewItemDialog
          open={newItem !== null}
          defaultVaultId={newItem?.vaultId}
          onClose={() => setNewItem(null)}
          onCreated={onCreated}
        />
        <GeneratorDialog open={generatorOpen} onClose={() => setGeneratorOpen(false)} />
        <SettingsDialog open={settingsOpen} onClose={() => setSettingsOpen(false)} />
        <ImportDialog open={importOpen} onClose={() => setImportOpen(false)} />
        <CreateOrgDialog
          open={createOrgOpen}
          onClose={() => setCreateOrgOpen(false)}
          onCreated={(orgId) => {
            const created = orgs.find((o) => o.id === orgId);
            openConsole(
              created ?? {
                id: orgId,
                name: '',
                type: 'family',
                role: 'owner',
                memberVaultCreation: false,
                revision: 0,
                pendingDeliveries: 0,
              },
            );
          }}
        />
        <NewSharedVaultDialog
          open={sharedVaultOrg != null}
          orgId={sharedVaultOrg?.id ?? null}
          orgName={sharedVaultOrg?.name}
          onClose={() => setSharedVaultOrg(null)}
          onCreated={(vaultId) => {
            setSharedVaultOrg(null);
            onNav({ kind: 'vault', vaultId });
          }}
        />
        <ManageAccessDialog
          open={accessVault != null}
          vaultId={accessVault?.id ?? null}
          orgId={accessVault?.orgId ?? null}
          vaultName={
            accessVault ? (accessVault.awaitingKey ? SHARED_VAULT_LABEL : accessVault.name) : ''
          }
          onClose={() => setAccessVaultId(null)}
        />
        <OrgConsole
          open={consoleOrg != null}
          org={consoleOrg ? (orgs.find((o) => o.id === consoleOrg.id) ?? consoleOrg) : null}
          onClose={() => setConsoleOrg(null)}
        />
      </>
    ),
    [
      paletteOpen,
      onNewItem,
      onSelect,
      newItem,
      onCreated,
      generatorOpen,
      settingsOpen,
      importOpen,
      createOrgOpen,
      orgs,
      openConsole,
      sharedVaultOrg,
      onNav,
      accessVault,
      consoleOrg,
    ],
  );

  const itemList = (
    <ItemList
      nav={nav}
      items={list}
      selectedId={selectedId}
      onSelect={onSelect}
      search={search}
      onSearch={setSearch}
      category={category}
      onCategory={setCategory}
      onNewItem={onNewItem}
    />
  );

  // The list and the detail keep their place in the tree in both layouts, so crossing the
  // breakpoint (a resized window, a turned phone) keeps an open editor and its typing.
  return (
    <div ref={shell} className={wide ? 'shell shell-wide' : 'shell shell-narrow'}>
      {wide ? (
        <Fragment key="sidebar">{sidebar}</Fragment>
      ) : (
        <header key="topbar" className="shell-topbar">
          <button
            type="button"
            className="btn btn-ghost btn-sm topbar-menu"
            aria-label="Open menu"
            aria-expanded={drawerOpen}
            onClick={() => setDrawerOpen(true)}
          >
            <Menu size={18} aria-hidden="true" />
          </button>
          <Wordmark size={20} />
        </header>
      )}
      <main
        key="list"
        className={wide ? 'shell-list' : 'shell-pane'}
        hidden={!wide && pane !== 'list'}
      >
        {itemList}
      </main>
      <div key="detail" className="shell-detail" hidden={!wide && pane !== 'detail'}>
        {wide ? null : (
          <button
            type="button"
            className="btn btn-ghost btn-block back-button"
            onClick={() => setPane('list')}
          >
            <ArrowLeft size={16} aria-hidden="true" />
            Back
          </button>
        )}
        {detail}
      </div>
      {!wide && drawerOpen ? (
        <Drawer key="drawer" onClose={() => setDrawerOpen(false)}>
          {sidebar}
        </Drawer>
      ) : null}
      {dialogs}
    </div>
  );
}
