import { useEffect, useRef, useState } from 'react';
import { Check, Copy } from 'lucide-react';
// The clipboard module alone: the vault's entry would bring the engine into the Send pages.
import { pageClipboard } from '../../vault/clipboard';

export interface CopyButtonProps {
  value: string;
  label?: string;
  onCopied?: () => void;
  size?: 'sm' | 'md';
  className?: string;
}

const CONFIRM_MS = 1800;

/**
 * Copies a value through the page's clipboard service, which clears it again after 30 seconds
 * unless something else was copied meanwhile; shows "Copied" for a moment when it was accepted.
 */
export function CopyButton({
  value,
  label = 'Copy',
  onCopied,
  size = 'md',
  className,
}: CopyButtonProps) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<number | undefined>(undefined);

  useEffect(() => () => window.clearTimeout(timer.current), []);

  async function copy() {
    if (!(await pageClipboard().copy(value))) return;
    setCopied(true);
    window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => setCopied(false), CONFIRM_MS);
    onCopied?.();
  }

  const iconSize = size === 'sm' ? 14 : 16;
  return (
    <button
      type="button"
      className={`btn btn-secondary ${size === 'sm' ? 'btn-sm' : ''} copy-button ${className ?? ''}`.trim()}
      onClick={() => void copy()}
      data-copied={copied || undefined}
    >
      {copied ? (
        <Check size={iconSize} aria-hidden="true" />
      ) : (
        <Copy size={iconSize} aria-hidden="true" />
      )}
      <span aria-live="polite">{copied ? 'Copied' : label}</span>
    </button>
  );
}
