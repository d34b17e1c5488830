// The deletion form's rules, apart from the dialog so that they read (and test) on their own.

export interface DeletionForm {
  masterPassword: string;
  confirmation: string;
  secretKey: string;
  mfaCode: string;
  secretKeyShown: boolean;
  mfaShown: boolean;
  working: boolean;
}

export const CONFIRM_WORD = 'DELETE';

export function canSubmitDeletion(f: DeletionForm): boolean {
  return (
    f.masterPassword !== '' &&
    f.confirmation.trim() === CONFIRM_WORD &&
    (!f.secretKeyShown || f.secretKey.trim() !== '') &&
    (!f.mfaShown || f.mfaCode.trim() !== '') &&
    !f.working
  );
}

/** Which Secret Key goes with the request: the typed one when asked for, else the saved one. */
export function deletionSecretKey(shown: boolean, typed: string, saved: string | null): string {
  if (shown) return typed.trim();
  return (saved ?? typed).trim();
}

/** A second-factor code as typed: everything but ASCII letters and digits goes. */
export function filterMfaInput(text: string): string {
  return text.replace(/[^A-Za-z0-9]/g, '');
}
