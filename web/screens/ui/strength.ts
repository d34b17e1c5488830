import { estimateStrength, type StrengthEstimate, type StrengthLabel } from '../../crypto';

export const STRENGTH_TEXT: Record<StrengthLabel, string> = {
  'very-weak': 'Very weak',
  weak: 'Weak',
  fair: 'Fair',
  strong: 'Strong',
  'very-strong': 'Very strong',
};

export const STRENGTH_SEGMENTS: Record<StrengthLabel, number> = {
  'very-weak': 1,
  weak: 2,
  fair: 3,
  strong: 4,
  'very-strong': 5,
};

export function strengthColor(label: StrengthLabel): string {
  return `var(--strength-${label})`;
}

export function strengthOf(password: string): StrengthEstimate {
  return estimateStrength(password);
}
