import { useEffect, useState } from 'react';
import { Activity, ScrollText } from 'lucide-react';
import { api, type AuditEntry } from '../../api';
import type { OrgSummary } from '../../vault';
import { Alert } from '../ui/Alert';
import { Spinner } from '../ui/Spinner';
import { auditTime, readableEvent } from './orgRules';
import { TabHead } from './TabHead';

// The newest entries only; the console offers no paging.
const AUDIT_LIMIT = 100;

export function AuditTab({ org }: { org: OrgSummary }) {
  const [entries, setEntries] = useState<AuditEntry[] | null>(null);
  const [failed, setFailed] = useState(false);

  useEffect(() => {
    let current = true;
    api
      .orgAudit(org.id, AUDIT_LIMIT, 0)
      .then((listing) => {
        if (current) setEntries(listing.entries ?? []);
      })
      .catch(() => {
        if (!current) return;
        setEntries([]);
        setFailed(true);
      });
    return () => {
      current = false;
    };
  }, [org.id]);

  return (
    <div className="console-tab">
      <TabHead
        title="Audit"
        subtitle="Every org action, newest first. No secrets are ever recorded."
      />
      {failed ? <Alert>Could not load the audit log.</Alert> : null}
      {entries === null ? (
        <div className="org-loading" role="status" aria-label="Loading">
          <Spinner size={20} />
        </div>
      ) : entries.length === 0 && !failed ? (
        <div className="org-empty">
          <ScrollText size={22} aria-hidden="true" />
          <p className="org-strong">No events yet</p>
          <p className="text-caption text-muted">Org activity will appear here.</p>
        </div>
      ) : (
        <ul className="org-rows" aria-label="Audit log">
          {entries.map((e) => (
            <li key={e.id} className="org-row audit-row">
              <Activity size={15} aria-hidden="true" className="text-muted" />
              <span className="org-row-main org-row-title">{readableEvent(e.event)}</span>
              <time className="text-caption text-muted tabular" dateTime={e.createdAt}>
                {auditTime(e.createdAt)}
              </time>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
