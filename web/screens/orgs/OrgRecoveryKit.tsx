import { TriangleAlert } from 'lucide-react';
import type { CreatedOrg } from '../../vault';
import { PrintedSheet, SheetActions, SheetIntro } from '../ui/PrintedSheet';
import './orgs.css';

/**
 * The one showing of an organisation's recovery private key, printed like the Emergency Kit.
 * Nothing here keeps the key: it lives in the caller's state until the kit is confirmed.
 */
export function OrgRecoveryKit({ kit, onContinue }: { kit: CreatedOrg; onContinue: () => void }) {
  return (
    <div className="org-kit">
      <SheetIntro heading={`${kit.orgName} is ready`} headingLevel={2}>
        Save the Org Recovery Kit now. It holds the private recovery key for this organization and
        is the only way to restore access to shared vaults if every key-holder is locked out. We
        never see it and cannot recover it for you.
      </SheetIntro>
      <div className="alert alert-warning print-hidden" role="note">
        <TriangleAlert size={16} aria-hidden="true" />
        <div>
          This is shown once. It cannot be downloaded again. If you lose it and all members lose
          their keys, the shared vaults cannot be recovered.
        </div>
      </div>

      <PrintedSheet
        caption="Org Recovery Kit"
        className="org-kit-sheet"
        values={[
          { term: 'Organization', value: kit.orgName },
          {
            term: 'Recovery Private Key',
            value: kit.recoveryPrivateKey,
            className: 'kit-secret-key',
          },
          {
            term: 'Recovery Public Key (published)',
            value: kit.recoveryPublicKey,
            className: 'org-kit-public',
          },
        ]}
        qr={{
          text: kit.recoveryPrivateKey,
          renderSize: 220,
          shownSize: 170,
          alt: 'Recovery key QR code',
          caption: 'Scan or paste this key into the Recovery console to reseal vault keys.',
          className: 'org-kit-qr',
        }}
        safeItems={[
          'Store it somewhere physically secure, or save the PDF offline.',
          'Only owners and admins should hold it. Anyone with it can reseal vault keys.',
          'Paste it into the org Recovery console to restore members who lost access.',
        ]}
        safeHeadingLevel={3}
      />

      <SheetActions confirmLabel="I have saved the kit" onContinue={onContinue} />
    </div>
  );
}
