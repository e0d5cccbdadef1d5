// Choices of the outline tab: dropper travels, shock models with a traced
// outline, and the pivot diameter rule.
import { dropperTravelOptions, mountKindOf, SHOCK_MODELS, shockLabel, type DropperTravelOption } from '@/bike/catalogues';
import { MIN_PIVOT_DIAMETER } from '@/bike/schema';

export interface DropperTravelChoice extends Partial<DropperTravelOption> {
  label: string;
}

/** The model's travels at that diameter (reduced travels included), longest first, then "Custom". */
export function dropperTravelChoices(model: string, diameter: number): DropperTravelChoice[] {
  return [...dropperTravelOptions(model, diameter), { label: 'Custom' }];
}

export type PivotEntry = { ok: true; value: number | undefined } | { ok: false; message: string };

export const pivotTooSmallMessage = `A pivot is at least ${MIN_PIVOT_DIAMETER} mm across`;

/** A typed pivot diameter: empty means the default, else a number of at least 10 mm. */
export function readPivotDiameter(text: string, evaluate: (t: string) => unknown): PivotEntry {
  const t = text.trim();
  if (t === '') return { ok: true, value: undefined };
  const v = evaluate(t);
  if (typeof v !== 'number' || !Number.isFinite(v)) return { ok: false, message: 'Enter a number' };
  if (v < MIN_PIVOT_DIAMETER) return { ok: false, message: pivotTooSmallMessage };
  return { ok: true, value: Math.round(v * 100) / 100 };
}

export interface ShockModelChoice {
  id: string | undefined;
  label: string;
  short: string;
}

/** "Generic", then the models traced for the shock's mount (by its eye-to-eye), under their brands. */
export function shockModelChoices(eyeToEye: number): { choices: ShockModelChoice[]; dividers: { index: number; label: string }[] } {
  const mount = mountKindOf(eyeToEye);
  const choices: ShockModelChoice[] = [{ id: undefined, label: 'Generic', short: 'Generic' }];
  const dividers: { index: number; label: string }[] = [];
  for (const m of SHOCK_MODELS.filter((model) => model.outlines[mount] !== undefined)) {
    if (dividers.at(-1)?.label !== m.brand) dividers.push({ index: choices.length, label: m.brand });
    choices.push({ id: m.id, label: shockLabel(m), short: m.shortName ?? m.name });
  }
  return { choices, dividers };
}
