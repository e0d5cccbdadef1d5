// Random bytes and identifiers.

/** n random bytes from the platform's cryptographic source, or Math.random where there is none. */
export function randomBytes(n: number): Uint8Array {
  const bytes = new Uint8Array(n);
  if (globalThis.crypto?.getRandomValues) globalThis.crypto.getRandomValues(bytes);
  else for (let i = 0; i < n; i++) bytes[i] = Math.floor(Math.random() * 256);
  return bytes;
}

// 64 characters: digits, letters, "_" and "-", so one byte's low six bits pick one.
const ID_ALPHABET = 'useandom-26T198340PX75pxJACKVERYMINDBUSHWOLF_GQZbfghjklqvwyzrict';

/** A random URL-safe identifier of `size` characters (21 by default, the length of a cloud id). */
export function randomId(size = 21): string {
  let id = '';
  for (const b of randomBytes(size)) id += ID_ALPHABET[b & 63];
  return id;
}
