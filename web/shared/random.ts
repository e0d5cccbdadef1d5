// Random bytes and identifiers.

/** n random bytes from the platform's cryptographic source, or Math.random where there is none. */
export function randomBytes(n: number): Uint8Array {
  const bytes = new Uint8Array(n);
  if (globalThis.crypto?.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let i = 0; i < n; i++) bytes[i] = Math.floor(Math.random() * 256);
  return bytes;
}

/** Digits, letters, "_" and "-": the characters of a URL-safe id. */
export const URL_SAFE_ALPHABET = 'useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict';
/** Digits and letters only. */
export const ALPHANUMERIC_ALPHABET = '0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz';

/**
 * A random identifier of `size` characters (21 by default, the length of a
 * cloud id) drawn evenly from `alphabet` (at most 256 characters): bytes that
 * would favour the alphabet's first characters are drawn again.
 */
export function randomId(size = 21, alphabet = URL_SAFE_ALPHABET): string {
  const usable = 256 - (256 % alphabet.length);
  let id = '';
  while (id.length < size) {
    for (const b of randomBytes(size - id.length)) if (b < usable) id += alphabet[b % alphabet.length];
  }
  return id;
}
