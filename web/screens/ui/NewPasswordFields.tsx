import { AuthField } from './AuthField';
import { Input } from './Field';
import { StrengthMeter } from './StrengthMeter';

export const MIN_PASSWORD_LENGTH = 10;

/** A new master password may be used once it is long enough and typed the same twice. */
export function newPasswordReady(password: string, confirmation: string): boolean {
  return password.length >= MIN_PASSWORD_LENGTH && confirmation === password;
}

/**
 * Choosing a master password: the password, its strength, and the confirmation, which shows
 * itself invalid as soon as it differs from the password.
 */
export function NewPasswordFields({
  ids,
  labels,
  password,
  confirmation,
  onPassword,
  onConfirmation,
  disabled,
  autoFocus,
}: {
  ids: { password: string; confirmation: string };
  labels: { password: string; confirmation: string };
  password: string;
  confirmation: string;
  onPassword: (text: string) => void;
  onConfirmation: (text: string) => void;
  disabled?: boolean;
  autoFocus?: boolean;
}) {
  return (
    <>
      <AuthField label={labels.password} htmlFor={ids.password}>
        <Input
          id={ids.password}
          type="password"
          autoComplete="new-password"
          placeholder="At least 10 characters"
          value={password}
          onChange={(e) => onPassword(e.target.value)}
          disabled={disabled}
          autoFocus={autoFocus}
        />
      </AuthField>
      <StrengthMeter password={password} />
      <AuthField label={labels.confirmation} htmlFor={ids.confirmation}>
        <Input
          id={ids.confirmation}
          type="password"
          autoComplete="new-password"
          placeholder="Re-enter it"
          value={confirmation}
          onChange={(e) => onConfirmation(e.target.value)}
          invalid={confirmation !== '' && confirmation !== password}
          disabled={disabled}
        />
      </AuthField>
    </>
  );
}
