import type { ZodType } from 'zod';

export type JsonParseResult<T> = { success: true; data: T } | { success: false; error: string };

/** Parses JSON text, optionally checking it against a schema; never throws. */
export function parseJsonText<T = unknown>(text: string, schema?: ZodType<T>): JsonParseResult<T> {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch (error) {
    return { success: false, error: error instanceof Error ? error.message : String(error) };
  }
  if (!schema) return { success: true, data: data as T };
  const checked = schema.safeParse(data);
  if (checked.success) return { success: true, data: checked.data };
  return { success: false, error: checked.error.issues.map((i) => i.message).join('; ') || 'Invalid data' };
}
