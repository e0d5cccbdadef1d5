// Reading outside values with record readers (zod schemas), JSON text that
// never throws, and the field rules shared by forms.
import { z } from 'zod';
import { errorMessage } from './text';

/**
 * The value read by `schema`. On refusal the throwing form writes every issue
 * (its path and message) to the console and throws; the quiet form returns null.
 */
export function parseWithSchema<S extends z.ZodType>(value: unknown, schema: S, throwing?: true): z.output<S>;
export function parseWithSchema<S extends z.ZodType>(value: unknown, schema: S, throwing: false): z.output<S> | null;
export function parseWithSchema<S extends z.ZodType>(
  value: unknown,
  schema: S,
  throwing = true,
): z.output<S> | null {
  const result = schema.safeParse(value);
  if (result.success) return result.data;
  if (!throwing) return null;
  for (const issue of result.error.issues) {
    console.error(`${issue.path.map(String).join(', ')}: ${issue.message}`);
  }
  throw result.error;
}

export type JsonParseResult<T> = { success: true; data: T } | { success: false; error: string };

/** Parses JSON text, optionally checking it against a schema; never throws. */
export function parseJsonText<T = unknown>(text: string, schema?: z.ZodType<T>): JsonParseResult<T> {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch (error) {
    return { success: false, error: errorMessage(error) };
  }
  if (!schema) return { success: true, data: data as T };
  const checked = schema.safeParse(data);
  if (checked.success) return { success: true, data: checked.data };
  return { success: false, error: checked.error.issues.map((i) => i.message).join('; ') || 'Invalid data' };
}

/** A percentage given as 0..1 or 0..100 (number or numeric text): 30 and 0.3 both read as 0.3. */
export const percentageField = z.union([z.number(), z.string()]).transform((input, ctx) => {
  const value = typeof input === 'number' ? input : input.trim() === '' ? NaN : Number(input);
  if (!Number.isFinite(value)) {
    ctx.addIssue({ code: 'custom', message: 'Not a number' });
    return z.NEVER;
  }
  if (value < 0 || value > 100) {
    ctx.addIssue({ code: 'custom', message: 'Not a valid percentage' });
    return z.NEVER;
  }
  return value > 1 ? value / 100 : value;
});

const PHONE = /^\+[1-9]\d{10,14}$/;

/** A phone number in international form: "+", a digit 1 to 9 and 10 to 14 more digits. */
export const phoneField = z.string().transform((input, ctx) => {
  let phone = input.replace(/[-()\s]/g, '');
  if (!phone.startsWith('+')) phone = `+${phone}`;
  if (!PHONE.test(phone)) {
    ctx.addIssue({ code: 'custom', message: 'Invalid phone number format. Try adding the country code.' });
    return z.NEVER;
  }
  return phone;
});

/** A 0/1 flag; a boolean is turned into 1 or 0 first. */
export const flagField = z.preprocess(
  (v) => (typeof v === 'boolean' ? (v ? 1 : 0) : v),
  z.union([z.literal(0), z.literal(1)]),
);

/** A whole number of at least 0. */
export const nonNegativeIntegerField = z.number().int().min(0);
