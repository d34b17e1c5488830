import type { ReactNode } from 'react';
import { CircleAlert, Info, TriangleAlert } from 'lucide-react';

export type AlertTone = 'danger' | 'warning' | 'info';

const ICONS = { danger: CircleAlert, warning: TriangleAlert, info: Info } as const;

/** The red (or amber) box forms use to report what went wrong. */
export function Alert({
  tone = 'danger',
  children,
  className,
}: {
  tone?: AlertTone;
  children: ReactNode;
  className?: string;
}) {
  const Icon = ICONS[tone];
  return (
    <div
      role={tone === 'info' ? 'note' : 'alert'}
      className={`alert alert-${tone} ${className ?? ''}`.trim()}
    >
      <Icon size={16} aria-hidden="true" />
      <div>{children}</div>
    </div>
  );
}
