// Reading a one-time-code setup from a screenshot of its QR code, entirely on this device.
import jsQR from 'jsqr';

export const NOT_AN_IMAGE = 'That file is not an image';
export const UNREADABLE_IMAGE = 'That image could not be read';
export const NO_QR_CODE =
  'No QR code found in that image. Try a sharper screenshot of just the code';

/** Larger screenshots are scaled down first: the decoder's time grows with the pixel count. */
export const MAX_QR_SIDE = 1600;

export function scaledSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, MAX_QR_SIDE / Math.max(width, height));
  return {
    width: Math.max(1, Math.round(width * scale)),
    height: Math.max(1, Math.round(height * scale)),
  };
}

function canvasOf(width: number, height: number): OffscreenCanvas | HTMLCanvasElement {
  if (typeof OffscreenCanvas !== 'undefined') return new OffscreenCanvas(width, height);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  return canvas;
}

/** The text of the QR code in an image file; throws with a message meant for the user. */
export async function decodeQrImage(file: Blob): Promise<string> {
  if (!file.type.startsWith('image/')) throw new Error(NOT_AN_IMAGE);
  let bitmap: ImageBitmap;
  try {
    bitmap = await createImageBitmap(file);
  } catch {
    throw new Error(UNREADABLE_IMAGE);
  }
  try {
    const { width, height } = scaledSize(bitmap.width, bitmap.height);
    const canvas = canvasOf(width, height);
    const context = canvas.getContext('2d') as
      CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D | null;
    if (!context) throw new Error(UNREADABLE_IMAGE);
    // Transparent screenshots read as white paper, the way they look on screen.
    context.fillStyle = '#ffffff';
    context.fillRect(0, 0, width, height);
    context.drawImage(bitmap, 0, 0, width, height);
    const pixels = context.getImageData(0, 0, width, height);
    const found = jsQR(pixels.data, width, height, { inversionAttempts: 'attemptBoth' });
    if (!found) throw new Error(NO_QR_CODE);
    return found.data;
  } finally {
    bitmap.close();
  }
}
