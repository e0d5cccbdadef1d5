// The studies as the user's study list holds them, and what the tab makes of
// them: name, status, relative time and the bike a finished study loads.
import { z } from 'zod';
import { readBikeQuietly, type BikeDefinition } from '@/bike/schema';
import { boundName } from './settings';

const bikeField = z.union([z.string(), z.record(z.string(), z.unknown())]).nullable().optional();
export const studySchema = z
  .object({
    id: z.string(),
    bike: bikeField,
    originalBike: bikeField,
    createdAt: z.number().catch(0),
    deviation: z.number().nullable().optional().catch(null),
    completed: z.boolean().catch(false),
    error: z.string().nullable().optional().catch(null),
    basis: z.enum(['ground', 'static']).catch('ground').default('ground'),
    /** The points the best bike holds at an edge of their box. */
    limitedBy: z.array(z.number().int()).catch([]).default([]),
  })
  .loose();
export type StudyListing = z.infer<typeof studySchema>;

export const TOO_MANY_OPEN = 'Too many bikes are currently open. Please close some and try again.';
export const INVALID_RESULT = 'Invalid bike result from optimize study.';
const OPTIMIZE_SUFFIX = ' - Optimize';

function asObject(v: unknown): Record<string, unknown> | null {
  if (typeof v === 'string') {
    try {
      const parsed: unknown = JSON.parse(v);
      return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Record<string, unknown>) : null;
    } catch {
      return null;
    }
  }
  return v && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
}

export function studyName(s: StudyListing): string {
  const name = asObject(s.originalBike)?.modelName;
  return typeof name === 'string' ? name : '';
}

export function studyStatus(s: StudyListing): 'Pending' | 'Completed' | 'Invalid Solve' {
  if (!s.completed) return 'Pending';
  return s.error ? 'Invalid Solve' : 'Completed';
}

const rtf = new Intl.RelativeTimeFormat('en', { style: 'narrow', numeric: 'auto' });
/** "now", "5 min. ago", "2 hr. ago" … */
export function relativeTime(at: number, now: number): string {
  const s = Math.round((at - now) / 1000);
  const abs = Math.abs(s);
  if (abs < 60) return rtf.format(s, 'second');
  if (abs < 3600) return rtf.format(Math.round(s / 60), 'minute');
  if (abs < 86400) return rtf.format(Math.round(s / 3600), 'hour');
  if (abs < 30 * 86400) return rtf.format(Math.round(s / 86400), 'day');
  if (abs < 365 * 86400) return rtf.format(Math.round(s / (30 * 86400)), 'month');
  return rtf.format(Math.round(s / (365 * 86400)), 'year');
}

/** The study's bike made ready to open: private library, " - Optimize" on its name; null when unreadable. */
export function studyBike(s: StudyListing): BikeDefinition | null {
  const raw = asObject(s.bike);
  if (!raw) return null;
  const bike = readBikeQuietly(raw);
  if (!bike) return null;
  bike.database = 1;
  if (!bike.modelName.endsWith(OPTIMIZE_SUFFIX)) bike.modelName = `${bike.modelName}${OPTIMIZE_SUFFIX}`;
  return bike;
}

/**
 * How far a finished study's curves stay from the targets: the root of its
 * score (the weighted mean squared error over each target's mean magnitude
 * squared), as a percentage; null without a score.
 */
export function fitErrorText(s: StudyListing): string | null {
  if (!s.completed || s.error || typeof s.deviation !== 'number' || !Number.isFinite(s.deviation) || s.deviation < 0) return null;
  return `${(Math.sqrt(s.deviation) * 100).toFixed(1)}%`;
}

/** The bounds that held the best bike back, by name; null when none did. */
export function limitedText(s: StudyListing): string | null {
  if (!s.completed || s.error || s.limitedBy.length === 0) return null;
  return s.limitedBy.map(boundName).join(', ');
}

/** Newest first. */
export function sortStudies(list: readonly StudyListing[]): StudyListing[] {
  return [...list].sort((a, b) => b.createdAt - a.createdAt);
}
