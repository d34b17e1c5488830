import type { ReactNode } from 'react';

export function TabHead({
  title,
  subtitle,
  action,
}: {
  title: string;
  subtitle: string;
  action?: ReactNode;
}) {
  return (
    <div className="console-tab-head">
      <div>
        <h3 className="text-h3">{title}</h3>
        <p className="text-caption text-muted">{subtitle}</p>
      </div>
      {action}
    </div>
  );
}
