// Shock models with their outlines, their order, labels and mount kinds.
import { BRAND_FAMILIES, SHOCK_MODEL_ROWS, type ShockModelRow } from './shockModels';
import { shockOutlineByName, type ShockOutline } from './outlines';

export type ShockMount = 'standard' | 'trunnion';

export interface ShockModel {
  id: string;
  brand: string;
  name: string;
  shortName?: string;
  years: { from: number; to: number };
  outlines: { standard?: ShockOutline; trunnion?: ShockOutline };
}

function buildModel(row: ShockModelRow): ShockModel {
  const outlines: ShockModel['outlines'] = {};
  for (const mount of ['standard', 'trunnion'] as const) {
    const ref = row.outlines[mount];
    if (!ref) continue;
    const outline = shockOutlineByName(ref.name);
    if (!outline) throw new Error(`Shock model ${row.id} names a missing outline ${ref.name}`);
    outlines[mount] = outline;
  }
  if (!outlines.standard && !outlines.trunnion) throw new Error(`Shock model ${row.id} has no outline`);
  const model: ShockModel = { id: row.id, brand: row.brand, name: row.name, years: { ...row.years }, outlines };
  if (row.shortName !== undefined) model.shortName = row.shortName;
  return model;
}

/** The family of a model: the longest family of its brand that equals its name or begins it before a blank. */
function familyOf(model: Pick<ShockModel, 'brand' | 'name'>): { family: string | null; rank: number } {
  const families = BRAND_FAMILIES[model.brand] ?? [];
  let best: string | null = null;
  for (const f of families) {
    if ((model.name === f || model.name.startsWith(`${f} `)) && (best === null || f.length > best.length)) best = f;
  }
  return { family: best, rank: best === null ? Infinity : families.indexOf(best) };
}

/** Orders models: brand, family, the family's own model first, newer years, then name. */
export function compareShockModels(a: ShockModel, b: ShockModel): number {
  const byBrand = a.brand.localeCompare(b.brand);
  if (byBrand !== 0) return byBrand;
  const fa = familyOf(a);
  const fb = familyOf(b);
  if (fa.rank !== fb.rank) return fa.rank < fb.rank ? -1 : 1;
  const exactA = fa.family !== null && a.name === fa.family;
  const exactB = fb.family !== null && b.name === fb.family;
  if (exactA !== exactB) return exactA ? -1 : 1;
  if (a.years.from !== b.years.from) return b.years.from - a.years.from;
  if (a.years.to !== b.years.to) return b.years.to - a.years.to;
  return a.name.localeCompare(b.name);
}

/** Every shock model, sorted. */
export const SHOCK_MODELS: readonly ShockModel[] = SHOCK_MODEL_ROWS.map(buildModel).sort(compareShockModels);

export function shockModelOf(id: string): ShockModel {
  const model = SHOCK_MODELS.find((m) => m.id === id);
  if (!model) throw new Error(`Unknown shock model ${id}`);
  return model;
}

/** "<name> <years>": 2027, 2025–27, or 1998–2003 across centuries. */
export function shockLabel(model: Pick<ShockModel, 'name' | 'years'>): string {
  const { from, to } = model.years;
  let years: string;
  if (from === to) years = String(from);
  else if (Math.floor(from / 100) === Math.floor(to / 100)) years = `${from}–${String(to % 100).padStart(2, '0')}`;
  else years = `${from}–${to}`;
  return `${model.name} ${years}`;
}

const TRUNNION_LENGTHS = [165, 185, 205, 225];
/** "trunnion" within 0.5 mm of a trunnion length, else "standard". */
export function mountKindOf(eyeToEye: number): ShockMount {
  return TRUNNION_LENGTHS.some((l) => Math.abs(eyeToEye - l) <= 0.5) ? 'trunnion' : 'standard';
}
