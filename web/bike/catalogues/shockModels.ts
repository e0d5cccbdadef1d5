// Shock model rows as stored, before their outlines are attached (see shocks.ts).
import data from './data/shocks.json';

export interface ShockOutlineRef {
  name: string;
  eyeToEye: number;
  stroke: number;
}

export interface ShockModelRow {
  id: string;
  brand: string;
  name: string;
  shortName?: string;
  years: { from: number; to: number };
  outlines: { standard?: ShockOutlineRef; trunnion?: ShockOutlineRef };
}

export const SHOCK_MODEL_ROWS: readonly ShockModelRow[] = data.models as ShockModelRow[];
export const SHOCK_MODEL_IDS: readonly string[] = SHOCK_MODEL_ROWS.map((m) => m.id);
/** The model whose outlines also serve as the generic shock drawing. */
export const GENERIC_SHOCK_MODEL: string = data.genericModel;
/** Families a brand lists for ordering its models. */
export const BRAND_FAMILIES: Readonly<Record<string, readonly string[]>> = data.brandFamilies;

export function isShockModelId(id: unknown): id is string {
  return typeof id === 'string' && SHOCK_MODEL_IDS.includes(id);
}
