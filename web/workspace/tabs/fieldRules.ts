// How a typed field text becomes a stored value: numbers may be arithmetic
// (the kit's evaluator, never `eval`), then the bike schema's reader of the
// field clamps, rounds or refuses them.
import type { z } from 'zod';
import { evaluateExpression } from '@/ui/support/expression';
import { geometrySchema, type Geometry } from '@/bike/schema';

export type FieldRead<T> = (text: string) => { ok: true; value: T } | { ok: false };

/** A typed number: arithmetic evaluated; anything else (or a non-finite result) is unparsable. */
export function typedNumber(text: string): number | null {
  const t = text.trim();
  if (t === '') return null;
  const v = evaluateExpression(t);
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

/** A number field read by a schema field reader. */
export function numberRule(reader: z.ZodType): FieldRead<number> {
  return (text) => {
    const v = typedNumber(text);
    if (v === null) return { ok: false };
    const read = reader.safeParse(v);
    return read.success && typeof read.data === 'number' ? { ok: true, value: read.data } : { ok: false };
  };
}

/** A text field read by a schema field reader (trimmed first). */
export function textRule(reader: z.ZodType): FieldRead<string> {
  return (text) => {
    const read = reader.safeParse(text.trim());
    return read.success && typeof read.data === 'string' ? { ok: true, value: read.data } : { ok: false };
  };
}

/** One geometry row's cell: clamped as the bike's reader clamps that row. */
export function geometryRule(key: Exclude<keyof Geometry, 'name'>): FieldRead<number> {
  return (text) => {
    const v = typedNumber(text);
    if (v === null) return { ok: false };
    const read = geometrySchema.safeParse({ reach: [0], [key]: [v] });
    const stored = read.success ? (read.data as Geometry)[key][0] : undefined;
    return typeof stored === 'number' ? { ok: true, value: stored } : { ok: false };
  };
}

/** A plain number, rounded to `decimals` (the points table keeps two). */
export function plainNumber(decimals: number): FieldRead<number> {
  const f = 10 ** decimals;
  return (text) => {
    const v = typedNumber(text);
    return v === null ? { ok: false } : { ok: true, value: Math.round(v * f) / f };
  };
}

export const SIZE_NAME_MESSAGE = 'Each size must have a valid name';

/** A size name: any text with something other than blanks. */
export function readSizeName(text: string): { ok: true; value: string } | { ok: false } {
  const t = text.trim();
  return t.length > 0 ? { ok: true, value: t } : { ok: false };
}
