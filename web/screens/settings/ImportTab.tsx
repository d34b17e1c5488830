import { useState } from 'react';
import { Download, Info } from 'lucide-react';
import { ImportDialog } from '../import/ImportDialog';
import { TabHeading } from './SettingsDialog';

export function ImportTab() {
  const [importing, setImporting] = useState(false);
  return (
    <div className="settings-tab">
      <TabHeading
        title="Import data"
        subtitle="Move your logins in from another password manager. Everything is decrypted and re-encrypted on this device."
      />
      <button
        type="button"
        className="card settings-import-start"
        onClick={() => setImporting(true)}
      >
        <span className="settings-tile" aria-hidden="true">
          <Download size={18} />
        </span>
        <span className="settings-card-text">
          <span className="settings-card-name">Start an import</span>
          <span className="text-caption text-muted">
            1Password, Bitwarden, LastPass, or a generic CSV.
          </span>
        </span>
      </button>
      <dl className="settings-notes">
        <div>
          <dt className="text-label">1Password</dt>
          <dd className="text-caption text-muted">
            Export as a .1pux file (Unencrypted Export). Vaults, categories, tags, TOTP, and custom
            fields all come across.
          </dd>
        </div>
        <div>
          <dt className="text-label">Bitwarden / LastPass / CSV</dt>
          <dd className="text-caption text-muted">
            Export your vault to CSV. Quoted and multiline fields are handled; unknown columns are
            preserved.
          </dd>
        </div>
      </dl>
      <div className="alert alert-info" role="note">
        <Info size={16} aria-hidden="true" />
        <div>
          File attachments and documents are not imported yet; their names are kept on each item so
          you know what to re-attach later.
        </div>
      </div>
      <ImportDialog open={importing} onClose={() => setImporting(false)} />
    </div>
  );
}
