// Colours of an item's or vault's monogram, derived from its title alone so that the same title
// looks the same in every list, on every device, without storing anything.
const HUES = [292, 256, 220, 190, 162, 130, 58, 30, 12, 330, 310, 200] as const;

export interface MonogramColors {
  background: string;
  foreground: string;
  solid: string;
}

export function monogramHue(title: string): number {
  let text = (title ?? '').trim().toLowerCase();
  if (text === '') text = '?';
  let h = 0;
  for (let i = 0; i < text.length; i++) h = (Math.imul(31, h) + text.charCodeAt(i)) | 0;
  // |h| of the most negative 32-bit value does not fit 32 bits; numbers here are doubles.
  return HUES[Math.abs(h) % HUES.length];
}

export function monogramColors(title: string): MonogramColors {
  const hue = monogramHue(title);
  return {
    background: `oklch(0.62 0.16 ${hue} / 0.16)`,
    foreground: `oklch(0.82 0.12 ${hue})`,
    solid: `oklch(0.7 0.17 ${hue})`,
  };
}
