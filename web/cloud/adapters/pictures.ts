// What a picture upload must be: at most 5 MiB of PNG, JPEG or WebP, told by
// the bytes rather than by what the file claims.

import { isLoopbackOrigin } from '@/shared';

export const MAX_PICTURE_BYTES = 5 * 1024 * 1024;

/** "image/png", "image/jpeg", "image/webp", or null. */
export function sniffPicture(b: Uint8Array): string | null {
  const starts = (sig: number[], at = 0) => b.length >= at + sig.length && sig.every((v, i) => b[at + i] === v);
  if (starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (starts([0xff, 0xd8, 0xff])) return 'image/jpeg';
  if (b.length >= 12 && starts([0x52, 0x49, 0x46, 0x46]) && starts([0x57, 0x45, 0x42, 0x50], 8)) return 'image/webp';
  return null;
}

const PICTURE_PATH = /^\/storage\/o\/[A-Za-z0-9_-]{1,64}$/;

/**
 * Where a picture address stored in a document loads from, for a back-end at
 * `origin`. The back-end hands out its pictures as paths ("/storage/o/…"),
 * which hold whatever port it listens on; documents written before that hold
 * the address with the port of that run, which a back-end on this machine
 * answers under its current origin. Other addresses are used as they are.
 */
export function backendPictureAddress(origin: string, stored: string): string {
  if (PICTURE_PATH.test(stored)) return origin + stored;
  const slash = stored.startsWith('http://') ? stored.indexOf('/', 'http://'.length) : -1;
  if (slash < 0) return stored;
  const [older, path] = [stored.slice(0, slash), stored.slice(slash)];
  return PICTURE_PATH.test(path) && isLoopbackOrigin(older) && isLoopbackOrigin(origin) ? origin + path : stored;
}
