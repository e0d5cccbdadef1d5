// A screenshot made ready to send: decoded upright, at most 2048 px on its
// longer edge, drawn on white, as PNG or else as JPEG at quality 0.9, and at
// most 4,194,304 bytes.
import { IMAGE_TOO_LARGE, IMAGE_UNREADABLE } from './texts';

export const MAX_IMAGE_EDGE = 2048;
export const MAX_IMAGE_BYTES = 4_194_304;
export const IMPORT_MEDIA_TYPES = ['image/png', 'image/jpeg', 'image/webp'] as const;

/** Refuses the import with a text for the user. */
export class ImageImportError extends Error {}

export interface PreparedImage {
  mediaType: 'image/png' | 'image/jpeg';
  /** Base64 of the encoded bytes. */
  data: string;
  bytes: number;
  width: number;
  height: number;
}

/** The drawn size: the longer edge at most `max`, never enlarged, each edge at least 1 px. */
export function fittedSize(width: number, height: number, max = MAX_IMAGE_EDGE): { width: number; height: number } {
  const scale = Math.min(1, max / Math.max(width, height));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

interface Decoded {
  source: CanvasImageSource;
  width: number;
  height: number;
  close(): void;
}

/**
 * Decodes with the stored orientation. `createImageBitmap` is used only where
 * the engine reads its `imageOrientation` option (an engine that does not know
 * the option ignores it silently); elsewhere an image element decodes it, which
 * applies the stored orientation itself.
 */
async function decode(blob: Blob): Promise<Decoded> {
  if (typeof createImageBitmap === 'function') {
    let known = false;
    const options = {
      get imageOrientation(): ImageOrientation {
        known = true;
        return 'from-image';
      },
    };
    try {
      const bitmap = await createImageBitmap(blob, options);
      if (known) return { source: bitmap, width: bitmap.width, height: bitmap.height, close: () => bitmap.close() };
      bitmap.close();
    } catch {
      // Not decodable this way: the image element below gets its turn.
    }
  }
  const url = URL.createObjectURL(blob);
  try {
    const img = new Image();
    img.decoding = 'async';
    img.src = url;
    await img.decode();
    return { source: img, width: img.naturalWidth, height: img.naturalHeight, close: () => URL.revokeObjectURL(url) };
  } catch (error) {
    URL.revokeObjectURL(url);
    throw error;
  }
}

type Surface =
  | { canvas: OffscreenCanvas; ctx: OffscreenCanvasRenderingContext2D }
  | { canvas: HTMLCanvasElement; ctx: CanvasRenderingContext2D };

/** An offscreen canvas where the engine draws 2D on one, else a detached canvas element. */
function surfaceOf(width: number, height: number): Surface {
  if (typeof OffscreenCanvas === 'function') {
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext('2d');
    if (ctx) return { canvas, ctx };
  }
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error('no 2d context');
  return { canvas, ctx };
}

async function encode(canvas: HTMLCanvasElement | OffscreenCanvas, type: string, quality?: number): Promise<Blob> {
  if ('convertToBlob' in canvas) return canvas.convertToBlob({ type, quality });
  return new Promise((resolve, reject) =>
    canvas.toBlob((b) => (b ? resolve(b) : reject(new Error('The canvas could not be encoded'))), type, quality),
  );
}

export async function base64Of(blob: Blob): Promise<string> {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  let text = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) text += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  return btoa(text);
}

export async function prepareImage(blob: Blob, maxBytes = MAX_IMAGE_BYTES): Promise<PreparedImage> {
  let decoded: Decoded;
  try {
    decoded = await decode(blob);
  } catch {
    throw new ImageImportError(IMAGE_UNREADABLE);
  }
  let encoded: Blob;
  let mediaType: PreparedImage['mediaType'] = 'image/png';
  const size = fittedSize(decoded.width, decoded.height);
  try {
    if (!(decoded.width > 0 && decoded.height > 0)) throw new Error('empty image');
    const { canvas, ctx } = surfaceOf(size.width, size.height);
    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, size.width, size.height);
    ctx.drawImage(decoded.source, 0, 0, size.width, size.height);
    encoded = await encode(canvas, 'image/png');
    if (encoded.size > maxBytes) {
      encoded = await encode(canvas, 'image/jpeg', 0.9);
      mediaType = 'image/jpeg';
    }
  } catch {
    throw new ImageImportError(IMAGE_UNREADABLE);
  } finally {
    decoded.close();
  }
  if (encoded.size > maxBytes) throw new ImageImportError(IMAGE_TOO_LARGE);
  return { mediaType, data: await base64Of(encoded), bytes: encoded.size, ...size };
}
