import { PERMISSIONS, type Permission } from './orgRules';

/** Read, Write or Manage as three toggle buttons; the current one is pressed. */
export function PermissionSelector({
  value,
  onChange,
  disabled,
  label = 'Permission',
}: {
  value: string;
  onChange: (permission: Permission) => void;
  disabled?: boolean;
  label?: string;
}) {
  return (
    <div role="group" aria-label={label} className="perm-selector">
      {PERMISSIONS.map((p) => (
        <button
          key={p.value}
          type="button"
          className={`perm-option${value === p.value ? ' is-on' : ''}`}
          aria-pressed={value === p.value}
          disabled={disabled}
          onClick={() => onChange(p.value)}
        >
          {p.label}
        </button>
      ))}
    </div>
  );
}
