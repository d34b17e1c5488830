import { PrintedSheet, SheetActions, SheetIntro } from '../ui/PrintedSheet';

export interface KitRecord {
  signInAddress: string;
  email: string;
  secretKey: string;
}

/** The printable sheet with everything but the master password needed on a new device. */
export function EmergencyKit({ kit, onContinue }: { kit: KitRecord; onContinue: () => void }) {
  return (
    <main className="kit-screen">
      <SheetIntro heading="Your account is ready">
        Save your Emergency Kit now. It is the only way back in if you forget your master password.
        We cannot recover it for you: that is what makes this vault zero-knowledge.
      </SheetIntro>

      <PrintedSheet
        caption="Emergency Kit"
        values={[
          { term: 'Sign-in address', value: kit.signInAddress },
          { term: 'Email', value: kit.email },
          { term: 'Secret Key', value: kit.secretKey, className: 'kit-secret-key' },
          {
            term: 'Master password',
            rowClassName: 'kit-password',
            value: (
              <>
                <span className="kit-password-line" />
                <span className="kit-password-hint">
                  Write your master password here by hand. We never print or store it.
                </span>
              </>
            ),
          },
        ]}
        qr={{
          text: kit.secretKey,
          renderSize: 200,
          shownSize: 160,
          alt: 'Secret Key QR code',
          caption: 'Scan to add your Secret Key on a new device.',
        }}
        safeItems={[
          'Print it and store it somewhere physically secure, or save the PDF offline.',
          'Anyone with this kit and your master password can unlock your vault.',
          'You will need the Secret Key to sign in on any new device.',
        ]}
      />

      <SheetActions confirmLabel="I have saved my kit" onContinue={onContinue} />
    </main>
  );
}
