// Field readers shared by the bike records: clamped numbers, cut texts,
// 0/1 flags, point lists and dates.
import { z } from 'zod';
import { clamp } from '../numeric/geometry';
import { cutText } from '@/shared';
import { POINT_COUNT, type PointPair } from './points';

export const POINTS_LENGTH_MESSAGE = 'Linkage points must have 20 values';

/** A number clamped into [min, max]; integer fields are rounded first, halves upward. */
export function clampedNumber(min: number, max: number, options: { integer?: boolean } = {}) {
  return z.number().transform((v) => clamp(options.integer ? Math.round(v) : v, min, max));
}

/** Description of a clamped field: "<stem> <min> to <max> <unit>, clamped." */
export function clampedText(stem: string, min: number, max: number, unit: string): string {
  return `${stem} ${min} to ${max} ${unit}, clamped.`;
}

/** Text cut to `limit` UTF-16 units (without a dangling high surrogate). */
export function limitedText(limit: number) {
  return z.string().transform((v) => cutText(v, limit));
}

export function limitedTextDescription(stem: string, limit: number): string {
  return `${stem} Up to ${limit} characters; longer text is cut off.`;
}

/** A 0/1 flag: exactly the numbers 0 and 1. */
export const flag = () => z.union([z.literal(0), z.literal(1)]);
export type Flag = 0 | 1;

/** A whole code rounded (halves upward) and clamped into [min, max]. */
export function codeNumber(min: number, max: number) {
  return z.number().transform((v) => clamp(Math.round(v), min, max));
}

export const pointPair = () => z.tuple([z.number(), z.number()]);

/** Exactly 20 [x, y] pairs. */
export function pointList() {
  return z
    .array(pointPair(), {
      // A value that is not a list at all (such as an object keyed by index) has no 20 pairs either.
      error: (issue) => (issue.code === 'invalid_type' ? POINTS_LENGTH_MESSAGE : undefined),
    })
    .check((ctx) => {
      if (ctx.value.length !== POINT_COUNT) {
        ctx.issues.push({ code: 'custom', message: POINTS_LENGTH_MESSAGE, input: ctx.value });
      }
    })
    .transform((v) => v as PointPair[]);
}

/**
 * A date: an object with numeric `seconds` (seconds since 1970), a date text or
 * a date value; anything that gives no valid date is refused. Missing reads as now.
 */
export function dateField() {
  return z
    .union([z.object({ seconds: z.number() }).loose(), z.string(), z.date({ error: 'Invalid date' })])
    .transform((v, ctx) => {
      let d: Date;
      if (v instanceof Date) d = new Date(v.getTime());
      else if (typeof v === 'string') d = new Date(v);
      else d = new Date((v.seconds as number) * 1000);
      if (Number.isNaN(d.getTime())) {
        ctx.addIssue({ code: 'custom', message: 'Invalid date', input: v });
        return z.NEVER;
      }
      return d;
    })
    .default(() => new Date());
}
