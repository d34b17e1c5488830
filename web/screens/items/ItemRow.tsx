import { memo } from 'react';
import { KeyRound, Star } from 'lucide-react';
import { deriveOverview, hasPasskey, type DecryptedItem } from '../../vault';
import { CategoryIcon } from '../ui/CategoryIcon';
import { Monogram } from '../ui/Monogram';
import { itemTitle, templateName } from '../shell/navigation';

/** One item in the list: a button with its monogram, title, marks and subtitle. */
export const ItemRow = memo(function ItemRow({
  item,
  selected,
  onSelect,
}: {
  item: DecryptedItem;
  selected: boolean;
  onSelect: (id: string) => void;
}) {
  const title = itemTitle(item);
  const subtitle = deriveOverview(item.plain).subtitle || templateName(item);
  return (
    <button
      type="button"
      className={`item-row${selected ? ' is-selected' : ''}`}
      aria-current={selected ? 'true' : undefined}
      data-item-id={item.id}
      onClick={() => onSelect(item.id)}
    >
      <span className="item-row-mark">
        <Monogram title={title} size="md" />
        <span className="item-row-badge" aria-hidden="true">
          <CategoryIcon category={item.category} size={10} />
        </span>
      </span>
      <span className="item-row-text">
        <span className="item-row-title">
          <span className="item-row-name" dir="auto">
            {title}
          </span>
          {item.plain.favorite === true ? (
            <Star
              size={12}
              className="item-row-star"
              fill="currentColor"
              aria-label="Favorite"
              role="img"
            />
          ) : null}
          {hasPasskey(item.plain) ? (
            <KeyRound
              size={12}
              className="item-row-passkey"
              aria-label="Has a passkey"
              role="img"
            />
          ) : null}
        </span>
        <span className="item-row-subtitle text-caption" dir="auto">
          {subtitle}
        </span>
      </span>
    </button>
  );
});
