// The chart's context menu: which sections it shows and how its target
// entries are read, clamped and named.
import { isAntisquatKey } from './catalogue';

export const SHOW_ALL_VALUES_TEXT = 'Show All Values in Tooltip';
export const ANTISQUAT_DISPLAY_OPTIONS = ['Full Sweep', 'Active Gear'] as const;
export const TARGET_TRAVEL_TEXT = 'Target Travel (mm):';

/** A press held this long without moving opens the menu on touch screens. */
export const TOUCH_HOLD_MS = 500;
export const TOUCH_HOLD_SLOP_PX = 10;

export type TargetKey = 'leverage' | 'antisquat' | 'antirise' | 'pedal_kickback';

/** The target of a charted quantity (the leverage target belongs to leverage_h), or null. */
export function targetKeyOf(yKey: string): TargetKey | null {
  if (yKey === 'leverage_h') return 'leverage';
  if (yKey === 'antisquat' || yKey === 'antirise' || yKey === 'pedal_kickback') return yKey;
  return null;
}

/** The charted quantity of a target. */
export function chartKeyOf(target: TargetKey): string {
  return target === 'leverage' ? 'leverage_h' : target;
}

export const TARGET_UNITS: Readonly<Record<TargetKey, string>> = { leverage: '', antisquat: '%', antirise: '%', pedal_kickback: 'deg' };

interface EntryRule {
  min: number;
  max: number;
  /** Taken when the entry is not a number. */
  fallback: number;
}

export const ENTRY_RULES: Readonly<Record<TargetKey | 'travel', EntryRule>> = {
  leverage: { min: 0, max: 10, fallback: 2.9 },
  antisquat: { min: 0, max: 500, fallback: 120 },
  antirise: { min: 0, max: 500, fallback: 70 },
  pedal_kickback: { min: 0, max: 100, fallback: 15 },
  travel: { min: 50, max: 400, fallback: 150 },
};

/** A typed entry as stored: a number clamped to its range, the fallback when it is not a number. */
export function readEntry(kind: TargetKey | 'travel', text: string | number): number {
  const rule = ENTRY_RULES[kind];
  const value = typeof text === 'number' ? text : text.trim() === '' ? Number.NaN : Number(text.trim());
  if (!Number.isFinite(value)) return rule.fallback;
  return Math.min(rule.max, Math.max(rule.min, value));
}

/** "Antisquat (%)", "Pedal kickback (deg)", "Leverage". */
export function targetName(target: TargetKey): string {
  const words = target.replace(/_/g, ' ');
  const name = words.charAt(0).toUpperCase() + words.slice(1);
  const unit = TARGET_UNITS[target];
  return unit ? `${name} (${unit})` : name;
}

export function targetEntryLabels(target: TargetKey): { start: string; end: string } {
  const name = targetName(target);
  return { start: `Starting ${name}:`, end: `Ending ${name}:` };
}

/** Whether the "Antisquat Display" section is offered: an anti-squat quantity is charted. */
export function showsAntisquatDisplay(yKeys: readonly string[]): boolean {
  return yKeys.some(isAntisquatKey);
}
