import { memo, type ReactElement } from 'react';
import { KeyRound, Star } from 'lucide-react';
import { deriveOverview, hasPasskey, type DecryptedItem } from '../../vault';
import { CategoryIcon } from '../ui/CategoryIcon';
import { Monogram } from '../ui/Monogram';
import { itemTitle, templateName } from '../shell/navigation';

interface RowText {
  title: string;
  subtitle: string;
  favorite: boolean;
  passkey: boolean;
}

// What a row shows of an item, worked out once per item: a key in the search hands the rows in
// view other items, and the same items come back as the words change. Items are replaced, never
// changed in place, when they are edited, so an item's entry stays true for as long as it lives.
const rowTexts = new WeakMap<DecryptedItem, RowText>();

function rowText(item: DecryptedItem): RowText {
  let text = rowTexts.get(item);
  if (!text) {
    text = {
      title: itemTitle(item),
      subtitle: deriveOverview(item.plain).subtitle || templateName(item),
      favorite: item.plain.favorite === true,
      passkey: hasPasskey(item.plain),
    };
    rowTexts.set(item, text);
  }
  return text;
}

// The marks are the same elements for every row: a row that turns into another item of the same
// category leaves its icons as they are instead of drawing them again.
const badges = new Map<string, ReactElement>();

function badge(category: string): ReactElement {
  let element = badges.get(category);
  if (!element) {
    element = <CategoryIcon category={category} size={10} />;
    badges.set(category, element);
  }
  return element;
}

const FAVORITE = (
  <Star size={12} className="item-row-star" fill="currentColor" aria-label="Favorite" role="img" />
);
const PASSKEY = (
  <KeyRound size={12} className="item-row-passkey" aria-label="Has a passkey" role="img" />
);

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
  const { title, subtitle, favorite, passkey } = rowText(item);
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
          {badge(item.category)}
        </span>
      </span>
      <span className="item-row-text">
        <span className="item-row-title">
          <span className="item-row-name" dir="auto">
            {title}
          </span>
          {favorite ? FAVORITE : null}
          {passkey ? PASSKEY : null}
        </span>
        <span className="item-row-subtitle text-caption" dir="auto">
          {subtitle}
        </span>
      </span>
    </button>
  );
});
