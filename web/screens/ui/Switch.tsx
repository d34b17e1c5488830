import type { Ref } from 'react';

export interface SwitchProps {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  /** Accessible name; use `labelledBy` instead when a visible title names the switch. */
  label?: string;
  labelledBy?: string;
  describedBy?: string;
  id?: string;
  disabled?: boolean;
  ref?: Ref<HTMLButtonElement>;
}

/** An on/off control that reports its state to assistive technology as a switch. */
export function Switch({
  checked,
  onCheckedChange,
  label,
  labelledBy,
  describedBy,
  id,
  disabled,
  ref,
}: SwitchProps) {
  return (
    <button
      ref={ref}
      id={id}
      type="button"
      role="switch"
      className="switch"
      aria-checked={checked}
      aria-label={labelledBy ? undefined : label}
      aria-labelledby={labelledBy}
      aria-describedby={describedBy}
      disabled={disabled}
      onClick={() => onCheckedChange(!checked)}
    />
  );
}
