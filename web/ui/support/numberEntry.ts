// Numbers typed into fields: the text may be arithmetic ("2*12.5"); the value
// is clamped into the field's range and rounded to its precision.
import { evaluateExpression } from './expression';

export interface NumberRule {
  min?: number;
  max?: number;
  /** Digits kept after the decimal point (whole numbers with 0). */
  decimals?: number;
}

export type NumberEntryResult = { ok: true; value: number } | { ok: false };

function applyNumberRule(value: number, rule: NumberRule): number {
  let v = value;
  if (rule.min !== undefined) v = Math.max(rule.min, v);
  if (rule.max !== undefined) v = Math.min(rule.max, v);
  if (rule.decimals !== undefined) {
    const f = 10 ** rule.decimals;
    v = Math.round(v * f) / f;
  }
  return Object.is(v, -0) ? 0 : v;
}

/** Reads typed text as a number under the rule; arithmetic is evaluated first. */
export function parseNumberEntry(text: string, rule: NumberRule = {}): NumberEntryResult {
  const evaluated = evaluateExpression(text.trim());
  if (typeof evaluated !== 'number' || !Number.isFinite(evaluated)) return { ok: false };
  return { ok: true, value: applyNumberRule(evaluated, rule) };
}

export function formatNumberEntry(value: number | null | undefined): string {
  return value === null || value === undefined || !Number.isFinite(value) ? '' : String(value);
}
