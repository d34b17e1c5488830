import './items.css';
import { useId, useRef, useState } from 'react';
import { ChevronDown } from 'lucide-react';
import { canWriteVault, useVault } from '../../vault';
import { CategoryIcon } from '../ui/CategoryIcon';
import { Modal } from '../ui/Modal';
import { monogramColors } from '../ui/monogramColors';
import { categoryName, offeredCategories, targetVault, vaultChoiceLabel } from './itemRules';

export interface NewItemDialogProps {
  open: boolean;
  defaultVaultId?: string;
  onClose: () => void;
  onCreated: (itemId: string) => void;
}

/** Picks a category (and, with several writable vaults, a vault) and creates an empty item. */
export function NewItemDialog({ open, defaultVaultId, onClose, onCreated }: NewItemDialogProps) {
  const { vaults, createItem } = useVault();
  const [search, setSearch] = useState('');
  const [expanded, setExpanded] = useState(false);
  const [creating, setCreating] = useState(false);
  // Kept across openings: someone filing a batch into one vault chooses it once.
  const [chosenVault, setChosenVault] = useState<string | null>(null);
  const searchRef = useRef<HTMLInputElement>(null);
  const ids = { search: useId(), vault: useId() };

  const writable = vaults.filter((v) => canWriteVault(v));
  const target = targetVault(vaults, chosenVault, defaultVaultId);
  const categories = offeredCategories(search, expanded);
  const inactive = creating || !target;

  const fold = () => {
    setSearch('');
    setExpanded(false);
  };
  const close = () => {
    fold();
    onClose();
  };
  const choose = async (category: string) => {
    if (!target || creating) return;
    setCreating(true);
    try {
      const item = await createItem(category, target.id);
      onCreated(item.id);
      fold();
    } catch {
      // The provider has told why; the tiles become active again.
    } finally {
      setCreating(false);
    }
  };

  return (
    <Modal
      open={open}
      onClose={close}
      size="lg"
      title="New Item"
      description="Choose a category to create."
      initialFocus={searchRef}
    >
      <div className="new-item">
        <div className="new-item-top">
          <label htmlFor={ids.search} className="sr-only">
            Search categories
          </label>
          <input
            id={ids.search}
            ref={searchRef}
            type="search"
            className="input"
            placeholder="Search categories"
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
          {writable.length > 1 ? (
            <>
              <label htmlFor={ids.vault} className="sr-only">
                Vault
              </label>
              <select
                id={ids.vault}
                className="input new-item-vault"
                value={target?.id ?? ''}
                onChange={(e) => setChosenVault(e.target.value)}
              >
                {writable.map((v) => (
                  <option key={v.id} value={v.id}>
                    {vaultChoiceLabel(v)}
                  </option>
                ))}
              </select>
            </>
          ) : null}
        </div>
        {!target ? (
          <p className="alert alert-info">
            You have no vault you can add items to. Create a personal vault, or ask an admin for
            write access to a shared vault.
          </p>
        ) : null}
        <div className="new-item-tiles">
          {categories.map((id) => {
            const name = categoryName(id);
            const colors = monogramColors(name);
            return (
              <button
                key={id}
                type="button"
                className="new-item-tile"
                disabled={inactive}
                onClick={() => void choose(id)}
              >
                <span
                  className="new-item-icon"
                  aria-hidden="true"
                  style={{ color: colors.foreground, background: colors.background }}
                >
                  <CategoryIcon category={id} size={18} />
                </span>
                <span>{name}</span>
              </button>
            );
          })}
        </div>
        {categories.length === 0 ? (
          <p className="text-muted new-item-none">{`No categories match “${search}”.`}</p>
        ) : null}
        {!expanded && search === '' ? (
          <button
            type="button"
            className="link-button new-item-more"
            onClick={() => setExpanded(true)}
          >
            Show more categories
            <ChevronDown size={14} aria-hidden="true" />
          </button>
        ) : null}
      </div>
    </Modal>
  );
}
