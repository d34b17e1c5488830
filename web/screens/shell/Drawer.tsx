import { useEffect, useRef, type ReactNode } from 'react';
import { focusableIn } from '../ui/Modal';

/**
 * The sidebar of a narrow window, over a dimmed backdrop. Like a dialog it takes focus, keeps
 * Tab inside and closes on Escape; focus then returns to what opened it.
 */
export function Drawer({ onClose, children }: { onClose: () => void; children: ReactNode }) {
  const panel = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  useEffect(() => {
    close.current = onClose;
  }, [onClose]);

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    const el = panel.current;
    if (el)
      (focusableIn(el).find((f) => f.getAttribute('aria-current')) ?? focusableIn(el)[0])?.focus();
    const onKey = (e: KeyboardEvent) => {
      const root = panel.current;
      if (!root) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        close.current();
        return;
      }
      if (e.key !== 'Tab') return;
      const items = focusableIn(root);
      if (items.length === 0) return;
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      if (e.shiftKey && (active === first || !root.contains(active))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (active === last || !root.contains(active))) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('keydown', onKey);
      if (opener && document.contains(opener)) opener.focus();
    };
  }, []);

  return (
    <div className="drawer-layer">
      <div className="drawer-backdrop" aria-hidden="true" onClick={() => close.current()} />
      <div ref={panel} className="drawer" role="dialog" aria-modal="true" aria-label="Menu">
        {children}
      </div>
    </div>
  );
}
