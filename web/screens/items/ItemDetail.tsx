import './items.css';
import { useEffect, useState } from 'react';
import { KeyRound } from 'lucide-react';
import { isEmptyItem, useVault, type DecryptedItem, type ItemPlaintext } from '../../vault';
import { Button } from '../ui/Button';
import { GeneratorOverlay } from './GeneratorOverlay';
import { ItemEditor } from './ItemEditor';
import { ItemView } from './ItemView';

export interface ItemDetailProps {
  item: DecryptedItem | null;
  onNewItem: () => void;
  onOpenGenerator: () => void;
  onManageAccess?: (vaultId: string) => void;
  /** Called when the shown item goes away while its view holds the focus. */
  onFocusLost?: () => void;
}

/** The right column: the selected item, read or edited, or an invitation to add one. */
export function ItemDetail({
  item,
  onNewItem,
  onOpenGenerator,
  onManageAccess,
  onFocusLost,
}: ItemDetailProps) {
  const { justCreatedItemId, clearJustCreated, updateItem, trashItem } = useVault();
  const [shownId, setShownId] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [freshId, setFreshId] = useState<string | null>(null);
  // Set when the editor closes: the view that replaces it takes the focus the editor had.
  const [fromEditor, setFromEditor] = useState(false);
  // The field the generator overlay fills, while it is open.
  const [generatorFor, setGeneratorFor] = useState<{ use: (password: string) => void } | null>(
    null,
  );

  // A different item resets the column; a just-created one opens straight in the editor.
  const id = item?.id ?? null;
  if (id !== shownId) {
    setShownId(id);
    setGeneratorFor(null);
    setFromEditor(false);
    if (id !== null && id === justCreatedItemId) {
      setEditing(true);
      setFreshId(id);
    } else {
      setEditing(false);
      setFreshId(null);
    }
  }

  // The engine forgets the just-created mark once this view has taken the item as fresh.
  useEffect(() => {
    if (freshId !== null) clearJustCreated(freshId);
  }, [freshId, clearJustCreated]);

  if (!item) {
    return (
      <section className="item-detail item-detail-empty" aria-label="Item">
        <div className="empty-tile" aria-hidden="true">
          <KeyRound size={22} />
        </div>
        <p className="text-h3">Select an item</p>
        <p className="text-muted empty-text">
          Choose an item from the list to view its details, or create something new.
        </p>
        <div className="empty-actions">
          <Button size="sm" onClick={onNewItem}>
            New Item
          </Button>
          <Button variant="secondary" size="sm" onClick={onOpenGenerator}>
            Generate password
          </Button>
        </div>
      </section>
    );
  }

  if (editing) {
    const cancel = () => {
      if (item.id === freshId && isEmptyItem(item.plain)) {
        setFreshId(null);
        void trashItem(item.id).catch(() => undefined);
      }
      setEditing(false);
      setFromEditor(true);
    };
    const save = async (plain: ItemPlaintext) => {
      // A refusal leaves the editor open with what was typed; the provider reports why.
      await updateItem(item.id, plain);
      setFreshId(null);
      setEditing(false);
      setFromEditor(true);
    };
    return (
      <div className="item-editor-column">
        <ItemEditor
          key={item.id}
          initial={item.plain}
          onCancel={cancel}
          onSave={save}
          onOpenGenerator={(use) => setGeneratorFor({ use })}
        />
        {generatorFor ? (
          <GeneratorOverlay onUse={generatorFor.use} onClose={() => setGeneratorFor(null)} />
        ) : null}
      </div>
    );
  }

  return (
    <ItemView
      key={item.id}
      item={item}
      onEdit={() => setEditing(true)}
      onManageAccess={onManageAccess}
      focusOnShow={fromEditor}
      onFocusLost={onFocusLost}
    />
  );
}
