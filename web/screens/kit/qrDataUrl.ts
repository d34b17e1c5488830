import QRCode from 'qrcode';

export interface QrOptions {
  /** Pixel width of the image. */
  size?: number;
  dark?: string;
  light?: string;
}

/** A QR code of the text as a PNG data URL: level M, a one-module quiet zone. */
export function qrDataUrl(text: string, options: QrOptions = {}): Promise<string> {
  return QRCode.toDataURL(text, {
    errorCorrectionLevel: 'M',
    margin: 1,
    width: options.size ?? 220,
    color: { dark: options.dark ?? '#10101a', light: options.light ?? '#ffffff' },
  });
}
