import { Layers } from 'lucide-react';
import type { DecryptedItem } from '../../vault';
import { Button } from '../ui/Button';
import { Monogram } from '../ui/Monogram';
import { itemTitle, templateName } from './navigation';

/** The right column: the selected item, or an invitation to add one. */
export function ItemDetail({
  item,
  onNewItem,
}: {
  item: DecryptedItem | null;
  onNewItem: () => void;
}) {
  if (!item) {
    return (
      <section className="item-detail item-detail-empty" aria-label="Item">
        <div className="empty-tile" aria-hidden="true">
          <Layers size={22} />
        </div>
        <p className="text-h3">Select an item</p>
        <Button variant="secondary" size="sm" onClick={onNewItem}>
          New Item
        </Button>
      </section>
    );
  }
  const title = itemTitle(item);
  return (
    <section className="item-detail" aria-label={title}>
      <header className="item-detail-head">
        <Monogram title={title} size="lg" />
        <div>
          <h2 className="text-h1 item-detail-title">{title}</h2>
          <p className="text-muted">{templateName(item)}</p>
        </div>
      </header>
    </section>
  );
}
