import './controls.css';
import { useEffect, useRef, useState, type ReactNode } from 'react';

const OVERSCAN = 6;

/**
 * Rows of one fixed height in a scrolling box, of which only the visible ones (and a few beyond)
 * are in the document: a vault of ten thousand items paints as fast as one of twenty.
 */
export function VirtualRows<T>({
  rows,
  rowHeight,
  renderRow,
  rowKey,
  className,
  label,
  scrollToIndex,
}: {
  rows: readonly T[];
  rowHeight: number;
  renderRow: (row: T, index: number) => ReactNode;
  rowKey: (row: T) => string;
  className?: string;
  label?: string;
  /** Brought into view when it changes (keyboard selection). */
  scrollToIndex?: number;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [height, setHeight] = useState(800);

  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setHeight(el.clientHeight || 800);
    measure();
    const observer = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    observer?.observe(el);
    return () => observer?.disconnect();
  }, []);

  useEffect(() => {
    const el = box.current;
    if (!el || scrollToIndex === undefined || scrollToIndex < 0) return;
    const top = scrollToIndex * rowHeight;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + rowHeight > el.scrollTop + el.clientHeight)
      el.scrollTop = top + rowHeight - el.clientHeight;
  }, [scrollToIndex, rowHeight]);

  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((scrollTop + height) / rowHeight) + OVERSCAN);
  const visible = rows.slice(first, last);
  return (
    <div
      ref={box}
      className={`virtual-rows ${className ?? ''}`.trim()}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
    >
      <ul
        aria-label={label}
        style={{ position: 'relative', height: rows.length * rowHeight, margin: 0, padding: 0 }}
      >
        {visible.map((row, i) => (
          <li
            key={rowKey(row)}
            style={{
              position: 'absolute',
              top: (first + i) * rowHeight,
              left: 0,
              right: 0,
              height: rowHeight,
              listStyle: 'none',
            }}
          >
            {renderRow(row, first + i)}
          </li>
        ))}
      </ul>
    </div>
  );
}
