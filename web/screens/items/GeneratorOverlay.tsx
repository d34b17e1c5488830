import { useEffect, useRef } from 'react';
import { X } from 'lucide-react';
import { GeneratorPanel } from '../generator/GeneratorPanel';
import { focusableIn } from '../ui/Modal';

/** The password generator over the editor column; "Use this password" fills the field. */
export function GeneratorOverlay({
  onUse,
  onClose,
}: {
  onUse: (password: string) => void;
  onClose: () => void;
}) {
  const panel = useRef<HTMLElement>(null);
  // The panel takes the focus, and gives it back to the editor when it goes.
  useEffect(() => {
    const before = document.activeElement as HTMLElement | null;
    panel.current?.focus();
    return () => before?.focus();
  }, []);
  return (
    <div className="generator-overlay">
      <div className="generator-overlay-backdrop" aria-hidden="true" onClick={onClose} />
      <section
        className="generator-overlay-panel"
        ref={panel}
        tabIndex={-1}
        role="dialog"
        aria-label="Generate a password"
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            onClose();
            return;
          }
          // The editor under the backdrop is out of reach: Tab goes round inside the panel.
          if (e.key !== 'Tab' || !panel.current) return;
          const items = focusableIn(panel.current);
          const first = items[0];
          const last = items[items.length - 1];
          const active = document.activeElement;
          if (e.shiftKey && (active === first || active === panel.current)) {
            e.preventDefault();
            last?.focus();
          } else if (!e.shiftKey && active === last) {
            e.preventDefault();
            first?.focus();
          }
        }}
      >
        <header className="generator-overlay-head">
          <h2 className="text-h3">Generate a password</h2>
          <button
            type="button"
            className="btn btn-ghost btn-sm icon-button"
            aria-label="Close"
            onClick={onClose}
          >
            <X size={16} aria-hidden="true" />
          </button>
        </header>
        <GeneratorPanel
          onUse={(password: string) => {
            onUse(password);
            onClose();
          }}
        />
      </section>
    </div>
  );
}
