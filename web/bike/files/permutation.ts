// The bit permutation that unscrambles each 32-bit word of a Pivora payload.

/**
 * Where each bit of a scrambled word goes: the bit at position k (counted from
 * the most significant bit) moves to position PIVORA_BIT_PERMUTATION[k],
 * counted the same way.
 *
 * This is a stand-in table of our own, used to build and test the import.
 * Files saved by Pivora itself decode only with Pivora's own table, which
 * replaces this one (32 distinct positions 0 to 31).
 */
export const PIVORA_BIT_PERMUTATION: readonly number[] = Object.freeze([
  3, 10, 17, 24, 31, 6, 13, 20, 27, 2, 9, 16, 23, 30, 5, 12, 19, 26, 1, 8, 15, 22, 29, 4, 11, 18, 25, 0, 7, 14, 21, 28,
]);

/** Whether a table is 32 distinct whole positions from 0 to 31. */
export function isBitPermutation(table: readonly number[]): boolean {
  if (table.length !== 32) return false;
  const seen = new Set<number>();
  for (const p of table) {
    if (!Number.isInteger(p) || p < 0 || p > 31 || seen.has(p)) return false;
    seen.add(p);
  }
  return true;
}

/**
 * Per byte position and byte value, the bits that byte sets in the permuted
 * word, so that a word takes four look-ups instead of 32 bit moves.
 */
function permutationLookup(table: readonly number[]): Uint32Array[] {
  if (!isBitPermutation(table)) throw new Error('A bit permutation needs 32 distinct positions from 0 to 31');
  const lookup = [0, 1, 2, 3].map(() => new Uint32Array(256));
  for (let k = 0; k < 32; k++) {
    const byteIndex = k >> 3;
    const bitInByte = 7 - (k & 7);
    const target = (1 << (31 - table[k]!)) >>> 0;
    const column = lookup[byteIndex]!;
    for (let v = 0; v < 256; v++) if ((v >> bitInByte) & 1) column[v] = (column[v]! | target) >>> 0;
  }
  return lookup;
}

/**
 * Permutes every 4-byte group of `bytes` in place, each group read and written
 * as a big-endian word. The length must be a multiple of 4.
 */
export function permuteWords(bytes: Uint8Array, table: readonly number[]): void {
  const [b0, b1, b2, b3] = permutationLookup(table) as [Uint32Array, Uint32Array, Uint32Array, Uint32Array];
  for (let i = 0; i + 3 < bytes.length; i += 4) {
    const w = (b0[bytes[i]!]! | b1[bytes[i + 1]!]! | b2[bytes[i + 2]!]! | b3[bytes[i + 3]!]!) >>> 0;
    bytes[i] = w >>> 24;
    bytes[i + 1] = (w >>> 16) & 0xff;
    bytes[i + 2] = (w >>> 8) & 0xff;
    bytes[i + 3] = w & 0xff;
  }
}

/** The table that undoes `table`. */
export function inversePermutation(table: readonly number[]): number[] {
  const inverse = new Array<number>(32);
  table.forEach((p, k) => {
    inverse[p] = k;
  });
  return inverse;
}
