import { useEffect, useRef } from 'react';
import { X } from 'lucide-react';
import { GeneratorPanel } from '../generator/GeneratorPanel';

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
