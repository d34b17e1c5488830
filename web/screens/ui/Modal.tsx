import { useEffect, useId, useRef, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { AnimatePresence, motion } from 'motion/react';
import { X } from 'lucide-react';

export type ModalSize = 'sm' | 'md' | 'lg';

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title?: ReactNode;
  /** Accessible name of a dialog without a visible title. */
  label?: string;
  description?: ReactNode;
  size?: ModalSize;
  /** Extra class on the panel, for dialogs that widen themselves. */
  className?: string;
  /** Element to focus first instead of the first focusable one. */
  initialFocus?: React.RefObject<HTMLElement | null>;
  /**
   * Where the focus goes on closing when the element that had it before opening is gone (the
   * action that opened the dialog may have been replaced by what the dialog did).
   */
  returnFocus?: () => HTMLElement | null | undefined;
  children?: ReactNode;
}

const FOCUSABLE =
  'a[href], button:not([disabled]), textarea:not([disabled]), input:not([disabled]), select:not([disabled]), [tabindex]:not([tabindex="-1"])';

// Open dialogs, innermost last. A dialog opened over another (an invitation over the console)
// takes the keyboard alone: Escape and Tab must not reach the one beneath it as well.
const openStack: object[] = [];

export function focusableIn(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((el) => el.tabIndex >= 0);
}

/** The dialog frame every dialog uses: backdrop, Escape, focus kept inside while open. */
export function Modal({
  open,
  onClose,
  title,
  label,
  description,
  size = 'md',
  className,
  initialFocus,
  returnFocus,
  children,
}: ModalProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const descriptionId = useId();
  // The latest onClose, so a dialog that swaps its handler (busy / idle) is honoured.
  const onCloseRef = useRef(onClose);
  const returnFocusRef = useRef(returnFocus);
  useEffect(() => {
    onCloseRef.current = onClose;
    returnFocusRef.current = returnFocus;
  }, [onClose, returnFocus]);

  useEffect(() => {
    if (!open) return;
    const self = {};
    openStack.push(self);
    const previouslyFocused = document.activeElement as HTMLElement | null;
    const openedPanel = panelRef.current;
    const timer = window.setTimeout(() => {
      const panel = panelRef.current;
      if (!panel) return;
      const target = initialFocus?.current ?? focusableIn(panel)[0] ?? panel;
      target.focus();
    }, 30);
    const onKeyDown = (e: KeyboardEvent) => {
      const panel = panelRef.current;
      if (!panel || openStack[openStack.length - 1] !== self) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        onCloseRef.current();
        return;
      }
      if (e.key !== 'Tab') return;
      const items = focusableIn(panel);
      if (items.length === 0) {
        e.preventDefault();
        panel.focus();
        return;
      }
      const first = items[0];
      const last = items[items.length - 1];
      const active = document.activeElement;
      if (e.shiftKey && (active === first || !panel.contains(active))) {
        e.preventDefault();
        last.focus();
      } else if (!e.shiftKey && (active === last || !panel.contains(active))) {
        e.preventDefault();
        first.focus();
      }
    };
    document.addEventListener('keydown', onKeyDown);
    return () => {
      window.clearTimeout(timer);
      document.removeEventListener('keydown', onKeyDown);
      openStack.splice(openStack.indexOf(self), 1);
      // The focus goes back only when it is still in the dialog (or was lost with it): what the
      // dialog opened meanwhile, such as an editor focusing its first field, keeps it.
      const panel = openedPanel;
      const active = document.activeElement;
      const ours = !active || active === document.body || !panel || panel.contains(active);
      if (!ours) return;
      if (previouslyFocused && document.contains(previouslyFocused)) previouslyFocused.focus();
      else returnFocusRef.current?.()?.focus();
    };
  }, [open, initialFocus]);

  return createPortal(
    <AnimatePresence>
      {open ? (
        <>
          <motion.div
            key="backdrop"
            className="modal-backdrop"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            transition={{ duration: 0.16 }}
            onClick={() => onCloseRef.current()}
            aria-hidden="true"
          />
          <div className="modal-layer" key="layer">
            <motion.div
              ref={panelRef}
              role="dialog"
              aria-modal="true"
              aria-labelledby={title ? titleId : undefined}
              aria-label={title ? undefined : label}
              aria-describedby={description ? descriptionId : undefined}
              tabIndex={-1}
              className={`modal-panel modal-${size} ${className ?? ''}`.trim()}
              initial={{ opacity: 0, y: 8, scale: 0.98 }}
              animate={{ opacity: 1, y: 0, scale: 1 }}
              exit={{ opacity: 0, y: 4, scale: 0.98 }}
              transition={{ duration: 0.18, ease: [0.16, 1, 0.3, 1] }}
            >
              {title ? (
                <div className="modal-header">
                  <div>
                    <h2 id={titleId} className="text-h2">
                      {title}
                    </h2>
                    {description ? (
                      <p id={descriptionId} className="text-muted" style={{ marginTop: 4 }}>
                        {description}
                      </p>
                    ) : null}
                  </div>
                  <button
                    type="button"
                    className="btn btn-ghost btn-sm modal-close"
                    aria-label="Close"
                    onClick={() => onCloseRef.current()}
                  >
                    <X size={16} aria-hidden="true" />
                  </button>
                </div>
              ) : null}
              <div className="modal-body">{children}</div>
            </motion.div>
          </div>
        </>
      ) : null}
    </AnimatePresence>,
    document.body,
  );
}
