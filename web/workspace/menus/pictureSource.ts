// Where a reference picture may come from, and loading it: a chosen file is
// read as a data address; an address is loaded only over http, https, data
// or blob. Whatever does not decode as an image is refused, and the caller
// keeps the picture it has.

export const PICTURE_LOAD_FAILED = 'That picture could not be loaded. Choose an image file, or an http, https, data or blob address of an image.';

const PICTURE_SCHEMES = new Set(['http:', 'https:', 'data:', 'blob:']);

/** Whether the typed address is one the picture may be loaded from. */
export function isPictureAddress(text: string): boolean {
  let url: URL;
  try {
    url = new URL(text.trim());
  } catch {
    return false;
  }
  return PICTURE_SCHEMES.has(url.protocol);
}

/** A number typed for the picture's scale or rotation; anything unparsable is 0. */
export function pictureNumber(text: string): number {
  const n = parseFloat(text);
  return Number.isFinite(n) ? n : 0;
}

export function readFileAsDataUrl(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => (typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('The file was not read as text')));
    reader.onerror = () => reject(reader.error ?? new Error('The file could not be read'));
    reader.readAsDataURL(file);
  });
}

/** The decoded image at `src`; rejects when it does not load as an image. */
export function decodePicture(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => {
      if (img.naturalWidth > 0 && img.naturalHeight > 0) resolve(img);
      else reject(new Error('The image is empty'));
    };
    img.onerror = () => reject(new Error('Not an image'));
    img.src = src;
  });
}

/** A load's answer: the image, a refusal (not an image, or an address not allowed), or stale (a newer load was asked for). */
export type PictureLoad = { kind: 'loaded'; image: HTMLImageElement } | { kind: 'refused' } | { kind: 'stale' };

export interface PictureLoader {
  fromFile(file: Blob): Promise<PictureLoad>;
  fromAddress(text: string): Promise<PictureLoad>;
}

/**
 * Loads with the given decoder. Only the latest request counts: an earlier
 * one that settles later answers stale, so a slow load never replaces a
 * newer picture.
 */
export function createPictureLoader(decode: (src: string) => Promise<HTMLImageElement> = decodePicture): PictureLoader {
  let latest = 0;
  async function settle(request: number, work: () => Promise<HTMLImageElement>): Promise<PictureLoad> {
    let answer: PictureLoad;
    try {
      answer = { kind: 'loaded', image: await work() };
    } catch {
      answer = { kind: 'refused' };
    }
    return request === latest ? answer : { kind: 'stale' };
  }
  return {
    fromFile(file) {
      const request = ++latest;
      return settle(request, async () => decode(await readFileAsDataUrl(file)));
    },
    fromAddress(text) {
      const request = ++latest;
      if (!isPictureAddress(text)) return Promise.resolve({ kind: 'refused' });
      return settle(request, () => decode(text.trim()));
    },
  };
}
