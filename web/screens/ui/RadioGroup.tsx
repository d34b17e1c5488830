import { useRef, type KeyboardEvent, type ReactNode } from 'react';

export interface RadioOption<T> {
  value: T;
  label: ReactNode;
}

export interface RadioGroupProps<T> {
  /** Accessible name of the group; pass `labelledBy` to point at a visible heading instead. */
  label?: string;
  labelledBy?: string;
  options: readonly RadioOption<T>[];
  value: T;
  onChange: (value: T) => void;
  columns?: number;
  className?: string;
}

const NEXT = new Set(['ArrowRight', 'ArrowDown']);
const PREVIOUS = new Set(['ArrowLeft', 'ArrowUp']);

/**
 * Segmented single choice. Only the chosen option is a Tab stop; the arrow keys move the
 * choice (and focus) to the next or previous option, wrapping around at the ends.
 */
export function RadioGroup<T>({
  label,
  labelledBy,
  options,
  value,
  onChange,
  columns,
  className,
}: RadioGroupProps<T>) {
  const refs = useRef<(HTMLButtonElement | null)[]>([]);
  const selected = Math.max(
    0,
    options.findIndex((o) => Object.is(o.value, value)),
  );

  function onKeyDown(e: KeyboardEvent<HTMLButtonElement>, index: number) {
    let step: number;
    if (NEXT.has(e.key)) step = 1;
    else if (PREVIOUS.has(e.key)) step = -1;
    else return;
    e.preventDefault();
    const target = (index + step + options.length) % options.length;
    onChange(options[target].value);
    refs.current[target]?.focus();
  }

  return (
    <div
      role="radiogroup"
      aria-label={labelledBy ? undefined : label}
      aria-labelledby={labelledBy}
      className={`radio-group ${className ?? ''}`.trim()}
      style={columns ? { gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))` } : undefined}
    >
      {options.map((o, i) => (
        <button
          key={String(o.value)}
          ref={(el) => {
            refs.current[i] = el;
          }}
          type="button"
          role="radio"
          className="radio-option"
          aria-checked={i === selected}
          tabIndex={i === selected ? 0 : -1}
          onClick={() => onChange(o.value)}
          onKeyDown={(e) => onKeyDown(e, i)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}
