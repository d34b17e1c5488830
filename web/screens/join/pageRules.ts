// Rules shared by the join and reset pages.

/** The whole fragment after "#", as it stands: tokens are opaque and never decoded. */
export function fragmentToken(): string {
  return window.location.hash.replace(/^#/, '');
}

/** Letters and digits only, at most 8: six-digit codes and letter-and-digit backup codes. */
export function codeCharacters(text: string): string {
  return text.replace(/[^A-Za-z0-9]/g, '').slice(0, 8);
}

export function errorStatus(e: unknown): number | undefined {
  const status = (e as { status?: unknown } | null)?.status;
  return typeof status === 'number' ? status : undefined;
}

/**
 * Whether a typed address fits the masked one a reset link describes: the same domain, and a
 * local part that begins with what the mask leaves visible (everything before its first "*").
 */
export function matchesMaskedEmail(typed: string, masked: string): boolean {
  const email = typed.trim().toLowerCase();
  if (!/.+@.+\..+/.test(email) || masked === '') return false;
  const [local, domain] = email.split('@');
  const [maskedLocal, maskedDomain] = masked.toLowerCase().split('@');
  if (!local || !domain || !maskedLocal || !maskedDomain) return false;
  if (domain !== maskedDomain) return false;
  const star = maskedLocal.indexOf('*');
  const prefix = star === -1 ? maskedLocal : maskedLocal.slice(0, star);
  return local.startsWith(prefix);
}
